#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/launcher.h"
#include "player/playback.h"

namespace qz {

// mpv prints this marker, the position, the duration and whether it is
// paused whenever its terminal status changes.
inline constexpr std::string_view MPV_STATUS_MARKER = "QZ_STATUS ";
inline constexpr const char* MPV_STATUS_OPTION = "--term-status-msg=QZ_STATUS ${=time-pos} ${=duration} ${=pause}";
// Resume positions up to this many seconds start from the beginning.
inline constexpr int64_t MPV_RESUME_MIN_SECS = 5;

// The ALSA device mpv plays to: the speaker, or bluealsa for a connected
// headset (headset: its address, possibly empty; nullopt when none).
std::string mpv_audio_device(const std::optional<std::string>& headset);

// mpv's whole argument vector, the stream URL last.
std::vector<std::string> mpv_args(const std::string& url, std::optional<int64_t> resume_secs,
                                  const std::optional<std::string>& headset);

// What one status line said: each field that parsed as a number, rounded to
// whole seconds (halves away from zero), and the pause flag ("yes"/"no")
// when a third field gives it.
struct MpvStatus {
    std::optional<int64_t> position_secs;
    std::optional<int64_t> duration_secs;
    std::optional<bool> paused{};
    bool operator==(const MpvStatus&) const = default;
};

// The status of one line (its terminator already cut off; terminal escape
// sequences before the marker are skipped); nullopt for any other line.
std::optional<MpvStatus> parse_status_line(std::string_view line);

// The last position and duration mpv reported, whether it ever named a
// position (it opened the stream) and whether it is paused.
struct MpvPlayState {
    int64_t position_secs = 0;
    int64_t duration_secs = 0;
    bool position_seen = false;
    bool paused = false;
    bool operator==(const MpvPlayState&) const = default;
};

// Stores the fields of a status that are above 0; the others keep the last
// reported value. Any position, 0 included, counts as seen.
void apply_status(MpvPlayState& state, const MpvStatus& status);

// A session that never reported a position: Failed when mpv said the stream
// could not be played (exit status 1 or 2), NotStarted otherwise (the user
// quit while it loaded).
PlaybackResult mpv_result(const MpvPlayState& state, int wait_status);

// Cuts a byte stream into lines ending at "\n" or "\r", across reads. A line
// that grows past MAX_LINE without an end is handed on in pieces, so a
// stream without line ends cannot take all memory.
class LineSplitter {
public:
    static constexpr size_t MAX_LINE = 8192;
    // The complete lines of pending bytes and these, each with its end byte.
    std::vector<std::string> feed(std::string_view bytes);
    // What is left at end of file, as one line without an end (or nothing).
    std::vector<std::string> finish();

private:
    std::string pending_;
};

// What a piece of mpv's output means for the session.
struct MpvOutput {
    std::vector<MpvStatus> statuses;  // in the order mpv printed them
    std::string log_text;             // mpv's own messages, for our stderr
};

// Follows mpv's standard output and standard error. Status lines count
// wherever they come (a pipe makes mpv print them to stderr); its other
// stderr text goes on to the log byte for byte, without the status lines
// and the bare line ends that only redraw them. Other stdout lines are
// ignored. At most MAX_LOG_BYTES of it per session reach the log, then one
// line saying the rest was left out: an mpv that floods its stderr must not
// fill the card.
class MpvOutputReader {
public:
    static constexpr size_t MAX_LOG_BYTES = 256 * 1024;
    enum class Stream { Stdout, Stderr };
    MpvOutput feed(Stream stream, std::string_view bytes);
    // End of file on that stream: a last line without an end counts too.
    MpvOutput finish(Stream stream);

private:
    MpvOutput take(Stream stream, const std::vector<std::string>& lines);

    LineSplitter stdout_lines_;
    LineSplitter stderr_lines_;
    bool after_status_ = false;  // the last stderr line was a status line
    size_t logged_ = 0;          // bytes of mpv's text passed on so far
};

// Plays the request's URL with mpv (program: a path, or a name looked up on
// the search path) until it exits: Exited at the last position and duration
// it reported. While it plays, the request's checkpoint gets the position
// every CHECKPOINT_PERIOD of playing and when mpv pauses. A headset gets
// bluealsa started and the speaker muted. A program that cannot be started is logged and comes back as
// MpvNotStarted with the headset state its command line was built for.
MpvResult run_mpv(const std::string& program, const PlayRequest& request);

}  // namespace qz
