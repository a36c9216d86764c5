/*
 * Turns evdev input from the player's event nodes into PlayerEvents and sends them on a channel
 * from a detached background thread. One ButtonReaderState is shared by the mapping functions. It
 * holds the variant, the start time for the warm-up, the d-pad hat positions, and the hold and
 * repeat times of a horizontal d-pad hold. Each pass of run_reader polls with a timeout from
 * reader_poll_timeout_ms and reads the nodes that have data. It maps each event through
 * player_event_for, then asks dpad_repeat whether a held direction is due to seek again.
 */
#include "player/button_reader.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <utility>

namespace qz {

namespace {

// What a key does: the event of a press (and of auto-repeat when repeats),
// and whether its release ends a seek.
struct PlayerKey {
    uint16_t code;
    PlayerEvent event;
    // When set, KEY_REPEATED events send the event again, which lets volume and seek keys
    // auto-repeat. releases_seek marks the seek keys, whose release can end a seek.
    bool repeats;
    bool releases_seek;
};

// Searched linearly with the first match winning. Each code appears once, while several codes can
// share an event, such as the three exit keys.
constexpr std::array<PlayerKey, 15> PLAYER_KEYS = {{
    {evdev::KEY_ESC, PlayerEvent::ExitRequested, false, false},
    {evdev::BTN_SOUTH, PlayerEvent::ExitRequested, false, false},
    {evdev::BTN_MODE, PlayerEvent::ExitRequested, false, false},
    {evdev::KEY_UP, PlayerEvent::VolumeUp, true, false},
    {evdev::KEY_VOLUMEUP, PlayerEvent::VolumeUp, true, false},
    {evdev::KEY_DOWN, PlayerEvent::VolumeDown, true, false},
    {evdev::KEY_VOLUMEDOWN, PlayerEvent::VolumeDown, true, false},
    {evdev::KEY_LEFT, PlayerEvent::SeekBackward, true, true},
    {evdev::BTN_TL2, PlayerEvent::SeekBackward, true, true},
    {evdev::KEY_RIGHT, PlayerEvent::SeekForward, true, true},
    {evdev::BTN_TR2, PlayerEvent::SeekForward, true, true},
    {evdev::BTN_EAST, PlayerEvent::TogglePause, false, false},
    {evdev::BTN_WEST, PlayerEvent::ToggleAspect, false, false},
    {evdev::BTN_TL, PlayerEvent::PreviousRequested, false, false},
    {evdev::BTN_TR, PlayerEvent::NextRequested, false, false},
}};

// On any other variant, BTN_WEST finds no entry and is ignored.
const PlayerKey* player_key(uint16_t code, ButtonReaderVariant variant) {
    // Only the hardware player can switch the aspect.
    if (code == evdev::BTN_WEST && variant != ButtonReaderVariant::HardwarePlayer) return nullptr;
    for (const PlayerKey& k : PLAYER_KEYS) {
        if (k.code == code) return &k;
    }
    return nullptr;
}

// Example: holding KEY_LEFT sends SeekBackward on the press and on each repeat. Its release sends
// SeekRelease only when the d-pad is centred (hat_x 0).
std::optional<PlayerEvent> key_event(const ButtonReaderState& state, const EvdevEvent& e) {
    const PlayerKey* key = player_key(e.code, state.variant);
    if (key == nullptr) return std::nullopt;
    if (e.value == KEY_PRESSED || (e.value == KEY_REPEATED && key->repeats)) return key->event;
    // While the d-pad holds a direction, the seek goes on after a key lets go.
    if (e.value == KEY_RELEASED && key->releases_seek && state.hat_x == 0) return PlayerEvent::SeekRelease;
    return std::nullopt;
}

// Only changes are reported. A new -1 or 1 restarts hold_start and last_repeat, so the first
// repeat waits the full DPAD_REPEAT_DELAY. Any other non-zero value is stored but sends nothing,
// and it stops repeats, because those need -1 or 1.
std::optional<PlayerEvent> hat_x_event(ButtonReaderState& state, int32_t value, ReaderClock::time_point now) {
    if (value == state.hat_x) return std::nullopt;
    state.hat_x = value;
    if (value == 0) return PlayerEvent::SeekRelease;
    if (value != -1 && value != 1) return std::nullopt;
    state.hold_start = now;
    state.last_repeat = now;
    return value < 0 ? PlayerEvent::SeekBackward : PlayerEvent::SeekForward;
}

// The vertical axis sends one volume step per change. It has no repeat, because dpad_repeat looks
// only at hat_x.
std::optional<PlayerEvent> hat_y_event(ButtonReaderState& state, int32_t value) {
    if (value == state.hat_y) return std::nullopt;
    state.hat_y = value;
    if (value == -1) return PlayerEvent::VolumeUp;
    if (value == 1) return PlayerEvent::VolumeDown;
    return std::nullopt;
}

// One read from each node with data: maps and sends. A node that hung up is
// dropped once nothing more can be read from it, as it would wake every poll.
void read_ready_nodes(EvdevNodes& nodes, ButtonReaderState& state, const Sender<PlayerEvent>& sender,
                      uint8_t* buffer) {
    for (size_t i = 0; i < nodes.size();) {
        // A node that is not ready counts as n = -1, so a hung-up node with nothing to read is
        // dropped below.
        const ssize_t n = nodes.ready(i) ? nodes.read(i, buffer, READER_READ_SIZE) : -1;
        if (n > 0) {
            const auto now = ReaderClock::now();
            // During the warm-up the bytes are still read, which empties the node, but nothing is
            // sent.
            if (!in_warmup(state, now)) {
                for (const EvdevEvent& e : parse_events(buffer, static_cast<size_t>(n))) {
                    if (auto event = player_event_for(state, e, now)) sender.send(*event);
                }
            }
        }
        if (nodes.hung_up(i) && n <= 0) {
            nodes.drop(i);
            // i is not advanced after a drop.
            continue;
        }
        ++i;
    }
}

// Without a wake descriptor the flag is looked at this often.
constexpr int FLAG_LOOK_MS = 30;

void run_reader(const Sender<PlayerEvent>& sender, const RunFlag& running, ButtonReaderVariant variant,
                const std::vector<std::string>& paths) {
    EvdevNodes nodes(paths);
    ButtonReaderState state;
    state.variant = variant;
    state.started = ReaderClock::now();
    std::array<uint8_t, READER_READ_SIZE> buffer{};
    while (running.load()) {
        // -1 means no repeat is pending, so poll may wait indefinitely.
        int timeout = reader_poll_timeout_ms(state, ReaderClock::now());
        if (running.wake_fd() < 0 && (timeout < 0 || timeout > FLAG_LOOK_MS)) timeout = FLAG_LOOK_MS;
        bool woken = false;
        // The nodes are read only when poll reports activity and the wake descriptor was not the
        // cause.
        if (nodes.poll(timeout, running.wake_fd(), woken) && !woken) {
            read_ready_nodes(nodes, state, sender, buffer.data());
        }
        if (woken) break;
        // This runs after every poll, timed out or not, so a held direction keeps repeating with
        // no new events.
        if (auto repeat = dpad_repeat(state, ReaderClock::now())) sender.send(*repeat);
    }
}

}  // namespace

bool in_warmup(const ButtonReaderState& state, ReaderClock::time_point now) {
    return now - state.started < READER_WARMUP;
}

std::optional<PlayerEvent> player_event_for(ButtonReaderState& state, const EvdevEvent& event,
                                            ReaderClock::time_point now) {
    if (event.type == EV_KEY_TYPE) return key_event(state, event);
    if (event.type != EV_ABS_TYPE) return std::nullopt;
    if (event.code == evdev::ABS_HAT0X) return hat_x_event(state, event.value, now);
    if (event.code == evdev::ABS_HAT0Y) return hat_y_event(state, event.value);
    return std::nullopt;
}

// All three must have passed before a repeat: the warm-up, the hold delay since the press, and the
// interval since the last repeat.
std::optional<PlayerEvent> dpad_repeat(ButtonReaderState& state, ReaderClock::time_point now) {
    if (state.hat_x != -1 && state.hat_x != 1) return std::nullopt;
    if (in_warmup(state, now) || now - state.hold_start < DPAD_REPEAT_DELAY ||
        now - state.last_repeat < DPAD_REPEAT_INTERVAL) {
        return std::nullopt;
    }
    state.last_repeat = now;
    return state.hat_x < 0 ? PlayerEvent::SeekBackward : PlayerEvent::SeekForward;
}

// Returns the latest of the three times dpad_repeat checks, so one wait covers them all. Example:
// a due time 12.3 ms away gives 13.
int reader_poll_timeout_ms(const ButtonReaderState& state, ReaderClock::time_point now) {
    if (state.hat_x != -1 && state.hat_x != 1) return -1;
    const auto due = std::max({state.started + READER_WARMUP, state.hold_start + DPAD_REPEAT_DELAY,
                               state.last_repeat + DPAD_REPEAT_INTERVAL});
    if (due <= now) return 0;
    // Rounded up, so the reader never wakes just before the repeat is due.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

// Returns false when std::thread throws std::system_error because it could not start. The lambda
// takes the sender, the flag and the paths by move, so the detached thread owns everything it
// uses.
bool spawn_player_button_reader(Sender<PlayerEvent> sender, std::shared_ptr<RunFlag> running,
                                ButtonReaderVariant variant) {
    // Worked out here, so the thread never reads the environment.
    std::vector<std::string> paths = event_node_paths(0, READER_NODE_COUNT);
    try {
        std::thread([sender = std::move(sender), running = std::move(running), variant, paths = std::move(paths)] {
            // Named, so top -H and the tests can tell it from the others.
            ::pthread_setname_np(::pthread_self(), PLAYER_READER_THREAD_NAME);
            run_reader(sender, *running, variant, paths);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace qz
