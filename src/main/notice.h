#pragma once

#include <chrono>
#include <string>

#include "graphics/text_renderer.h"
#include "main/app_state.h"

namespace qz {

// How long a notice stays on its screen.
inline constexpr auto NOTICE_DURATION = std::chrono::seconds(3);

inline constexpr const char* DETAIL_FAILED_TEXT = "Không tải được thông tin phim";

// Shows text over screen for NOTICE_DURATION from the next pass on,
// replacing any notice shown before.
void post_notice(AppState& state, Screen screen, std::string text, bool error);

// Starts a new notice's time at now and ends it once its time is up; true
// when the screen changed (a notice ended).
bool age_notice(AppState& state, std::chrono::steady_clock::time_point now);

// Draws the notice when it belongs to screen: a box centred above the
// footer whose top is footer_top.
void draw_notice(const AppState& state, Screen screen, TextRenderer& text, int32_t footer_top);

}  // namespace qz
