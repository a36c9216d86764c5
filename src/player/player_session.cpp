/*
 * Runs one playback session: it reads button events from a channel, applies them through a
 * SessionBackend that does the player-specific work, commits seeks, saves the position, watches
 * the battery and draws or clears the overlay. start_session_buttons must run before
 * run_session_loop, because each pass drains s.events, and begin sets the first overlay deadline
 * and the pause guard's starting point. Each pass runs backend.begin_pass, then the events, then
 * the seek debounce and backend.end_pass, then checkpoints, status and overlay. A false return
 * from the backend, or a cleared running flag, ends the loop. session_result then names the
 * outcome from whether the stream was shown and whether the user ended it.
 */
#include "player/player_session.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

#include "common/detached_thread.h"
#include "common/log.h"

namespace qz {

namespace {

using namespace std::chrono_literals;

void commit(PlayerSession& s, SessionBackend& backend, SeekCommitCause cause, SessionClock::time_point now) {
    // Nothing happens unless a seek is being previewed; otherwise the backend applies the target
    // and the confirmation keeps the overlay up for 2.5 s.
    const auto target = seek_commit(s.seek);
    if (!target) return;
    backend.commit_seek(s, *target, cause, now);
    s.show_message(seek_commit_message(*target), now, 2500ms);
}

void take_checkpoint(PlayerSession& s, const SessionBackend& backend) {
    s.checkpoints.taken();
    // The backend reports milliseconds and the callback gets whole seconds, so 95400 ms is passed
    // as 95. The schedule is told of the save even when no callback is set.
    if (s.request.checkpoint) s.request.checkpoint(backend.position_ms() / 1000, backend.duration_ms() / 1000);
}

void toggle_pause(PlayerSession& s, SessionBackend& backend, SessionClock::time_point now) {
    // While a seek is previewed, play/pause confirms it instead of pausing.
    if (s.seek.seeking) return commit(s, backend, SeekCommitCause::PlayPause, now);
    // Toggles closer together than traits.pause_guard are dropped; begin sets last_pause_toggle,
    // so the guard also covers the session's first moments.
    if (now - s.last_pause_toggle < s.traits.pause_guard) return;
    s.last_pause_toggle = now;
    s.paused = !s.paused;
    backend.set_paused(s, s.paused, now);
    s.overlay_deadline = now + 3500ms;
    // A pause may be the last thing before the battery gives out.
    if (s.paused && backend.stream_shown()) take_checkpoint(s, backend);
}

void seek_event(PlayerSession& s, SessionBackend& backend, bool forward, SessionClock::time_point now) {
    // Only the previewed target moves, within the backend's origin and limit; nothing reaches the
    // player until commit.
    std::string preview = seek_step(s.seek, forward, now, backend.seek_origin_secs(), backend.seek_limit_secs());
    s.show_message(std::move(preview), now, 3000ms);
}

void change_volume(PlayerSession& s, bool up, SessionClock::time_point now) {
    if (s.traits.volume_reapplies_at_limits) {
        // The level is applied again at the ends: the mixer may have been
        // changed behind our back.
        s.volume = up ? std::min(s.volume, VOLUME_MAX - 1) + 1 : (s.volume > 0 ? s.volume - 1 : 0);
        s.volumes->request(s.volume, true);
    } else if (up && s.volume < VOLUME_MAX) {
        s.volumes->request(++s.volume, true);
    } else if (!up && s.volume > 0) {
        s.volumes->request(--s.volume, true);
    }
    if (!s.traits.volume_messages) return;
    // Each step is 5%, so level 7 reads 35%; the mute text appears only on a down press that
    // leaves the level at 0.
    const std::string text =
        s.volume == 0 && !up ? "ÂM LƯỢNG: TẮT TIẾNG (0%)" : "ÂM LƯỢNG: " + std::to_string(s.volume * 5) + "%";
    s.show_message(text, now, 2500ms);
}

void request_end(PlayerSession& s, SessionBackend& backend, PlaybackAction action, SessionClock::time_point now) {
    // The backend hears of the end before running is cleared; clearing it stops run_pass after
    // this event.
    backend.end_requested(s, action, now);
    s.action = action;
    // user_ended makes a stream that was never shown count as NotStarted rather than Failed.
    s.user_ended = true;
    s.running->store(false);
}

void handle_event(PlayerSession& s, SessionBackend& backend, PlayerEvent event, SessionClock::time_point now) {
    switch (event) {
        case PlayerEvent::TogglePause:
            return toggle_pause(s, backend, now);
        case PlayerEvent::SeekForward:
        case PlayerEvent::SeekBackward:
            return seek_event(s, backend, event == PlayerEvent::SeekForward, now);
        case PlayerEvent::SeekRelease:
            return commit(s, backend, SeekCommitCause::Release, now);
        case PlayerEvent::VolumeUp:
        case PlayerEvent::VolumeDown:
            return change_volume(s, event == PlayerEvent::VolumeUp, now);
        case PlayerEvent::ToggleAspect:
            return backend.toggle_aspect(s, now);
        case PlayerEvent::NextRequested:
            return request_end(s, backend, PlaybackAction::NextEpisode, now);
        case PlayerEvent::PreviousRequested:
            return request_end(s, backend, PlaybackAction::PrevEpisode, now);
        case PlayerEvent::ExitRequested:
            return request_end(s, backend, PlaybackAction::Exited, now);
    }
}

void draw_overlay_or_clear(PlayerSession& s, SessionBackend& backend, SessionClock::time_point now) {
    if (!s.paused && !s.seek.seeking && now >= s.overlay_deadline) {
        // dirty marks that an overlay was drawn, so once it is due to go it is cleared a single
        // time and later passes draw nothing.
        if (!s.dirty) return;
        if (backend.overlay_hidden(s) && s.observe_overlay) s.observe_overlay(s.fb);
        s.dirty = false;
        return;
    }
    OverlayView view;
    view.title = s.request.title;
    view.label = s.request.episode_label;
    view.duration_ms = backend.duration_ms();
    // During a seek preview the bar shows the target, not the player's position.
    view.position_ms = s.seek.seeking ? s.seek.target_secs * 1000 : backend.position_ms();
    view.paused = s.paused;
    view.status = s.status;
    // A message shows only within SESSION_MESSAGE_LIFE of being set, even when the overlay stays
    // up longer for another reason.
    if (!s.message.empty() && now - s.message_at < SESSION_MESSAGE_LIFE) view.message = s.message;
    view.aspect_hint = s.traits.aspect_hint;
    const OverlayShapes shapes = draw_playback_overlay(s.fb, s.text, view);
    backend.present_overlay(s, shapes);
    if (s.observe_overlay) s.observe_overlay(s.fb);
    s.dirty = true;
}

// The status for the overlay; a low battery shows a message (which brings
// the overlay back) and saves the position, at once and after each further
// drop of LOW_BATTERY_STEP.
void check_status(PlayerSession& s, const SessionBackend& backend, SessionClock::time_point now) {
    if (!s.request.status) return;
    s.status = s.request.status();
    if (const std::optional<int> level = s.low_battery.check(s.status)) {
        log::player("Low battery: " + std::to_string(*level) + "%");
        s.show_message(low_battery_text(*level), now, LOW_BATTERY_MESSAGE_LIFE);
        s.low_battery_save_due = true;
    }
    // A stream not shown yet, or at 0, has no place worth keeping yet: the
    // save waits for one.
    const int64_t position = backend.position_ms() / 1000;
    // low_battery_save_due stays set across passes until a shown stream has a position above 0.
    if (!s.low_battery_save_due || !backend.stream_shown() || position <= 0) return;
    s.low_battery_save_due = false;
    if (s.request.checkpoint) s.request.checkpoint(position, backend.duration_ms() / 1000);
}

// Nothing on the screen to draw or take away, nothing timed: the overlay
// has gone and no seek is previewed.
bool session_idle(const PlayerSession& s, SessionClock::time_point now) {
    // An idle session waits on the event channel for idle_pass_period instead of polling every
    // SESSION_PASS_PERIOD.
    return !s.dirty && !s.paused && !s.seek.seeking && now >= s.overlay_deadline;
}

// One pass of the loop; false when the session must stop.
bool run_pass(PlayerSession& s, SessionBackend& backend) {
    SessionClock::time_point now = s.time.now();
    if (!backend.begin_pass(s, now)) return false;
    while (auto event = s.events.try_recv()) {
        handle_event(s, backend, *event, now);
        // An end request stops the pass at once, and the events still queued are not handled.
        if (!s.running->load()) return false;
    }
    // The flag is shared with the button reader, so it can be cleared without an event.
    if (!s.running->load()) return false;
    // The time is read again because handling events took time.
    now = s.time.now();
    if (seek_debounce_due(s.seek, now)) commit(s, backend, SeekCommitCause::Debounce, now);
    if (!backend.end_pass(s, now)) return false;
    // The checkpoint schedule counts only while the stream is shown and not paused.
    if (s.checkpoints.pass(now, backend.stream_shown() && !s.paused)) take_checkpoint(s, backend);
    check_status(s, backend, now);
    draw_overlay_or_clear(s, backend, now);
    return true;
}

}  // namespace

PlayerSession::PlayerSession(Framebuffer& framebuffer, const PlayRequest& r, const SessionTraits& t,
                             const FrameObserver& observer)
    : fb(framebuffer), request(r), text(framebuffer), traits(t), observe_overlay(observer) {}

// The running flag is shared with the button reader, so clearing it also tells that thread the
// session is over.
PlayerSession::~PlayerSession() { running->store(false); }

void PlayerSession::show_message(std::string text_, SessionClock::time_point now, SessionClock::duration visible_for) {
    message = std::move(text_);
    message_at = now;
    overlay_deadline = now + visible_for;
}

void PlayerSession::begin(SessionClock::time_point now) {
    overlay_deadline = now + 4s;
    last_pause_toggle = now;
}

void start_session_buttons(PlayerSession& s) {
    auto [sender, receiver] = make_channel<PlayerEvent>();
    s.events = std::move(receiver);
    if (!spawn_player_button_reader(std::move(sender), s.running, s.traits.reader)) {
        log::plain("failed to spawn thread");
        // _Exit ends the process at once, with no destructors or atexit handlers.
        std::_Exit(SPAWN_FAILURE_STATUS);
    }
}

void run_session_loop(PlayerSession& s, SessionBackend& backend) {
    while (s.running->load() && run_pass(s, backend)) {
        if (session_idle(s, s.time.now()))
            s.time.idle_wait(s.events, s.traits.idle_pass_period);
        else
            s.time.sleep(SESSION_PASS_PERIOD);
    }
}

PlaybackResult session_result(const PlayerSession& s, const SessionBackend& backend) {
    // A stream that was shown counts as Played however the session ended.
    if (backend.stream_shown()) return PlaybackResult::Played;
    return s.user_ended ? PlaybackResult::NotStarted : PlaybackResult::Failed;
}

const char* action_name(PlaybackAction action) {
    switch (action) {
        case PlaybackAction::NextEpisode:
            return "NextEpisode";
        case PlaybackAction::PrevEpisode:
            return "PrevEpisode";
        case PlaybackAction::Exited:
            break;
    }
    return "Exited";
}

// Turns a wait status into log text: a normal exit gives "exit status: N", a signal gives "signal:
// N", and anything else gives the raw number.
std::string wait_status_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace qz
