#pragma once

#include "graphics/text_renderer.h"
#include "input/button.h"
#include "main/app_state.h"
#include "main/loop_context.h"
#include "main/poster_lookup.h"

namespace qz {

// A on the confirm panel does what it asks (deletes the download), B keeps
// it; either returns to the screen the panel was asked from.
KeyResult handle_confirm_key(LoopContext& ctx, Button button);

// The screen the panel was asked from, dimmed, under the panel.
void draw_confirm(const AppState& state, PosterLookup& posters, TextRenderer& text);

}  // namespace qz
