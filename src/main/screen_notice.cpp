/*
 * Holds one timed message in the app state and paints it. post_notice overwrites state.notice with
 * the text, an expiry NOTICE_DURATION after now, and the error flag. draw_screen_notice renders
 * the notice it is given as a centred, framed one-line box resting above the footer bar.
 */
#include "main/screen_notice.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "graphics/draw.h"
#include "graphics/palette.h"

namespace qz {

namespace {

constexpr float NOTICE_TEXT_SIZE = 15.0f;
constexpr int32_t NOTICE_HEIGHT = 48;
constexpr int32_t NOTICE_PADDING = 24;
constexpr int32_t BOTTOM_BAR = 44;  // the screens' footer bar
constexpr int32_t ABOVE_BAR = 16;

}  // namespace

void post_notice(AppState& state, std::string text, bool error, std::chrono::steady_clock::time_point now) {
    state.notice = ScreenNotice{std::move(text), now + NOTICE_DURATION, error};
}

void draw_screen_notice(const ScreenNotice& notice, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    const auto w = static_cast<int32_t>(fb.width());
    const auto h = static_cast<int32_t>(fb.height());
    // A text too wide for the screen is shortened; the box keeps a margin.
    const int32_t room = w - 4 * NOTICE_PADDING;
    const std::string shown = text.fit_text(notice.text, room, NOTICE_TEXT_SIZE);
    // The box is the shortened text plus 24 px on each side; text that fits room keeps the box at
    // most w - 48 wide, so on a 1280-wide screen at most 1232.
    const int32_t box_w = text.text_width(shown, NOTICE_TEXT_SIZE) + 2 * NOTICE_PADDING;
    const int32_t x0 = (w - box_w) / 2;
    // The box sits 16 px above the 44-px bar: on a 720-high screen y0 = 720 - 44 - 16 - 48 = 612.
    const int32_t y0 = h - BOTTOM_BAR - ABOVE_BAR - NOTICE_HEIGHT;
    fill_rounded_rect(fb, x0, y0, box_w, NOTICE_HEIGHT, 10, notice.error ? ERROR_TEXT : ACCENT);
    // The panel fill is drawn over the coloured box, inset by 2, so the accent or error colour
    // shows only as a 2-px rim.
    fill_rounded_rect(fb, x0 + 2, y0 + 2, box_w - 4, NOTICE_HEIGHT - 4, 8, PANEL_FILL);
    text.draw_text_fitted(shown, x0 + NOTICE_PADDING, y0 + 15, WHITE, NOTICE_TEXT_SIZE, room);
}

}  // namespace qz
