#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/channel.h"
#include "common/run_flag.h"
#include "graphics/framebuffer.h"
#include "graphics/text_renderer.h"
#include "player/audio.h"
#include "player/button_reader.h"
#include "player/checkpoint_schedule.h"
#include "player/overlay.h"
#include "player/playback.h"
#include "player/player_event.h"
#include "player/seek_gesture.h"
#include "player/volume_worker.h"

namespace qz {

// The loop that the hardware player and the ffmpeg pipeline share: drain the
// player's buttons, run the seek gesture, keep the overlay's deadline and
// message, draw or clear, present, pace at 40 ms. What differs between the
// two is a few values (SessionTraits) and the hooks of SessionBackend.

using SessionClock = std::chrono::steady_clock;
// Sees each frame the session's loop presents (an overlay frame, or the one
// that replaces it), on the session's thread.
using FrameObserver = std::function<void(const Framebuffer&)>;

inline constexpr std::chrono::milliseconds SESSION_PASS_PERIOD{40};
// While nothing is drawn or timed (the overlay has gone, no seek is being
// previewed) a back-end may pass this seldom: a button still ends the wait
// at once.
inline constexpr std::chrono::milliseconds SESSION_IDLE_PASS_PERIOD{200};
inline constexpr std::chrono::milliseconds SESSION_MESSAGE_LIFE{2500};
// How long the overlay stays up for a low-battery warning.
inline constexpr std::chrono::milliseconds LOW_BATTERY_MESSAGE_LIFE{3500};

// How a seek gesture came to be committed; the hardware player names it in
// its log line.
enum class SeekCommitCause { PlayPause, Release, Debounce };

struct SessionTraits {
    std::chrono::milliseconds pause_guard{400};  // a second pause press sooner is ignored
    ButtonReaderVariant reader = ButtonReaderVariant::HardwarePlayer;
    bool volume_messages = true;              // "ÂM LƯỢNG: ..." after each volume step
    bool volume_reapplies_at_limits = false;  // apply the level even when it could not move
    bool aspect_hint = true;                  // the overlay offers X (the back-end switches the aspect)
    // How often the loop passes while idle (see SESSION_IDLE_PASS_PERIOD).
    std::chrono::milliseconds idle_pass_period = SESSION_PASS_PERIOD;
};

// Where the loop takes its instants and how it waits between passes; tests
// hand in made-up ones.
struct SessionTime {
    std::function<SessionClock::time_point()> now = [] { return SessionClock::now(); };
    std::function<void(SessionClock::duration)> sleep = [](SessionClock::duration d) { std::this_thread::sleep_for(d); };
    // An idle pass waits this long or until a button arrives, whichever is first.
    std::function<void(const Receiver<PlayerEvent>&, SessionClock::duration)> idle_wait =
        [](const Receiver<PlayerEvent>& events, SessionClock::duration d) {
            const auto until = SessionClock::now() + d;
            // A reader that has gone ends every wait at once: sleep out the rest.
            if (!events.wait_until(until)) std::this_thread::sleep_until(until);
        };
};

// State every session keeps; it lives on the main thread only.
struct PlayerSession {
    PlayerSession(Framebuffer& framebuffer, const PlayRequest& r, const SessionTraits& t,
                  const FrameObserver& observer);
    // Clears the running flag, so the button reader ends with the session
    // whatever way it ended.
    ~PlayerSession();
    PlayerSession(const PlayerSession&) = delete;
    PlayerSession& operator=(const PlayerSession&) = delete;

    Framebuffer& fb;
    PlayRequest request;
    TextRenderer text;
    SessionTraits traits;
    const FrameObserver& observe_overlay;
    std::shared_ptr<RunFlag> running = std::make_shared<RunFlag>();
    Receiver<PlayerEvent> events;
    SessionTime time;
    // Volume levels are applied beside the loop, never in it.
    std::unique_ptr<VolumeWorker> volumes = std::make_unique<VolumeWorker>(apply_volume);
    CheckpointSchedule checkpoints;

    uint32_t volume = VOLUME_DEFAULT;
    bool paused = false;
    bool dirty = false;  // the framebuffer holds an overlay that must go
    SeekGesture seek;
    SessionClock::time_point overlay_deadline;
    std::string message;  // empty: none
    SessionClock::time_point message_at;
    SessionClock::time_point last_pause_toggle;
    PlaybackAction action = PlaybackAction::Exited;
    bool user_ended = false;  // the user asked to leave or for another episode
    StatusReading status;  // as last read, for the overlay's header
    LowBatteryWarnings low_battery;
    bool low_battery_save_due = false;  // warned; the position is saved once the stream shows

    void show_message(std::string text, SessionClock::time_point now, SessionClock::duration visible_for);
    // Starts the clocks of a session that begins now.
    void begin(SessionClock::time_point now);
};

// What a back-end does for the shared loop.
class SessionBackend {
public:
    virtual ~SessionBackend() = default;
    // First in each pass; false ends the session (the back-end has done what
    // its end needs).
    virtual bool begin_pass(PlayerSession& s, SessionClock::time_point now) = 0;
    // After the events and the seek debounce; false ends the session.
    virtual bool end_pass(PlayerSession&, SessionClock::time_point) { return true; }
    // The pause state has just flipped, to paused or back.
    virtual void set_paused(PlayerSession& s, bool paused, SessionClock::time_point now) = 0;
    // A seek gesture ended on target_secs (never negative).
    virtual void commit_seek(PlayerSession& s, int64_t target_secs, SeekCommitCause cause,
                             SessionClock::time_point now) = 0;
    // Where a new seek gesture starts and how far forward it may go.
    virtual int64_t seek_origin_secs() const = 0;
    virtual std::optional<int64_t> seek_limit_secs() const = 0;
    virtual void toggle_aspect(PlayerSession&, SessionClock::time_point) {}
    // The user asked to leave with this action, before the loop ends.
    virtual void end_requested(PlayerSession&, PlaybackAction, SessionClock::time_point) {}
    // What the overlay shows.
    virtual int64_t position_ms() const = 0;
    virtual int64_t duration_ms() const = 0;
    // The player has shown the stream: from then on the session plays, and
    // its position is worth recording.
    virtual bool stream_shown() const = 0;
    // Puts a drawn overlay frame on the screen.
    virtual void present_overlay(PlayerSession& s, const OverlayShapes&) { s.fb.present(); }
    // The overlay has gone and the framebuffer still shows it; true when a
    // new frame was presented in its place.
    virtual bool overlay_hidden(PlayerSession&) { return false; }
};

// Creates the event channel and starts the player's button reader. A reader
// thread that cannot start ends the program, as every failed thread does.
void start_session_buttons(PlayerSession& s);

// Runs passes every 40 ms (while idle, every traits.idle_pass_period or at
// the next button) until the running flag drops or a hook ends the session.
// While the stream plays, the request's checkpoint gets the position every
// CHECKPOINT_PERIOD of playing and at each pause. The caller stops its player
// afterwards.
void run_session_loop(PlayerSession& s, SessionBackend& backend);

// Played once the back-end showed the stream; otherwise NotStarted when the
// user left and Failed when the player ended by itself.
PlaybackResult session_result(const PlayerSession& s, const SessionBackend& backend);

// The variant name of an action, as log lines print it.
const char* action_name(PlaybackAction action);

// "exit status: N" or "signal: N" for a raw wait status.
std::string wait_status_text(int status);

}  // namespace qz
