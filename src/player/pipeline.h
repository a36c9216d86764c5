#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "player/playback.h"
#include "process/command.h"

namespace qz {

// The ffmpeg pipeline: one shell command in which ffmpeg decodes the stream,
// writes scaled BGRA frames straight into the framebuffer and pipes 48 kHz
// stereo PCM into a loop that feeds aplay. It cannot seek and reports no
// position, so the session counts time itself and restarts it to seek.

// Reused on every restart.
struct PipelineSpec {
    std::string source;         // what ffmpeg opens: proxy URL, local playlist or stream URL
    std::string video_filter;   // the scaling filter
    std::string audio_command;  // the shell command that plays the PCM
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
// above 0). Program, framebuffer and log paths are device paths; the source
// is one shell word, and a local one may open the http segments it lists.
std::string pipeline_command(const PipelineSpec& pipeline, int64_t start_secs);

// Spawns the pipeline's shell, all streams inherited. A command that cannot
// be handed to the shell whole (it holds a NUL byte) is not started.
SpawnResult start_pipeline(const PipelineSpec& pipeline, int64_t start_secs);

// Whole seconds of a line of ffmpeg's log holding "Duration: HH:MM:SS.ss,";
// nothing when the line has none, no comma after it, or a total below 1 s
// ("N/A").
std::optional<int64_t> duration_from_log_line(std::string_view line);
// The first line of the log that gives a duration.
std::optional<int64_t> duration_from_log(std::string_view log);

// How a pipeline that exited by itself ends the session: the next episode
// when the position came within 10 s of a known duration or, with none known,
// when the shell exited with status 0; otherwise Exited.
PlaybackAction pipeline_exit_action(int64_t position_secs, int64_t duration_secs, int wait_status);

// The position the session reports: clipped to a known duration, never
// below the best one seen or the last seek target.
int64_t pipeline_final_position(int64_t position_secs, int64_t duration_secs, int64_t best_secs);

// The position of a pipeline counted by wall clock from where it started,
// without the time it spent paused. Pure: every instant is passed in.
class PipelineClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A pipeline (re)started at base_secs now; not paused.
    void restart(int64_t base_secs, TimePoint now);
    void pause(TimePoint now);
    void resume(TimePoint now);
    bool paused() const { return paused_; }
    int64_t position_secs(TimePoint now) const;

private:
    int64_t base_secs_ = 0;
    TimePoint started_{};
    std::chrono::nanoseconds paused_total_{0};
    bool paused_ = false;
    TimePoint pause_start_{};
};

}  // namespace qz
