#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.h"
#include "input/button.h"
#include "input/evdev.h"

namespace qz {

inline constexpr size_t INPUT_BUFFER_SIZE = 64 * EVENT_SIZE;
// poll's time-out for "until something happens".
inline constexpr int INPUT_WAIT_FOREVER = -1;

// Last direction seen per axis, -1, 0 or +1. Stick and hat share it, so
// holding a direction on either sends one value only.
struct AxisState {
    int8_t horizontal = 0;
    int8_t vertical = 0;
};

// Turns one event into at most one button, updating the axis state: presses
// and auto-repeats of mapped keys, and each new direction of an axis.
std::optional<Button> button_for_event(AxisState& state, const EvdevEvent& event);

// "/dev/input/event0" to "/dev/input/event3" under the device root.
std::vector<std::string> default_event_nodes();

// "/dev/input" under the device root, where new nodes appear.
std::string input_node_dir();

// The thread's whole life: open the nodes, flush, then poll for ever,
// opening the "event..." nodes that appear in watch_dir (none when empty).
// Returns once no node is left open and nothing is watched.
void run_input_loop(Sender<Button> sender, const std::vector<std::string>& nodes, const std::string& watch_dir = {});

// Starts run_input_loop on a detached thread. False when the thread could not
// be created.
bool start_input_thread(Sender<Button> sender, std::vector<std::string> nodes, std::string watch_dir = {});

}  // namespace qz
