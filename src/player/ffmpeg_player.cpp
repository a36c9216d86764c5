#include "player/ffmpeg_player.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "common/device_path.h"
#include "common/device_paths.h"
#include "common/file_io.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "player/audio.h"
#include "player/device_actions.h"
#include "player/display_layer.h"
#include "player/hls_proxy.h"
#include "player/pipeline.h"
#include "player/player_control.h"
#include "player/seek_gesture.h"
#include "process/shell_word.h"

namespace qz {

namespace {

using Clock = SessionClock;
using namespace std::chrono_literals;

constexpr Color OPAQUE_BLACK = 0xff000000;
constexpr Color END_FILL = 0xff0f0b1e;
// ffmpeg names the duration in its input dump at the head of its log; the
// progress lines after it grow for as long as it plays and are never read.
constexpr size_t LOG_HEAD_BYTES = 64 * 1024;

constexpr SessionTraits PIPELINE_TRAITS{350ms, ButtonReaderVariant::Ffmpeg, false, true, false};

void run_quietly(const std::string& program, const std::vector<std::string>& args) { (void)run_capture(program, args); }

// Signals by program name reach every process of the user: the handheld's
// only. Elsewhere the pipeline's group is signalled alone.
void kill_by_name(const std::vector<std::string>& args) {
    if (device_actions_allowed()) run_quietly("killall", args);
}

void reset_pan() {
    run_quietly("sh", {"-c", "echo '0,0' > " + shell_word(device_path(paths::FB_PAN)) + " 2>/dev/null"});
}

// The log lives in /tmp, where anyone may plant a link or a FIFO.
std::string read_log_head() {
    return read_file_head(device_path(paths::FFMPEG_LOG), LOG_HEAD_BYTES, Symlinks::Refuse).text;
}

void fill_and_present(Framebuffer& fb, Color color) {
    fb.clear(color);
    fb.present();
}

// "exit status: N" for ffmpeg's own status as its shell saw it ($?: 128 + N
// after signal N); the shell's wait status when ffmpeg's never came.
std::string ffmpeg_status_text(std::optional<int> ffmpeg_status, int shell_status) {
    if (!ffmpeg_status) return wait_status_text(shell_status);
    if (*ffmpeg_status > 128) return "signal: " + std::to_string(*ffmpeg_status - 128);
    return "exit status: " + std::to_string(*ffmpeg_status);
}

// The pipeline's processes, a duration from its log, and what ffmpeg says
// it has shown: frames, and the media time written out, which is the
// position (start-up and network stalls do not count as watched).
class PipelineBackend final : public SessionBackend {
public:
    PipelineBackend(PipelineSpec pipeline, ReportingChild shell, int64_t base_secs)
        : pipeline_(std::move(pipeline)),
          shell_(std::move(shell.process)),
          report_fd_(std::move(shell.report)),
          base_secs_(base_secs),
          position_secs_(base_secs),
          best_secs_(base_secs) {}

    bool begin_pass(PlayerSession& s, Clock::time_point) override {
        // The duration first: the position is held within it.
        if (duration_secs_ == 0) read_duration();
        take_report();
        if (s.paused || s.seek.seeking || !shell_running_) return true;
        const auto status = shell_.try_wait();
        if (!status) return true;
        shell_running_ = false;
        take_report();  // what ffmpeg said before its shell ended
        log::player("FFmpeg exited with status: " + ffmpeg_status_text(report_.ffmpeg_status(), *status));
        if (!shown_ && pipeline_.with_audio && log_says_no_audio(read_log_head())) return restart_without_audio();
        s.action = pipeline_end(shown_, report_.ffmpeg_status(), position_secs_, duration_secs_).action;
        return false;
    }

    void set_paused(PlayerSession&, bool paused, Clock::time_point) override {
        // A stopped ffmpeg writes no progress: the position stands still.
        if (shell_running_) shell_.signal_group(paused ? SIGSTOP : SIGCONT);
        kill_by_name({paused ? "-STOP" : "-CONT", "ffmpeg", "aplay"});
    }

