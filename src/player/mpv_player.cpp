#include "player/mpv_player.h"

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/detached_thread.h"
#include "common/file_io.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "player/audio.h"
#include "player/checkpoint_schedule.h"
#include "player/clock_text.h"

namespace qz {

namespace {

// How long the session waits, after mpv exited, for the reader to take in
// what mpv wrote last. Bounded: a child mpv left behind may hold the pipes
// open long after mpv itself is gone.
constexpr auto READER_DRAIN_TIMEOUT = std::chrono::seconds(1);
constexpr size_t READ_BUFFER_BYTES = 8192;
// How often the session looks at mpv while it plays.
constexpr auto MPV_POLL_PERIOD = std::chrono::milliseconds(100);

// Said once, in place of everything past the session's log allowance.
constexpr std::string_view MPV_LOG_CUT_NOTICE = "[Player] mpv output past 256 KiB left out of the log\n";

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Skips CSI sequences ("\x1b[", parameter and intermediate bytes, one final
// byte), which mpv puts before its status line to clear the terminal line.
std::string_view skip_escapes(std::string_view line) {
    while (line.starts_with("\x1b[")) {
        size_t i = 2;
        while (i < line.size() && static_cast<unsigned char>(line[i]) >= 0x20 &&
               static_cast<unsigned char>(line[i]) <= 0x3f) {
            ++i;
        }
        if (i >= line.size() || static_cast<unsigned char>(line[i]) < 0x40 ||
            static_cast<unsigned char>(line[i]) > 0x7e) {
            return line;  // not a complete sequence: leave the line as it is
        }
        line.remove_prefix(i + 1);
    }
    return line;
}

std::string_view without_line_end(std::string_view line) {
    if (!line.empty() && is_line_end(line.back())) line.remove_suffix(1);
    return line;
}

bool is_field_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_field_space(text[i]))
            ++i;
        const size_t begin = i;
        while (i < text.size() && !is_field_space(text[i]))
            ++i;
        if (i > begin) fields.push_back(text.substr(begin, i - begin));
    }
    return fields;
}

// A decimal number as mpv prints a property, rounded halves away from zero;
// nothing for words such as "(unavailable)", non-finite or huge values.
std::optional<int64_t> rounded_seconds(std::string_view field) {
    double value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) return std::nullopt;
    if (std::fabs(value) >= 9.0e18) return std::nullopt;
    return static_cast<int64_t>(std::llround(value));
}

// Position and duration, written by the reader thread and read once by the
// session; shared because the reader is never joined and may outlive it.
struct MpvShared {
    std::mutex mutex;
    std::condition_variable reader_done_cv;
    MpvPlayState state;
    bool reader_done = false;
};

void take_output(MpvShared& shared, const MpvOutput& output) {
    if (!output.statuses.empty()) {
        std::lock_guard lock(shared.mutex);
        for (const MpvStatus& status : output.statuses)
            apply_status(shared.state, status);
    }
    if (!output.log_text.empty()) (void)write_all(STDERR_FILENO, output.log_text);
}

// Reads both of mpv's pipes until each reaches end of file.
void read_mpv_output(UniqueFd out, UniqueFd err, const std::shared_ptr<MpvShared>& shared) {
    MpvOutputReader reader;
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    const MpvOutputReader::Stream streams[2] = {MpvOutputReader::Stream::Stdout, MpvOutputReader::Stream::Stderr};
    UniqueFd* owners[2] = {&out, &err};
    char buf[READ_BUFFER_BYTES];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got > 0) {
                take_output(*shared, reader.feed(streams[i], std::string_view(buf, static_cast<size_t>(got))));
                continue;
            }
            take_output(*shared, reader.finish(streams[i]));
            owners[i]->reset();
            fds[i].fd = -1;
        }
    }
    std::lock_guard lock(shared->mutex);
    shared->reader_done = true;
    shared->reader_done_cv.notify_all();
}

MpvPlayState current_state(MpvShared& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.state;
}

// Waits for mpv to exit, handing the position to the request's checkpoint
// while it plays; returns mpv's wait status.
int wait_recording_progress(ChildProcess& mpv, MpvShared& shared, const PlayRequest& request) {
    CheckpointSchedule schedule;
    bool was_paused = false;
    for (;;) {
        if (const auto status = mpv.try_wait()) return *status;
        const MpvPlayState state = current_state(shared);
        const bool pausing = state.position_seen && state.paused && !was_paused;
        was_paused = state.paused;
        const bool due = schedule.pass(std::chrono::steady_clock::now(), state.position_seen && !state.paused);
        if ((pausing || due) && request.checkpoint) {
            schedule.taken();
            request.checkpoint(state.position_secs, state.duration_secs);
        }
        std::this_thread::sleep_for(MPV_POLL_PERIOD);
    }
}

// The state once the reader has taken in everything mpv wrote, or after the
// drain timeout when something else still holds the pipes.
MpvPlayState final_state(MpvShared& shared) {
    std::unique_lock lock(shared.mutex);
    shared.reader_done_cv.wait_for(lock, READER_DRAIN_TIMEOUT, [&] { return shared.reader_done; });
    return shared.state;
}

}  // namespace

std::string mpv_audio_device(const std::optional<std::string>& headset) {
    if (!headset) return "alsa/PlaybackHpoutSpeaker";
    return headset->empty() ? "alsa/bluealsa" : "alsa/bluealsa:DEV=" + *headset;
}

