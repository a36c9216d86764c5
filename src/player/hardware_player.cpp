#include "player/hardware_player.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "common/device_path.h"
#include "common/device_paths.h"
#include "common/log.h"
#include "graphics/draw.h"
#include "player/audio.h"
#include "player/clock_text.h"
#include "player/device_actions.h"
#include "player/display_layer.h"
#include "player/player_control.h"
#include "player/player_session.h"
#include "player/seek_gesture.h"
#include "process/command.h"

namespace qz {

namespace {

using Clock = SessionClock;
using namespace std::chrono_literals;

constexpr auto POLL_PERIOD = 200ms;
constexpr auto IGNORE_AFTER_SEEK = 1500ms;
constexpr Color TRANSPARENT = 0x00000000;
constexpr Color OPAQUE_BLACK = 0xff000000;
constexpr Color END_FILL = 0xff0f0b1e;

// The status file is read every POLL_PERIOD at most anyway, so the idle
// passes lose nothing.
constexpr SessionTraits HARDWARE_TRAITS{400ms, ButtonReaderVariant::HardwarePlayer, true, false, true,
                                        SESSION_IDLE_PASS_PERIOD};

void fill_and_present(Framebuffer& fb, Color color) {
    fb.clear(color);
    fb.present();
}

// Opaque black everywhere outside the video's window.
void fill_bands(Framebuffer& fb, const VideoWindow& w) {
    const auto width = static_cast<int32_t>(fb.width()), height = static_cast<int32_t>(fb.height());
    fill_rect(fb, 0, 0, width, w.y, OPAQUE_BLACK);
    fill_rect(fb, 0, w.y + w.h, width, height, OPAQUE_BLACK);
    fill_rect(fb, 0, w.y, w.x, w.h, OPAQUE_BLACK);
    fill_rect(fb, w.x + w.w, w.y, width, w.h, OPAQUE_BLACK);
}

// The firmware player: commands through its pipe, position and duration from
// its status file, the video's window from its info file.
class HardwareBackend final : public SessionBackend {
public:
    HardwareBackend(ChildProcess player, int64_t resume_secs, VideoWindow default_window, Clock::time_point start)
        : player_(std::move(player)),
          resume_secs_(resume_secs),
          position_ms_(resume_secs * 1000),
          position_secs_(resume_secs),
          default_window_(default_window),
          letterbox_(default_window),
          ignore_positions_until_(start),
          last_status_poll_(start),
          last_info_poll_(start) {}

    bool begin_pass(PlayerSession& s, Clock::time_point now) override {
        if (!default_window_sent_ && last_status_ == "playing") {
            send_player_command(window_command(default_window_));
            default_window_sent_ = true;
        }
        auto_resume(s, now);
        if (auto status = player_.try_wait()) {
            log::player("tplayerslave playback ended with status: " + wait_status_text(*status));
            set_layer_transparency(false);
            fill_and_present(s.fb, END_FILL);
            return false;
        }
        return true;
    }

    bool end_pass(PlayerSession& s, Clock::time_point now) override {
        if (!poll_status(s, now)) return false;
        fit_window(s, now);
        return true;
    }

    void set_paused(PlayerSession&, bool paused, Clock::time_point) override {
        log::player(paused ? "Pausing playback" : "Resuming playback");
        send_player_command(paused ? "pause" : "unpause");
    }

    void commit_seek(PlayerSession&, int64_t t, SeekCommitCause cause, Clock::time_point now) override {
        log::player(std::string(commit_text(cause)) + " to " + std::to_string(t) + "s (" + std::to_string(t * 1000) +
                    " ms)");
        send_player_command(seek_command(t * 1000));
        set_position_secs(t, now);
        last_status_poll_ = now;
    }

    int64_t seek_origin_secs() const override { return std::max(position_secs_, position_ms_ / 1000); }
    std::optional<int64_t> seek_limit_secs() const override { return hardware_seek_limit(duration_ms_); }

    void toggle_aspect(PlayerSession& s, Clock::time_point now) override {
        if (full_screen_) {
            const std::string win = window_command(letterbox_);
            log::player("Switching to Letterbox: " + win);
            send_player_command(win);
            s.show_message("TỈ LỆ: 16:9 CHUẨN (LETTERBOX)", now, 3000ms);
        } else {
            log::player("Switching to Full Screen (Stretch 4:3)");
            send_player_command("full");
            s.show_message("TỈ LỆ: TOÀN MÀN HÌNH (4:3)", now, 3000ms);
        }
        full_screen_ = !full_screen_;
        s.dirty = true;
    }

