#pragma once

#include "graphics/text_renderer.h"
#include "main/app_state.h"

namespace qz {

// A short message in a box above the bottom bar, over whatever the screen
// drew: one line, shortened to the screen's width.
void draw_screen_notice(const ScreenNotice& notice, TextRenderer& text);

}  // namespace qz
