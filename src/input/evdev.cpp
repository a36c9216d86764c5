/*
 * Decodes raw evdev records at fixed offsets into events, maps key and axis codes to console
 * buttons and directions, and keeps the set of open event nodes that one poll waits on. EvdevNodes
 * holds three parallel vectors, paths_, fds_ and poll_set_, indexed alike, with the inotify
 * watch's pollfd, when there is one, always the last poll_set_ entry. open_node, drop and
 * stop_watching edit them together so that index i names the same node in all three. After a poll,
 * callers check ready and hung_up per index, read, then call open_new_nodes, which uses the
 * revents from that same poll.
 */
#include "input/evdev.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/device_paths.h"

namespace qz {

namespace {

struct KeyMapping {
    uint16_t code;
    Button button;
};

// Searched front to back by key_button. Several codes share a button: the arrow keys and the d-pad
// codes both give the four directions, and BTN_MODE and both trigger-happy codes give Menu.
constexpr std::array<KeyMapping, 22> KEY_TABLE = {{
    {evdev::KEY_ESC, Button::B},
    {evdev::KEY_UP, Button::Up},
    {evdev::KEY_LEFT, Button::Left},
    {evdev::KEY_RIGHT, Button::Right},
    {evdev::KEY_DOWN, Button::Down},
    // The face buttons are crossed: south is B, east is A, north Y, west X.
    {evdev::BTN_SOUTH, Button::B},
    {evdev::BTN_EAST, Button::A},
    {evdev::BTN_NORTH, Button::Y},
    {evdev::BTN_WEST, Button::X},
    {evdev::BTN_TL, Button::L1},
    {evdev::BTN_TR, Button::R1},
    {evdev::BTN_TL2, Button::L2},
    {evdev::BTN_TR2, Button::R2},
    {evdev::BTN_SELECT, Button::Select},
    {evdev::BTN_START, Button::Start},
    {evdev::BTN_MODE, Button::Menu},
    {evdev::BTN_DPAD_UP, Button::Up},
    {evdev::BTN_DPAD_DOWN, Button::Down},
    {evdev::BTN_DPAD_LEFT, Button::Left},
    {evdev::BTN_DPAD_RIGHT, Button::Right},
    {evdev::BTN_TRIGGER_HAPPY1, Button::Menu},
    {evdev::BTN_TRIGGER_HAPPY2, Button::Menu},
}};

}  // namespace

// Each field is copied with memcpy rather than read through a cast, so record need not be aligned.
// It must point at EVENT_SIZE readable bytes, and the values are taken in host byte order.
EvdevEvent parse_event(const uint8_t* record) {
    EvdevEvent e;
    std::memcpy(&e.type, record + EVENT_TYPE_OFFSET, sizeof e.type);
    std::memcpy(&e.code, record + EVENT_CODE_OFFSET, sizeof e.code);
    std::memcpy(&e.value, record + EVENT_VALUE_OFFSET, sizeof e.value);
    return e;
}

// Steps by EVENT_SIZE while a whole record remains. For length 50, records at 0 and 24 are parsed
// and the last 2 bytes are ignored.
std::vector<EvdevEvent> parse_events(const uint8_t* data, size_t length) {
    std::vector<EvdevEvent> events;
    events.reserve(length / EVENT_SIZE);
    for (size_t at = 0; at + EVENT_SIZE <= length; at += EVENT_SIZE) events.push_back(parse_event(data + at));
    return events;
}

std::optional<Button> key_button(uint16_t code) {
    for (const KeyMapping& k : KEY_TABLE) {
        if (k.code == code) return k.button;
    }
    return std::nullopt;
}

Axis axis_of(uint16_t code) {
    switch (code) {
        case evdev::ABS_X:
        case evdev::ABS_HAT0X:
            return Axis::Horizontal;
        case evdev::ABS_Y:
        case evdev::ABS_HAT0Y:
            return Axis::Vertical;
        default:
            return Axis::None;
    }
}

// The exact ±1 cases accept hat values, while a stick must pass the threshold. For example, 20000
// gives 1, -500 gives 0 and -1 gives -1.
int axis_direction(int32_t value) {
    if (value < -AXIS_THRESHOLD || value == -1) return -1;
    if (value > AXIS_THRESHOLD || value == 1) return 1;
    return 0;
}

std::vector<std::string> event_node_paths(int first, int count) {
    std::vector<std::string> paths;
    for (int n = first; n < first + count; ++n) paths.push_back(input_event_path(n));
    return paths;
}

EvdevNodes::EvdevNodes(const std::vector<std::string>& paths, const std::string& watch_dir) : watch_dir_(watch_dir) {
    // The watch starts first, so a node created while the others open is
    // not missed; one seen twice is simply opened again.
    if (!watch_dir.empty()) {
        // If inotify cannot start or the watch cannot be added, the descriptor is closed here and
        // the object does not watch.
        UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (fd && ::inotify_add_watch(fd.get(), watch_dir.c_str(), IN_CREATE | IN_MOVED_TO) >= 0) {
            watch_ = std::move(fd);
            // The watch is pushed before any node, but open_node inserts nodes in front of it, so
            // it stays last.
            poll_set_.push_back(pollfd{watch_.get(), POLLIN, 0});
        }
    }
    for (const std::string& path : paths) open_node(path);
}

// A path already held keeps its index: the new descriptor and its pollfd replace the old ones, and
// UniqueFd closes the old descriptor. fd.get() is read before fd is moved away. A new path's
// pollfd goes in at fds_.size(), just before the watch entry.
bool EvdevNodes::open_node(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    const auto same = std::find(paths_.begin(), paths_.end(), path);
    if (same != paths_.end()) {
        const auto i = static_cast<size_t>(same - paths_.begin());
        poll_set_[i] = pollfd{fd.get(), POLLIN, 0};
        fds_[i] = std::move(fd);
        return true;
    }
    poll_set_.insert(poll_set_.begin() + static_cast<std::ptrdiff_t>(fds_.size()), pollfd{fd.get(), POLLIN, 0});
    fds_.push_back(std::move(fd));
    paths_.push_back(path);
    return true;
}

// Relies on the watch entry being the last one in poll_set_.
void EvdevNodes::stop_watching() {
    if (!watch_) return;
    poll_set_.pop_back();
    watch_.reset();
}

// Uses the revents of the preceding poll. It reads the non-blocking watch until read stops
// returning data, walking each variable-length record by its header size plus len.
std::vector<std::string> EvdevNodes::open_new_nodes() {
    std::vector<std::string> opened;
    if (!watch_ || (poll_set_.back().revents & POLLIN) == 0) return opened;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(watch_.get(), buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_IGNORED) != 0) {
                // The directory itself went away: nothing more will appear.
                stop_watching();
                return opened;
            }
            // len counts the padded name, which ends in a NUL, so the string stops there.
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            if (!name.starts_with("event")) continue;
            const std::string path = watch_dir_ + "/" + name;
            if (open_node(path)) opened.push_back(path);
        }
    }
    return opened;
}