    void commit_seek(PlayerSession& s, int64_t t, SeekCommitCause, Clock::time_point) override {
        best_secs_ = t;
        kill_shell();
        kill_by_name({"-9", "ffmpeg", "aplay"});
        // A restart that could not spawn leaves nothing to watch; the
        // session goes on until the user leaves it.
        spawn(t);
        s.paused = false;
    }

    int64_t seek_origin_secs() const override { return std::max(position_secs_, best_secs_); }
    std::optional<int64_t> seek_limit_secs() const override { return pipeline_seek_limit(duration_secs_); }
    int64_t position_ms() const override { return position_secs_ * 1000; }
    int64_t duration_ms() const override { return duration_secs_ * 1000; }
    bool stream_shown() const override { return shown_; }

    // ffmpeg draws the video into the framebuffer itself: only the overlay's
    // own shapes go there, never a transparent pixel over the picture (a
    // paused frame stays visible under the overlay).
    void present_overlay(PlayerSession& s, const OverlayShapes& shapes) override {
        for (const OverlayRect& r : {shapes.header, shapes.footer}) s.fb.present_rect(r.x, r.y, r.w, r.h);
        if (shapes.box) s.fb.present_rect(shapes.box->x, shapes.box->y, shapes.box->w, shapes.box->h);
    }

    // After the loop: every process of the pipeline gone, the outcome.
    PlaybackOutcome stop(PlayerSession& s) {
        s.running->store(false);
        if (shell_running_) {
            shell_.signal_group(SIGCONT);  // a paused pipeline takes its SIGTERM too
            shell_.signal_group(SIGTERM);
        }
        kill_by_name({"-15", "aplay", "ffmpeg"});
        std::this_thread::sleep_for(30ms);
        kill_shell();
        kill_by_name({"-9", "ffmpeg", "aplay"});
        s.volumes->finish();
        PlaybackOutcome outcome;
        outcome.position_secs = pipeline_final_position(position_secs_, duration_secs_, best_secs_);
        outcome.duration_secs = duration_secs_;
        outcome.result = session_result(s, *this);
        outcome.action = outcome.result == PlaybackResult::Failed ? PlaybackAction::Exited : s.action;
        return outcome;
    }

private:
    // Starts the pipeline at start_secs; false when it could not spawn.
    bool spawn(int64_t start_secs) {
        base_secs_ = start_secs;
        position_secs_ = start_secs;
        report_ = PipelineReport{};
        report_fd_.reset();
        auto spawned = start_pipeline(pipeline_, start_secs);
        auto* child = std::get_if<ReportingChild>(&spawned);
        if (child == nullptr) return false;
        shell_ = std::move(child->process);
        report_fd_ = std::move(child->report);
        shell_running_ = true;
        return true;
    }

    // ffmpeg refused to start because the stream has no sound for the PCM
    // output; the picture alone plays from the same place.
    bool restart_without_audio() {
        log::player("Stream has no audio track: playing the picture alone");
        pipeline_.with_audio = false;
        return spawn(base_secs_);
    }

    void take_report() {
        char buf[4096];
        while (report_fd_) {
            const ssize_t n = ::read(report_fd_.get(), buf, sizeof buf);
            if (n > 0) {
                report_.feed(std::string_view(buf, static_cast<size_t>(n)));
            } else if (n == 0) {
                report_fd_.reset();  // every writer is gone
            } else if (errno != EINTR) {
                break;  // nothing more for now
            }
        }
        shown_ = shown_ || report_.frames() > 0;
        position_secs_ = pipeline_position(base_secs_, report_.played_secs(), duration_secs_);
        best_secs_ = std::max(best_secs_, position_secs_);
    }

    void read_duration() {
        if (auto total = duration_from_log(read_log_head())) {
            duration_secs_ = *total;
            log::player("Detected video duration: " + std::to_string(*total) + "s");
        }
    }

