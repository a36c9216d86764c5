#pragma once

#include <chrono>
#include <string>

#include "graphics/text_renderer.h"
#include "main/app_state.h"

namespace qz {

inline constexpr const char* DETAIL_FAILED_TEXT = "Không tải được thông tin phim";

// Shows text over the screens for NOTICE_DURATION from now, replacing any
// notice shown before.
void post_notice(AppState& state, std::string text, bool error, std::chrono::steady_clock::time_point now);

// A short message in a box above the bottom bar, over whatever the screen
// drew: one line, shortened to the screen's width.
void draw_screen_notice(const ScreenNotice& notice, TextRenderer& text);

}  // namespace qz