bool EvdevNodes::poll(int timeout_ms) {
    return ::poll(poll_set_.data(), poll_set_.size(), timeout_ms) > 0;
}

bool EvdevNodes::poll(int timeout_ms, int wake_fd, bool& woken) {
    // The wake entry goes last for this call only; the set keeps its room,
    // so nothing is allocated after the first call.
    poll_set_.push_back(pollfd{wake_fd, POLLIN, 0});
    const int n = ::poll(poll_set_.data(), poll_set_.size(), timeout_ms);
    // poll ignores a negative descriptor and leaves its revents at 0. The wake_fd test also keeps
    // woken false in that case.
    woken = wake_fd >= 0 && n > 0 && (poll_set_.back().revents & POLLIN) != 0;
    poll_set_.pop_back();
    return n > 0;
}

// i is not checked and must be below size().
ssize_t EvdevNodes::read(size_t i, uint8_t* buffer, size_t size) { return ::read(fds_[i].get(), buffer, size); }

// Indices after i shift down by one, so a loop over the nodes must not advance past a dropped
// index.
void EvdevNodes::drop(size_t i) {
    const auto at = static_cast<std::ptrdiff_t>(i);
    poll_set_.erase(poll_set_.begin() + at);
    fds_.erase(fds_.begin() + at);
    paths_.erase(paths_.begin() + at);
}

// Each node is read until read returns 0 or fails. Because the nodes are non-blocking, this stops
// once their queues are empty.
void EvdevNodes::flush(uint8_t* buffer, size_t size) {
    for (const UniqueFd& fd : fds_) {
        while (::read(fd.get(), buffer, size) > 0) {
        }
    }
}

}  // namespace qz
