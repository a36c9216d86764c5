#pragma once

#include <chrono>
#include <functional>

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
};

// Passes paced to 16 ms until the user leaves from the home screen.
void run_main_loop(LoopContext& ctx, const LoopHooks& hooks = {});

}  // namespace qz
