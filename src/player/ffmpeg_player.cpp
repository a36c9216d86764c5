#include "player/ffmpeg_player.h"

#include <signal.h>

#include <algorithm>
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
#include "player/audio.h"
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

constexpr SessionTraits PIPELINE_TRAITS{350ms, ButtonReaderVariant::Ffmpeg, false, true};

void run_quietly(const std::string& program, const std::vector<std::string>& args) { (void)run_capture(program, args); }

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

// The pipeline's processes, a duration from its log and a position from the
// wall clock.
class PipelineBackend final : public SessionBackend {
public:
    PipelineBackend(PipelineSpec pipeline, ChildProcess shell, int64_t base_secs, Clock::time_point start)
        : pipeline_(std::move(pipeline)), shell_(std::move(shell)), position_secs_(base_secs), best_secs_(base_secs) {
        clock_.restart(base_secs, start);
    }

    bool begin_pass(PlayerSession& s, Clock::time_point now) override {
        position_secs_ = clock_.position_secs(now);
        best_secs_ = std::max(best_secs_, position_secs_);
        if (duration_secs_ == 0) read_duration();
        if (s.paused || s.seek.seeking || !shell_running_) return true;
        const auto status = shell_.try_wait();
        if (!status) return true;
        shell_running_ = false;
        log::player("FFmpeg exited with status: " + wait_status_text(*status));
        s.action = pipeline_exit_action(position_secs_, duration_secs_, *status);
        return false;
    }

    void set_paused(PlayerSession&, bool paused, Clock::time_point now) override {
        if (paused) {
            clock_.pause(now);
            run_quietly("killall", {"-STOP", "ffmpeg", "aplay"});
        } else {
            clock_.resume(now);
            run_quietly("killall", {"-CONT", "ffmpeg", "aplay"});
        }
    }

    void commit_seek(PlayerSession& s, int64_t t, SeekCommitCause, Clock::time_point now) override {
        best_secs_ = t;
        kill_shell();
        run_quietly("killall", {"-9", "ffmpeg", "aplay"});
        auto spawned = start_pipeline(pipeline_, t);
        if (auto* child = std::get_if<ChildProcess>(&spawned)) {
            shell_ = std::move(*child);
            shell_running_ = true;
        }
        // A restart that could not spawn leaves nothing to watch; the
        // session goes on until the user leaves it.
        clock_.restart(t, now);
        position_secs_ = t;
        s.paused = false;
    }

    int64_t seek_origin_secs() const override { return std::max(position_secs_, best_secs_); }
    std::optional<int64_t> seek_limit_secs() const override { return pipeline_seek_limit(duration_secs_); }
    int64_t position_ms() const override { return position_secs_ * 1000; }
    int64_t duration_ms() const override { return duration_secs_ * 1000; }

    // After the loop: every process of the pipeline gone, the outcome.
    PlaybackOutcome stop(PlayerSession& s) {
        s.running->store(false);
        kill_shell();
        run_quietly("killall", {"-15", "aplay", "ffmpeg"});
        std::this_thread::sleep_for(30ms);
        run_quietly("killall", {"-9", "ffmpeg", "aplay"});
        const int64_t position = pipeline_final_position(position_secs_, duration_secs_, best_secs_);
        return PlaybackOutcome{position, s.action, duration_secs_};
    }

private:
    void read_duration() {
        if (auto total = duration_from_log(read_log_head())) {
            duration_secs_ = *total;
            log::player("Detected video duration: " + std::to_string(*total) + "s");
        }
    }

    void kill_shell() {
        if (!shell_running_) return;
        shell_running_ = false;
        if (shell_.reaped() || shell_.try_wait()) return;
        shell_.kill(SIGKILL);
        shell_.wait();
    }

    PipelineSpec pipeline_;
    ChildProcess shell_;
    bool shell_running_ = true;
    PipelineClock clock_;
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
        return proxy_source_url(proxy->port(), url);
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
    run_quietly("killall", {"-9", "ffmpeg", "aplay"});
    std::this_thread::sleep_for(50ms);
    reset_pan();

    PlayerSession s(fb, request, PIPELINE_TRAITS, options.observe_overlay);
    PipelineSpec pipeline;
    pipeline.video_filter = pipeline_video_filter(fb.width(), fb.height());
    pipeline.audio_command = audio_command_for_session();
    s.volume = read_stored_volume();
    apply_volume(s.volume, false);
    std::optional<StreamProxy> proxy;
    pipeline.source = session_source(options, request, proxy);
    fill_and_present(fb, OPAQUE_BLACK);

    const int64_t base_secs = std::max<int64_t>(request.resume_secs.value_or(0), 0);
    auto spawned = start_pipeline(pipeline, base_secs);
    if (!std::holds_alternative<ChildProcess>(spawned)) {
        log::player("Failed to spawn FFmpeg pipeline!");
        if (proxy) stop_stream_proxy(*proxy);
        fill_and_present(fb, END_FILL);
        return PlaybackOutcome{0, PlaybackAction::Exited, 0};
    }
    const Clock::time_point start = Clock::now();
    PipelineBackend backend(std::move(pipeline), std::move(std::get<ChildProcess>(spawned)), base_secs, start);
    start_session_buttons(s);
    s.begin(start);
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
