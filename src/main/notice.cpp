/*
 * Keeps one notice in AppState, bound to a screen. post_notice stores it with no end time,
 * replacing any earlier notice. age_notice gives it NOTICE_DURATION at the first pass after
 * posting and removes it once that time is up. draw_notice paints it centred above the footer, but
 * only on its own screen.
 */
#include "main/notice.h"

#include <algorithm>

#include "graphics/draw.h"
#include "graphics/palette.h"

namespace qz {

namespace {

constexpr int32_t BOX_H = 38;
constexpr int32_t GAP_ABOVE_FOOTER = 14;
constexpr int32_t PAD_X = 22;
constexpr float SIZE = 14.0f;

}  // namespace

void post_notice(AppState& state, Screen screen, std::string text, bool error) {
    state.notice = Notice{std::move(text), screen, error, std::nullopt};
}

bool age_notice(AppState& state, std::chrono::steady_clock::time_point now) {
    if (!state.notice) return false;
    // Starting the time here makes the duration count from the first pass after posting.
    if (!state.notice->until) {
        state.notice->until = now + NOTICE_DURATION;
        return false;
    }
    if (now < *state.notice->until) return false;
    state.notice.reset();
    return true;
}

void draw_notice(const AppState& state, Screen screen, TextRenderer& text, int32_t footer_top) {
    if (!state.notice || state.notice->screen != screen) return;
    const Notice& notice = *state.notice;
    Framebuffer& fb = text.framebuffer();
    const auto w = static_cast<int32_t>(fb.width());
    // Example: a 640-pixel-wide screen leaves 640 - 80 - 44 = 516 pixels for the text.
    const int32_t room = w - 80 - 2 * PAD_X;
    const std::string shown = text.fit_text(notice.text, room, SIZE);
    const int32_t box_w = text.text_width(shown, SIZE) + 2 * PAD_X;
    const int32_t x = (w - box_w) / 2;
    const int32_t y = footer_top - GAP_ABOVE_FOOTER - BOX_H;
    // A 2-pixel rounded border: the border colour, then the fill inside it.
    fill_rounded_rect(fb, x, y, box_w, BOX_H, 10, notice.error ? ERROR_TEXT : ACCENT);
    fill_rounded_rect(fb, x + 2, y + 2, box_w - 4, BOX_H - 4, 8, BAR_FILL);
    text.draw_text_fitted(shown, x + PAD_X, y + 11, notice.error ? ERROR_TEXT : WHITE, SIZE, room);
}

}  // namespace qz
