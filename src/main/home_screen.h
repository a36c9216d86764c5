#pragma once

#include "graphics/text_renderer.h"
#include "input/button.h"
#include "main/app_state.h"
#include "main/loop_context.h"
#include "main/poster_lookup.h"

namespace qz {

// Draws the home screen from the state; changes nothing but pixels.
void draw_home(const AppState& state, PosterLookup& posters, TextRenderer& text);

// The status on the home screen's top bar: the clock after the logo, the
// icons before the search pill, clear of the row pill with any label.
// Screens drawn over a dimmed home screen draw it again on top.
void draw_home_status(const AppState& state, TextRenderer& text);

// The low-battery banner above the home screen's footer.
void draw_home_banner(const AppState& state, TextRenderer& text);

// Keys on the home screen: moves between rows and cards, opens a card, opens
// the keyboard or the update panel, reloads; B leaves the program.
KeyResult handle_home_key(LoopContext& ctx, Button button);

}  // namespace qz