    void end_requested(PlayerSession&, PlaybackAction action, Clock::time_point now) override {
        const char* what = action == PlaybackAction::NextEpisode   ? "NEXT episode"
                           : action == PlaybackAction::PrevEpisode ? "PREVIOUS episode"
                                                                   : "EXIT";
        log::player(std::string("User requested ") + what);
        take_final_status(now);
    }

    int64_t position_ms() const override { return position_ms_; }
    int64_t duration_ms() const override { return duration_ms_; }
    bool stream_shown() const override { return playing_seen_; }

    // Transparent where the video shows, opaque bands around it.
    bool overlay_hidden(PlayerSession& s) override {
        s.fb.clear(TRANSPARENT);
        if (!full_screen_) fill_bands(s.fb, letterbox_);
        s.fb.present();
        return true;
    }

    // After the loop: the last reading, the player stopped, the outcome.
    PlaybackOutcome stop(PlayerSession& s);

private:
    static const char* commit_text(SeekCommitCause cause) {
        switch (cause) {
            case SeekCommitCause::PlayPause:
                return "Committing seek via PlayPause";
            case SeekCommitCause::Release:
                return "Fast-forward/Rewind committed via release";
            case SeekCommitCause::Debounce:
                break;
        }
        return "Fast-forward/Rewind committed via debounce timeout";
    }

    void set_position_secs(int64_t secs, Clock::time_point now) {
        position_ms_ = secs * 1000;
        position_secs_ = secs;
        ignore_positions_until_ = now + IGNORE_AFTER_SEEK;
    }

    // A status position is believed only when no seek is previewed and the
    // last seek command has had time to reach the player.
    bool positions_trusted(const PlayerSession& s, Clock::time_point now) const {
        return !s.seek.seeking && now >= ignore_positions_until_;
    }

    // The last reading before the session ends.
    void take_final_status(Clock::time_point now) {
        auto status = read_player_status();
        if (!status) return;
        if (status->position_ms >= 1 && now >= ignore_positions_until_) {
            position_ms_ = status->position_ms;
            position_secs_ = status->position_ms / 1000;
        }
        if (status->duration_ms >= 1) duration_ms_ = status->duration_ms;
    }

    // The seek to the resume position is sent as soon as the player listens:
    // a player just started has not opened its pipe yet, and a seek written
    // before that would be lost and the episode would start from the
    // beginning.
    void auto_resume(PlayerSession& s, Clock::time_point now) {
        if (resume_done_ || (last_status_ != "playing" && position_ms_ <= 0)) return;
        const int64_t ms = resume_secs_ * 1000;
        if (resume_secs_ >= 1 && !send_player_command(seek_command(ms))) return;
        resume_done_ = true;
        if (resume_secs_ < 1) return;
        log::player("Auto-resumed playback at " + std::to_string(resume_secs_) + " seconds (" + std::to_string(ms) +
                    " ms)");
        set_position_secs(resume_secs_, now);
        s.show_message("▶ TIẾP TỤC TẠI " + clock_string(resume_secs_), now, 3500ms);
    }

    // False when the status says the stream is over.
    bool poll_status(PlayerSession& s, Clock::time_point now) {
        if (now - last_status_poll_ < POLL_PERIOD) return true;
        last_status_poll_ = now;
        auto status = read_player_status();
        if (!status) return true;
        if (status->status == "completed") {
            log::player("Playback completed automatically.");
            s.action = PlaybackAction::NextEpisode;
            return false;
        }
        if (!status->status.empty()) last_status_ = status->status;
        playing_seen_ = playing_seen_ || status->status == "playing" || status->position_ms >= 1;
        if (status->position_ms >= 1 && positions_trusted(s, now)) {
            position_ms_ = status->position_ms;
            position_secs_ = status->position_ms / 1000;
        }
        if (status->duration_ms >= 1) duration_ms_ = status->duration_ms;
        return true;
    }

    // The video's own size decides its window once the player reports it,
    // even after the default window went out, so a 4:3 or portrait video is
    // not stretched to 16:9 when the size comes late.
    void fit_window(PlayerSession& s, Clock::time_point now) {
        if (window_fitted_ || now - last_info_poll_ < POLL_PERIOD) return;
        last_info_poll_ = now;
        auto info = read_video_info();
        if (!info || info->width < 1 || info->height < 1) return;
        auto fitted = fit_video_window(s.fb.width(), s.fb.height(), info->width, info->height);
        if (!fitted) return;
        char aspect[32];
        std::snprintf(aspect, sizeof aspect, "%.3f",
                      static_cast<double>(info->width) / static_cast<double>(info->height));
        log::player("Detected video dimensions: " + std::to_string(info->width) + "x" + std::to_string(info->height) +
                    " (Aspect: " + aspect + ")");
        letterbox_ = *fitted;
        window_fitted_ = true;
        default_window_sent_ = true;
        // The bands of the default window go now, not with the next overlay.
        s.dirty = true;
        if (full_screen_) return;
        const std::string win = window_command(letterbox_);
        send_player_command(win);
        log::player("Applied hardware window: " + win);
    }

