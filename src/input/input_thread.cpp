#include "input/input_thread.h"

#include <system_error>
#include <thread>
#include <utility>

#include "common/device_path.h"
#include "common/device_paths.h"
#include "common/log.h"

namespace qz {

namespace {

std::optional<Button> axis_button(int8_t& state, int direction, Button negative, Button positive) {
    if (direction == 0) {
        state = 0;
        return std::nullopt;
    }
    if (state == direction) return std::nullopt;
    state = static_cast<int8_t>(direction);
    return direction < 0 ? negative : positive;
}

void handle_read(AxisState& axes, const Sender<Button>& sender, const uint8_t* buffer, ssize_t n) {
    if (n <= 0) return;
    for (const EvdevEvent& e : parse_events(buffer, static_cast<size_t>(n))) {
        if (auto button = button_for_event(axes, e)) sender.send(*button);
    }
}

// One read from each node with data. A node that hung up is dropped once
// nothing more can be read from it: it would report the hang-up on every
// poll and keep the thread from ever sleeping there.
void read_ready_nodes(EvdevNodes& nodes, AxisState& axes, const Sender<Button>& sender, std::vector<uint8_t>& buffer) {
    for (size_t i = 0; i < nodes.size();) {
        const ssize_t n = nodes.ready(i) ? nodes.read(i, buffer.data(), buffer.size()) : -1;
        handle_read(axes, sender, buffer.data(), n);
        if (nodes.hung_up(i) && n <= 0) {
            log::input("Notice: Event node " + nodes.path(i) + " hung up; no longer read.");
            nodes.drop(i);
            continue;
        }
        ++i;
    }
}

}  // namespace

std::optional<Button> button_for_event(AxisState& state, const EvdevEvent& event) {
    if (event.type == EV_KEY_TYPE) {
        // Releases send nothing.
        if (event.value != KEY_PRESSED && event.value != KEY_REPEATED) return std::nullopt;
        return key_button(event.code);
    }
    if (event.type != EV_ABS_TYPE) return std::nullopt;
    switch (axis_of(event.code)) {
        case Axis::Horizontal:
            return axis_button(state.horizontal, axis_direction(event.value), Button::Left, Button::Right);
        case Axis::Vertical:
            return axis_button(state.vertical, axis_direction(event.value), Button::Up, Button::Down);
        case Axis::None:
            break;
    }
    return std::nullopt;
}

std::vector<std::string> default_event_nodes() { return event_node_paths(0, 4); }

std::string input_node_dir() { return device_path(paths::INPUT_DIR); }

void run_input_loop(Sender<Button> sender, const std::vector<std::string>& paths, const std::string& watch_dir) {
    // The loop ends only when every node has gone away and no new one can
    // appear; the channel then closes as it does when none opened.
    EvdevNodes nodes(paths, watch_dir);
    if (nodes.empty()) {
        log::input("Notice: No evdev event nodes opened.");
        if (!nodes.watching()) return;
    }
    std::vector<uint8_t> buffer(INPUT_BUFFER_SIZE, 0);
    // Presses made before we started are stale: throw them away. A node that
    // appears later is read from its first event: nothing there is stale.
    nodes.flush(buffer.data(), buffer.size());
    AxisState axes;
    // Nothing here is timed (the kernel repeats a held key), so the thread
    // sleeps in poll until a node has data or the watched directory changes.
    while (!nodes.empty() || nodes.watching()) {
        if (nodes.poll(INPUT_WAIT_FOREVER)) {
            read_ready_nodes(nodes, axes, sender, buffer);
            for (const std::string& path : nodes.open_new_nodes()) {
                log::input("Notice: Event node " + path + " appeared; now read.");
            }
        }
    }
}

bool start_input_thread(Sender<Button> sender, std::vector<std::string> nodes, std::string watch_dir) {
    try {
        std::thread([sender = std::move(sender), nodes = std::move(nodes), watch_dir = std::move(watch_dir)]() mutable {
            run_input_loop(std::move(sender), nodes, watch_dir);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace qz