    // The pipeline's whole process group: its shell, ffmpeg, the sound loop
    // and its aplay, by their pids.
    void kill_shell() {
        if (!shell_running_) return;
        shell_running_ = false;
        shell_.signal_group(SIGKILL);
        shell_.wait();
    }

    PipelineSpec pipeline_;
    ChildProcess shell_;
    UniqueFd report_fd_;
    PipelineReport report_;
    bool shell_running_ = true;
    bool shown_ = false;  // some pipeline of this session wrote a frame
    int64_t base_secs_ = 0;
    int64_t position_secs_ = 0;
    int64_t best_secs_ = 0;
    int64_t duration_secs_ = 0;
};

// The headset's sound path is made ready before the first aplay starts.
std::string audio_command_for_session() {
    const std::optional<std::string> headset = bluetooth_headset();
    if (headset) {
        mute_speaker();
        start_bluealsa();
    }
    return pipeline_audio_command(headset);
}

// The proxy when it can listen; otherwise the stream directly, through a
// local copy of its playlist when one can be made. A downloaded copy is read
// from the card without the proxy.
std::string session_source(const PipelineOptions& options, const PlayRequest& request,
                           std::optional<StreamProxy>& proxy) {
    const std::string& url = request.url;
    if (request.local_copy) return url;
    ProxyStart started = options.start_proxy(url);
    if (auto* running = std::get_if<StreamProxy>(&started)) {
        proxy.emplace(std::move(*running));
        return proxy_source_url(proxy->port(), url, proxy->key());
    }
    log::player("Warning: Failed to start HTTP proxy: " + std::get<ProxyError>(started).message +
                ". Direct URL fallback.");
    return prepare_player_source(url);
}

}  // namespace

PlaybackOutcome run_ffmpeg_pipeline(Framebuffer& fb, const PlayRequest& request, const PipelineOptions& options) {
    log::player("Spawning FFmpeg video player for '" + request.title + "' - '" + request.episode_label + "'");
    log::player("Stream URL: " + request.url);
    set_layer_transparency(false);
    // Leftovers of an earlier run that was killed would hold the sound
    // device and the screen; only the handheld has no other ffmpeg.
    kill_by_name({"-9", "ffmpeg", "aplay"});
    std::this_thread::sleep_for(50ms);
    reset_pan();

    PlayerSession s(fb, request, PIPELINE_TRAITS, options.observe_overlay);
    PipelineSpec pipeline;
    pipeline.video_filter = pipeline_video_filter(fb.width(), fb.height());
    pipeline.audio_command = audio_command_for_session();
    s.volume = read_stored_volume();
    s.volumes->request(s.volume, false);
    std::optional<StreamProxy> proxy;
    pipeline.source = session_source(options, request, proxy);
    fill_and_present(fb, OPAQUE_BLACK);

    const int64_t base_secs = std::max<int64_t>(request.resume_secs.value_or(0), 0);
    auto spawned = start_pipeline(pipeline, base_secs);
    if (!std::holds_alternative<ReportingChild>(spawned)) {
        log::player("Failed to spawn FFmpeg pipeline!");
        if (proxy) stop_stream_proxy(*proxy);
        fill_and_present(fb, END_FILL);
        return failed_outcome(request.resume_secs);
    }
    PipelineBackend backend(std::move(pipeline), std::move(std::get<ReportingChild>(spawned)), base_secs);
    start_session_buttons(s);
    s.begin(s.time.now());
    run_session_loop(s, backend);

    const PlaybackOutcome outcome = backend.stop(s);
    if (proxy) stop_stream_proxy(*proxy);
    reset_pan();
    fill_and_present(fb, END_FILL);
    log::player("FFmpeg playback ended. Final pos: " + std::to_string(outcome.position_secs) +
                "s, duration: " + std::to_string(outcome.duration_secs) + "s");
    return outcome;
}

}  // namespace qz