    bool wait_for_exit(int tries);
    void stop_player();

    ChildProcess player_;
    int64_t resume_secs_ = 0;  // 0: no resume
    int64_t position_ms_ = 0;
    int64_t position_secs_ = 0;
    int64_t duration_ms_ = 0;
    std::string last_status_;
    bool full_screen_ = false;
    bool default_window_sent_ = false;
    bool window_fitted_ = false;
    bool resume_done_ = false;
    bool playing_seen_ = false;
    VideoWindow default_window_;
    VideoWindow letterbox_;
    Clock::time_point ignore_positions_until_;
    Clock::time_point last_status_poll_;
    Clock::time_point last_info_poll_;
};

// Tests every 100 ms, up to tries times, whether the player has exited.
bool HardwareBackend::wait_for_exit(int tries) {
    for (int i = 0; i < tries; ++i) {
        if (player_.reaped() || player_.try_wait()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return player_.reaped() || player_.try_wait().has_value();
}

// Asks the player to leave, then insists with signals.
void HardwareBackend::stop_player() {
    log::player("Stopping tplayerslave...");
    send_player_command("exit");
    if (wait_for_exit(15)) return;
    run_capture("kill", {"-15", std::to_string(player_.pid())});
    if (wait_for_exit(5)) return;
    player_.kill(SIGKILL);
    player_.wait();
}

PlaybackOutcome HardwareBackend::stop(PlayerSession& s) {
    s.running->store(false);
    take_final_status(s.time.now());
    stop_player();
    s.volumes->finish();
    set_layer_transparency(false);
    fill_and_present(s.fb, END_FILL);
    std::this_thread::sleep_for(150ms);
    PlaybackOutcome outcome;
    outcome.position_secs = std::max(position_ms_ / 1000, position_secs_);
    outcome.duration_secs = std::max<int64_t>(duration_ms_ / 1000, 0);
    outcome.result = session_result(s, *this);
    // A "completed" that never played is a dead stream, not the end of one.
    outcome.action = outcome.result == PlaybackResult::Failed ? PlaybackAction::Exited : s.action;
    log::player(std::string("Playback session ended cleanly with action: ") + action_name(outcome.action) + ", pos: " +
                std::to_string(outcome.position_secs) + "s, dur: " + std::to_string(outcome.duration_secs) + "s");
    return outcome;
}

// The frame the video starts under: transparent, with the default window's
// bands opaque.
void clear_for_video(Framebuffer& fb, const VideoWindow& window) {
    fb.clear(TRANSPARENT);
    fill_bands(fb, window);
    fb.present();
}

}  // namespace

PlaybackOutcome run_hardware_player(Framebuffer& fb, const PlayRequest& request, const BackendRunner& fallback,
                                    const FrameObserver& observe_overlay) {
    if (!device_path_exists(paths::HW_PLAYER)) {
        log::player("tplayerslave not found. Falling back to ffmpeg.");
        return fallback(fb, request);
    }
    // A player left by an earlier run; by name on the handheld only.
    if (device_actions_allowed()) run_capture("killall", {"-15", "tplayerslave"});
    std::this_thread::sleep_for(80ms);
    prepare_player_control_dir();
    const VideoWindow window = default_video_window(fb.width(), fb.height());
    clear_for_video(fb, window);
    set_layer_transparency(true);

    PlayerSession s(fb, request, HARDWARE_TRAITS, observe_overlay);
    s.volume = read_stored_volume();
    s.volumes->request(s.volume, false);
    const std::string source = prepare_player_source(request.url);
    log::player(std::string("Spawning CedarX Hardware Video Player: ") + paths::HW_PLAYER + " (" + source + ")");
    auto spawned = spawn_inherit(device_path(paths::HW_PLAYER), {source});
    if (auto* error = std::get_if<SpawnError>(&spawned)) {
        log::player("Failed to spawn tplayerslave: " + error->message);
        set_layer_transparency(false);
        return failed_outcome(request.resume_secs);
    }
    start_session_buttons(s);

    const Clock::time_point start = s.time.now();
    s.begin(start);
    HardwareBackend backend(std::move(std::get<ChildProcess>(spawned)),
                            std::max<int64_t>(request.resume_secs.value_or(0), 0), window, start);
    run_session_loop(s, backend);
    return backend.stop(s);
}

}  // namespace qz
