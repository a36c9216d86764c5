#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "graphics/text_renderer.h"
#include "input/button.h"
#include "main/app_state.h"
#include "main/loop_context.h"
#include "main/poster_lookup.h"

namespace qz {

// Hands the button to the current screen's key handler.
KeyResult handle_key(LoopContext& ctx, Button button);

// Draws the screen the state is on into the back buffer (no present).
void draw_app_screen(const AppState& state, PosterLookup& posters, TextRenderer& text);
void draw_screen(LoopContext& ctx);

// A still frame is presented again after this long.
inline constexpr std::chrono::milliseconds FRAME_REPAIR_PERIOD{1000};

// Results, input, then draw and present when the frame changed: a handled
// message or button, a poster that became ready, or a frame with missing
// posters or presented FRAME_REPAIR_PERIOD ago. False when the user left
// the program.
bool run_pass(LoopContext& ctx);
bool run_pass(LoopContext& ctx, std::chrono::steady_clock::time_point now);

// What a front end other than the handheld's does around each pass.
struct LoopHooks {
    std::function<bool()> before_pass;  // false ends the loop
    std::function<void(std::chrono::steady_clock::duration pass_time)> after_pass;
    // A front end whose events reach no channel (a desktop window) has the
    // loop pass at least this often.
    std::optional<std::chrono::milliseconds> poll_period;
};

// Passes at most once every 16 ms.
inline constexpr std::chrono::milliseconds FRAME_PERIOD{16};

// When the loop next has something to do by itself: present a still frame
// again (which also redraws one with missing posters).
std::chrono::steady_clock::time_point next_timed_pass(const AppState& state);

// Passes until the user leaves from the home screen. Between passes the loop
// sleeps until a button, a worker's message, a poster or the next timed
// pass, but never passes more often than every FRAME_PERIOD.
void run_main_loop(LoopContext& ctx, const LoopHooks& hooks = {});

}  // namespace qz