std::vector<std::string> mpv_args(const std::string& url, std::optional<int64_t> resume_secs,
                                  const std::optional<std::string>& headset) {
    std::vector<std::string> args{"--fs",           "--vo=gpu",           "--hwdec=auto",
                                  "--ao=alsa",      "--force-window=yes", "--demuxer-max-bytes=32M",
                                  MPV_STATUS_OPTION};
    args.push_back("--audio-device=" + mpv_audio_device(headset));
    if (resume_secs && *resume_secs > MPV_RESUME_MIN_SECS) {
        args.push_back("--start=" + std::to_string(*resume_secs));
        args.push_back("--osd-msg1=▶ TIẾP TỤC TẠI " + clock_string(*resume_secs));
    }
    args.push_back(url);
    return args;
}

std::optional<MpvStatus> parse_status_line(std::string_view line) {
    if (!utf8::is_valid(line)) return std::nullopt;
    line = skip_escapes(line);
    if (!line.starts_with(MPV_STATUS_MARKER)) return std::nullopt;
    const std::vector<std::string_view> fields = split_fields(line.substr(MPV_STATUS_MARKER.size()));
    if (fields.size() < 2) return std::nullopt;
    MpvStatus status{rounded_seconds(fields[0]), rounded_seconds(fields[1])};
    if (fields.size() >= 3 && (fields[2] == "yes" || fields[2] == "no")) status.paused = fields[2] == "yes";
    return status;
}

void apply_status(MpvPlayState& state, const MpvStatus& status) {
    if (status.position_secs) state.position_seen = true;
    if (status.position_secs && *status.position_secs > 0) state.position_secs = *status.position_secs;
    if (status.duration_secs && *status.duration_secs > 0) state.duration_secs = *status.duration_secs;
    if (status.paused) state.paused = *status.paused;
}

PlaybackResult mpv_result(const MpvPlayState& state, int wait_status) {
    if (state.position_seen) return PlaybackResult::Played;
    const bool cannot_play = WIFEXITED(wait_status) && (WEXITSTATUS(wait_status) == 1 || WEXITSTATUS(wait_status) == 2);
    return cannot_play ? PlaybackResult::Failed : PlaybackResult::NotStarted;
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    for (char c : bytes) {
        pending_ += c;
        if (is_line_end(c) || pending_.size() >= MAX_LINE) {
            lines.push_back(std::move(pending_));
            pending_.clear();
        }
    }
    return lines;
}

std::vector<std::string> LineSplitter::finish() {
    std::vector<std::string> lines;
    if (!pending_.empty()) lines.push_back(std::move(pending_));
    pending_.clear();
    return lines;
}

MpvOutput MpvOutputReader::feed(Stream stream, std::string_view bytes) {
    return take(stream, (stream == Stream::Stdout ? stdout_lines_ : stderr_lines_).feed(bytes));
}

MpvOutput MpvOutputReader::finish(Stream stream) {
    return take(stream, (stream == Stream::Stdout ? stdout_lines_ : stderr_lines_).finish());
}

MpvOutput MpvOutputReader::take(Stream stream, const std::vector<std::string>& lines) {
    MpvOutput output;
    for (const std::string& line : lines) {
        const std::string_view text = without_line_end(line);
        if (std::optional<MpvStatus> status = parse_status_line(text)) {
            output.statuses.push_back(*status);
            if (stream == Stream::Stderr) after_status_ = true;
            continue;
        }
        if (stream == Stream::Stdout) continue;
        // A bare "\r" only returns to the start of the status line, and the
        // "\n" right after a status line only moves past it at exit.
        const bool bare = skip_escapes(text).empty();
        if (bare && line.back() == '\r') continue;
        const bool ends_status = bare && line.back() == '\n' && after_status_;
        after_status_ = false;
        if (ends_status) continue;
        if (logged_ + line.size() <= MAX_LOG_BYTES) {
            output.log_text += line;
            logged_ += line.size();
        } else if (logged_ <= MAX_LOG_BYTES) {
            logged_ = MAX_LOG_BYTES + 1;
            output.log_text += std::string(MPV_LOG_CUT_NOTICE);
        }
    }
    return output;
}

MpvResult run_mpv(const std::string& program, const PlayRequest& request) {
    const std::optional<std::string> headset = bluetooth_headset();
    const std::vector<std::string> args = mpv_args(request.url, request.resume_secs, headset);
    if (headset) {
        log::player("Routing MPV to Bluetooth audio device: " + mpv_audio_device(headset));
        // The headset is reached through bluealsa, as on the other back-ends.
        start_bluealsa();
        mute_speaker();
    }
    SpawnResult spawned = spawn_piped_both(program, args);
    if (const auto* error = std::get_if<SpawnError>(&spawned)) {
        log::player("Failed to spawn mpv (" + error->message + "). Falling back...");
        return MpvNotStarted{headset.has_value()};
    }
    ChildProcess& mpv = std::get<ChildProcess>(spawned);

    auto shared = std::make_shared<MpvShared>();
    shared->state.position_secs = std::max<int64_t>(0, request.resume_secs.value_or(0));
    spawn_detached([shared, out = mpv.take_stdout(), err = mpv.take_stderr()]() mutable {
        read_mpv_output(std::move(out), std::move(err), shared);
    });
    const int status = wait_recording_progress(mpv, *shared, request);

    const MpvPlayState final = final_state(*shared);
    log::player("MPV playback ended. final_pos: " + std::to_string(final.position_secs) +
                "s, final_dur: " + std::to_string(final.duration_secs) + "s");
    return PlaybackOutcome{final.position_secs, PlaybackAction::Exited, final.duration_secs, mpv_result(final, status)};
}

}  // namespace qz
