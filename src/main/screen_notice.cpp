#include "main/screen_notice.h"

#include <algorithm>
#include <cstdint>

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

void draw_screen_notice(const ScreenNotice& notice, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    const auto w = static_cast<int32_t>(fb.width());
    const auto h = static_cast<int32_t>(fb.height());
    const int32_t text_w = text.text_width(notice.text, NOTICE_TEXT_SIZE);
    const int32_t box_w = std::min(text_w + 2 * NOTICE_PADDING, w - 2 * NOTICE_PADDING);
    const int32_t x0 = (w - box_w) / 2;
    const int32_t y0 = h - BOTTOM_BAR - ABOVE_BAR - NOTICE_HEIGHT;
    fill_rounded_rect(fb, x0, y0, box_w, NOTICE_HEIGHT, 10, ERROR_TEXT);
    fill_rounded_rect(fb, x0 + 2, y0 + 2, box_w - 4, NOTICE_HEIGHT - 4, 8, PANEL_FILL);
    text.draw_text(notice.text, std::max(x0 + NOTICE_PADDING, (w - text_w) / 2), y0 + 15, WHITE, NOTICE_TEXT_SIZE);
}

}  // namespace qz
