/*
 * Draws one playback overlay frame into a framebuffer through a TextRenderer that targets the same
 * framebuffer. draw_playback_overlay clears every pixel to transparent, then paints the header,
 * the optional centre box and the footer, in that order. It returns the rectangles it painted.
 * Text widths reported by the renderer decide truncation, centring and right alignment throughout.
 * Everything outside the returned rectangles stays transparent.
 */
#include "player/overlay.h"

#include <algorithm>
#include <optional>

#include "common/utf8.h"
#include "graphics/draw.h"
#include "player/clock_text.h"
#include "status/status_view.h"

namespace qz {

namespace {

constexpr Color TRANSPARENT = 0x00000000;
constexpr Color BAND = 0xd0120b24;
constexpr Color ACCENT_LINE = 0xffa855f7;
constexpr Color BADGE = 0xff6a38b3;
constexpr Color TEXT = 0xffffffff;
constexpr Color LABEL_TEXT = 0xffc4b5fd;
constexpr Color MESSAGE_BOX = 0xe81a1235;
constexpr Color PAUSE_BOX = 0xee1a1235;
constexpr Color PAUSE_TEXT = 0xfffbbf24;
constexpr Color FOOTER = 0xe8120b24;
constexpr Color TRACK = 0xff2d1f47;
constexpr Color PLAYING_TEXT = 0xff22c55e;

constexpr int32_t MARGIN = 35;  // left edge of the badge, track and time; right margin
constexpr int32_t BOX_HEIGHT = 56;
// Total horizontal padding of a centre box, half on each side of its text.
constexpr int32_t BOX_PADDING = 56;
// A short message still gets a box this wide, with its text centred inside.
constexpr int32_t MESSAGE_MIN_WIDTH = 220;
constexpr float BOX_TEXT_SIZE = 22;
constexpr int32_t HEADER_HEIGHT = 75;
constexpr int32_t FOOTER_HEIGHT = 105;

constexpr int32_t TITLE_X = 155;
constexpr float TITLE_SIZE = 20;
constexpr int32_t TITLE_STATUS_GAP = 24;  // kept free between the title and the status

// The text, or as many of its first characters as fit max_w with "...".
std::string fitted(TextRenderer& text, const std::string& s, float size, int32_t max_w) {
    if (text.text_width(s, size) <= max_w) return s;
    size_t lo = 0, hi = utf8::length(s);
    while (lo < hi) {
        // Rounding mid up makes lo = mid always progress; with lo = 4 and hi = 5, mid is 5, not 4,
        // so the loop cannot spin.
        const size_t mid = (lo + hi + 1) / 2;
        if (text.text_width(utf8::prefix(s, mid) + "...", size) <= max_w) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    // When even one character plus "..." is too wide, lo stays 0 and "..." alone comes back.
    return utf8::prefix(s, lo) + "...";
}

void draw_header(Framebuffer& fb, TextRenderer& text, const OverlayView& view, int32_t w) {
    fill_rect(fb, 0, 0, w, HEADER_HEIGHT, BAND);
    fill_rect(fb, 0, 0, w, 3, ACCENT_LINE);
    fill_rect(fb, MARGIN, 18, 110, 24, BADGE);
    // x 45 is 10 px inside the badge, which spans x 35 to 145; TITLE_X 155 leaves another 10 px
    // after it.
    text.draw_text("QZ-NUVALTO", 45, 23, TEXT, 13);
    // Width the status block took, 0 when it drew nothing. On a 1024 px screen with a 200 px
    // block, the title gets 1024 - 35 - 200 - 24 - 155 = 610 px.
    const int32_t status_w = draw_status_block(text, view.status, w - MARGIN, OVERLAY_STATUS_CENTRE_Y);
    // The label sits below the status's rows; only the title could reach it.
    const std::string title =
        status_w > 0 ? fitted(text, view.title, TITLE_SIZE, w - MARGIN - status_w - TITLE_STATUS_GAP - TITLE_X)
                     : view.title;
    text.draw_text(title, TITLE_X, 22, TEXT, TITLE_SIZE);
    text.draw_text(view.label, TITLE_X, 48, LABEL_TEXT, 15);
}

// The message box wins over the pause box: a volume change while paused
// shows the volume; the footer still says paused.
std::optional<OverlayRect> draw_centre_box(Framebuffer& fb, TextRenderer& text, const OverlayView& view, int32_t w,
                                           int32_t h) {
    // Centres the box vertically, clamped to 0 on screens shorter than 56 rows; h = 768 gives top
    // 356 and text at 370.
    const int32_t top = std::max((h - BOX_HEIGHT) / 2, 0);
    const int32_t text_y = top + OVERLAY_BOX_TEXT_OFFSET;
    if (view.message) {
        const int32_t tw = text.text_width(*view.message, BOX_TEXT_SIZE);
        // A 100 px message gives 156 px, raised to 220; on a 1024 px screen x0 is (1024 - 220) / 2
        // = 402.
        const int32_t box_w = std::max(tw + BOX_PADDING, MESSAGE_MIN_WIDTH);
        const int32_t x0 = (w - box_w) / 2;
        fill_rect(fb, x0, top, box_w, BOX_HEIGHT, MESSAGE_BOX);
        draw_rect(fb, x0, top, box_w, BOX_HEIGHT, 2, ACCENT_LINE);
        text.draw_text(*view.message, x0 + (box_w - tw) / 2, text_y, TEXT, BOX_TEXT_SIZE);
        return OverlayRect{x0, top, box_w, BOX_HEIGHT};
    }
    if (view.paused) {
        // The pause text starts BOX_PADDING / 2 in, so it is centred without a separate
        // measurement.
        const int32_t box_w = text.text_width(OVERLAY_PAUSE_TEXT, BOX_TEXT_SIZE) + BOX_PADDING;
        const int32_t x0 = (w - box_w) / 2;
        fill_rect(fb, x0, top, box_w, BOX_HEIGHT, PAUSE_BOX);
        draw_rect(fb, x0, top, box_w, BOX_HEIGHT, 2, PAUSE_TEXT);
        text.draw_text(OVERLAY_PAUSE_TEXT, x0 + BOX_PADDING / 2, text_y, PAUSE_TEXT, BOX_TEXT_SIZE);
        return OverlayRect{x0, top, box_w, BOX_HEIGHT};
    }
    return std::nullopt;
}

void draw_progress(Framebuffer& fb, const OverlayView& view, int32_t w, int32_t h) {
    const int32_t track_w = std::max(w - 2 * MARGIN, 0);
    // The track is 8 rows at h - 87 and spans w - 2 * MARGIN columns, for example 954 on a 1024 px
    // screen.
    fill_rect(fb, MARGIN, h - 87, track_w, 8, TRACK);
    // Without a duration, only the empty track shows, with no fill or knob.
    if (view.duration_ms <= 0) return;
    const int32_t filled = overlay_filled_width(view.position_ms, view.duration_ms, track_w);
    fill_rect(fb, MARGIN, h - 87, filled, 8, ACCENT_LINE);
    // The knob is centred on the end of the fill but never leaves the track.
    const int32_t kx = std::max(std::min(filled + MARGIN - 4, w - MARGIN - 8), MARGIN);
    fill_rect(fb, kx, h - 91, 8, 16, TEXT);
}

void draw_footer(Framebuffer& fb, TextRenderer& text, const OverlayView& view, int32_t w, int32_t h) {
    fill_rect(fb, 0, h - FOOTER_HEIGHT, w, FOOTER_HEIGHT, FOOTER);
    draw_progress(fb, view, w, h);
    text.draw_text(overlay_time_text(view.position_ms, view.duration_ms), MARGIN, h - 57, TEXT, 16);
    const char* state = view.paused ? OVERLAY_PAUSED_LABEL : OVERLAY_PLAYING_LABEL;
    const Color state_color = view.paused ? PAUSE_TEXT : PLAYING_TEXT;
    // Right-aligned so the label ends MARGIN px from the right edge.
    text.draw_text(state, w - text.text_width(state, 15) - MARGIN, h - 57, state_color, 15);
    const char* hints = view.aspect_hint ? OVERLAY_HINTS : OVERLAY_HINTS_WITHOUT_ASPECT;
    text.draw_text(hints, (w - text.text_width(hints, 14)) / 2, h - 23, LABEL_TEXT, 14);
}

}  // namespace

std::string overlay_time_text(int64_t position_ms, int64_t duration_ms) {
    // clock_string switches to hours at 3600 s, that is above 3599999 ms.
    return clock_string(position_ms / 1000) + " / " + clock_string(duration_ms / 1000);
}

int32_t overlay_filled_width(int64_t position_ms, int64_t duration_ms, int32_t width_px) {
    // Guards the division and non-positive widths. 30000 of 120000 ms on 954 px gives 238.5,
    // truncated to 238.
    if (duration_ms <= 0 || width_px <= 0) return 0;
    const double fraction = std::clamp(double(position_ms) / double(duration_ms), 0.0, 1.0);
    return int32_t(fraction * width_px);
}

OverlayShapes draw_playback_overlay(Framebuffer& fb, TextRenderer& text, const OverlayView& view) {
    const auto w = int32_t(fb.width());
    const auto h = int32_t(fb.height());
    fb.clear(TRANSPARENT);
    draw_header(fb, text, view, w);
    OverlayShapes shapes;
    shapes.header = OverlayRect{0, 0, w, HEADER_HEIGHT};
    shapes.box = draw_centre_box(fb, text, view, w, h);
    draw_footer(fb, text, view, w, h);
    shapes.footer = OverlayRect{0, h - FOOTER_HEIGHT, w, FOOTER_HEIGHT};
    return shapes;
}

}  // namespace qz
