#pragma once

#include "graphics/text_renderer.h"
#include "input/button.h"
#include "main/app_state.h"
#include "main/loop_context.h"
#include "main/poster_lookup.h"

namespace qz {

// Draws the home screen from the state; changes nothing but pixels.
void draw_home(const AppState& state, PosterLookup& posters, TextRenderer& text);

// Keys on the home screen: moves between rows and cards, opens a card, opens
// the keyboard or the update panel, reloads; B leaves the program.
KeyResult handle_home_key(LoopContext& ctx, Button button);

}  // namespace qz
