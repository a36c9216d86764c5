#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "player/playback.h"
#include "common/unique_fd.h"
#include "process/command.h"

namespace qz {

// The ffmpeg pipeline: one shell command in which ffmpeg decodes the stream,
// writes scaled BGRA frames straight into the framebuffer and pipes 48 kHz
// stereo PCM into a loop that feeds aplay. It cannot seek, so the session
// restarts it to seek; what it has shown, and how ffmpeg itself ended, come
// back on descriptor 3 of the shell (ffmpeg's "-progress" blocks, then one
// "ffmpeg_status=N" line), because the shell's own status is the sound
// loop's.

// Reused on every restart.
struct PipelineSpec {
    std::string source;         // what ffmpeg opens: proxy URL, local playlist or stream URL
    std::string video_filter;   // the scaling filter
    std::string audio_command;  // the shell command that plays the PCM
    // False for a stream without sound: ffmpeg writes the picture alone, at
    // the stream's own pace, and no sound loop runs.
    bool with_audio = true;
};

// The largest 16:9 box of a width x height screen, centred with black pads:
// "scale=1024:576:flags=fast_bilinear,pad=1024:768:0:96:black" on 1024x768.
std::string pipeline_video_filter(uint32_t width, uint32_t height);

// The aplay loop: the built-in speaker without a headset (nullopt), the
// headset's bluealsa device with its address, or any bluealsa device when the
// address is empty. The address is one shell word whatever it holds.
std::string pipeline_audio_command(const std::optional<std::string>& headset_address);

// Sources that are not http(s) URLs are local playlist files.
bool is_local_source(std::string_view source);

// The whole "sh -c" string starting the pipeline at start_secs ("-ss" only
// above 0). Program and framebuffer paths are device paths; ffmpeg's log is
// the shell's descriptor 4. The source is one shell word, and a local one may
// open the http segments it lists.
std::string pipeline_command(const PipelineSpec& pipeline, int64_t start_secs);

// ffmpeg's log, "/tmp/qz_nuvalto_ffmpeg.log", made anew for each pipeline:
// whatever was at the path is removed first and the file created without
// following a link, so a link planted there never redirects the write. The
// null device when it cannot be made.
UniqueFd open_ffmpeg_log();

// Spawns the pipeline's shell, all streams inherited, descriptor 3 the
// report pipe, descriptor 4 the log, as the leader of its own process group
// (the session signals the group). A command that cannot be handed to the
// shell whole (it holds a NUL byte) is not started.
std::variant<ReportingChild, SpawnError> start_pipeline(const PipelineSpec& pipeline, int64_t start_secs);

// What ffmpeg's log says when the stream has no sound track for the PCM
// output: the pipeline is then started again without it.
bool log_says_no_audio(std::string_view log);

// Whole seconds of a line of ffmpeg's log holding "Duration: HH:MM:SS.ss,";
// nothing when the line has none, no comma after it, or a total below 1 s
// ("N/A").
std::optional<int64_t> duration_from_log_line(std::string_view line);
// The first line of the log that gives a duration.
std::optional<int64_t> duration_from_log(std::string_view log);

// The report of one pipeline, fed in pieces as its pipe gives them: ffmpeg's
// "-progress" blocks ("frame=N", "out_time_us=N", ...) and the shell's
// "ffmpeg_status=N" once ffmpeg has ended. Lines past MAX_LINE bytes are
// dropped.
class PipelineReport {
public:
    static constexpr size_t MAX_LINE = 1024;

    void feed(std::string_view bytes);
    // Frames ffmpeg has written to the screen.
    int64_t frames() const { return frames_; }
    // Whole seconds of media ffmpeg has written out since it started; 0
    // before it named a time.
    int64_t played_secs() const { return out_time_us_ / 1'000'000; }
    // ffmpeg's own exit status (128 + N for a signal), once it has ended.
    std::optional<int> ffmpeg_status() const { return ffmpeg_status_; }

private:
    void take_line(std::string_view line);

    std::string pending_;
    bool overlong_ = false;  // the pending line passed MAX_LINE: skip to its end
    int64_t frames_ = 0;
    int64_t out_time_us_ = 0;
    std::optional<int> ffmpeg_status_;
};

// How a pipeline that ended by itself ends the session. Nothing shown is a
// failed stream. After that the next episode only when ffmpeg itself exited
// with 0 and, with a known duration, the position came within 10 s of it;
// otherwise Exited.
struct PipelineEnd {
    PlaybackAction action = PlaybackAction::Exited;
    PlaybackResult result = PlaybackResult::Played;
    bool operator==(const PipelineEnd&) const = default;
};
PipelineEnd pipeline_end(bool shown, std::optional<int> ffmpeg_status, int64_t position_secs, int64_t duration_secs);

// Where the picture is: the start plus what ffmpeg has written out, never
// past a known duration. ffmpeg's output time is that of its furthest
// stream and a playlist may declare less than its segments hold, so the
// written time can pass the duration its log gave.
int64_t pipeline_position(int64_t base_secs, int64_t played_secs, int64_t duration_secs);

// The position the session reports: never below the best one seen or the
// last seek target, and never past a known duration.
int64_t pipeline_final_position(int64_t position_secs, int64_t duration_secs, int64_t best_secs);

}  // namespace qz
