/*
 * Draws the status items (small vector icons, the battery percentage, the clock) and the
 * low-battery banner. Each icon is filled by fill_shape from an inside test sampled 4 x 4 per
 * pixel. The width functions add up exactly the steps the draw functions take, so the icon group
 * can start at right minus its width and end at right; draw_status_block puts the clock at the
 * right end and the icons CLOCK_GAP to its left.
 */
#include "status/status_view.h"

#include <array>

#include "graphics/draw.h"
#include "graphics/palette.h"

namespace qz {

namespace {

constexpr Color ICON = 0xffcbd5e1;
constexpr Color BANNER_FILL = 0xffb91c1c;

constexpr int32_t WIFI_W = 16, WIFI_H = 12;
constexpr int32_t BOLT_W = 8, BOLT_H = 13;
constexpr int32_t BATTERY_W = 22, BATTERY_H = 12, NUB_W = 2, NUB_H = 6;
constexpr int32_t ITEM_GAP = 8;      // between the Wi-Fi mark and the battery
constexpr int32_t BOLT_GAP = 3;      // between the charging mark and the battery
constexpr int32_t PERCENT_GAP = 4;   // between the battery and its percentage
constexpr int32_t CLOCK_GAP = 12;    // between the icons and the clock
constexpr float PERCENT_SIZE = 12.0f;

// Text whose digits are centred on centre_y: they fill about 0.73 em above
// the baseline, and draw_text takes the top of the em box.
int32_t text_top(int32_t centre_y, float size) { return centre_y - int32_t(size * 0.635f + 0.5f); }

// Mixes color into the w x h box by the share of 4 x 4 sample points that
// inside(x, y) takes, for small shapes with smooth edges.
template <class Inside>
void fill_shape(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, Color color, Inside inside) {
    for (int32_t py = 0; py < h; ++py) {
        for (int32_t px = 0; px < w; ++px) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) hits += inside(px + (sx + 0.5f) / 4, py + (sy + 0.5f) / 4) ? 1 : 0;
            }
            // Coverage maps 0..16 hits to 0..255: 16 gives 255, 8 gives 127; a pixel with no hit
            // is left untouched.
            if (hits > 0) blend_pixel(fb, x + px, y + py, color, uint8_t(hits * 255 / 16));
        }
    }
}

// A dot and two arcs in a quarter circle opening upwards.
void draw_wifi(Framebuffer& fb, int32_t x, int32_t top) {
    fill_shape(fb, x, top, WIFI_W, WIFI_H, ICON, [](float fx, float fy) {
        // dx is measured from the horizontal centre and dy upwards from half a pixel above the
        // bottom, so the dot and both arcs share one centre.
        const float dx = fx - WIFI_W / 2.0f, dy = WIFI_H - 0.5f - fy;
        const float r2 = dx * dx + dy * dy;
        if (r2 <= 2.2f * 2.2f) return true;
        // Outside the dot, only points in the upward wedge where |dx| <= dy can lie on an arc.
        if (dy <= 0 || (dx < 0 ? -dx : dx) > dy) return false;
        // Two rings, radius 4.4 to 6.5 and 8.7 to 11.0, cut to that wedge.
        return (r2 >= 4.4f * 4.4f && r2 <= 6.5f * 6.5f) || (r2 >= 8.7f * 8.7f && r2 <= 11.0f * 11.0f);
    });
}

// A lightning bolt.
void draw_bolt(Framebuffer& fb, int32_t x, int32_t top) {
    static constexpr std::array<float, 14> P = {5.0f, 0.0f, 7.8f, 0.0f, 5.2f, 5.0f, 7.8f,
                                                5.0f, 2.6f, 13.0f, 4.2f, 7.2f, 1.0f, 7.2f};
    fill_shape(fb, x, top, BOLT_W, BOLT_H, HIGHLIGHT, [](float fx, float fy) {
        bool in = false;
        // Even-odd crossing test: each edge from vertex j to vertex i that the row at fy crosses
        // to the right of fx flips in; j starts at the last vertex to close the outline.
        for (size_t i = 0, j = P.size() - 2; i < P.size(); j = i, i += 2) {
            const float xi = P[i], yi = P[i + 1], xj = P[j], yj = P[j + 1];
            if ((yi > fy) != (yj > fy) && fx < (xj - xi) * (fy - yi) / (yj - yi) + xi) in = !in;
        }
        return in;
    });
}

Color level_color(int percent) {
    // 10 or below takes the error colour, 11 to 20 the highlight, above that the good colour.
    if (percent <= LOW_BATTERY_PERCENT) return ERROR_TEXT;
    if (percent <= 20) return HIGHLIGHT;
    return GOOD_TEXT;
}

// The body with its terminal, filled from the left by the level.
void draw_battery(Framebuffer& fb, int32_t x, int32_t top, int percent) {
    draw_rect(fb, x, top, BATTERY_W, BATTERY_H, 1, ICON);
    fill_rect(fb, x + BATTERY_W, top + (BATTERY_H - NUB_H) / 2, NUB_W, NUB_H, ICON);
    // One pixel of border and one of space on each side leave 18 columns for the level.
    constexpr int32_t inner_w = BATTERY_W - 4;
    // Rounded to the nearest column: 50% gives (900 + 50) / 100 = 9, 100% gives 18.
    int32_t filled = (percent * inner_w + 50) / 100;
    // A non-zero level always shows: 2% rounds to 0 and is drawn as 1 column.
    if (percent > 0 && filled == 0) filled = 1;
    fill_rect(fb, x + 2, top + 2, filled, BATTERY_H - 4, level_color(percent));
}

std::string percent_text(int percent) { return std::to_string(percent) + "%"; }

}  // namespace

int32_t status_icons_width(TextRenderer& text, const StatusReading& status) {
    int32_t w = 0;
    if (status.wifi_connected) w += WIFI_W;
    // A gap is added only when an item already stands to the left.
    if (status.charging) w += (w > 0 ? ITEM_GAP : 0) + BOLT_W;
    if (status.battery_percent) {
        // After the bolt the battery sits BOLT_GAP away, after the Wi-Fi mark ITEM_GAP away,
        // matching the x steps in draw_status_icons.
        w += (w > 0 ? (status.charging ? BOLT_GAP : ITEM_GAP) : 0) + BATTERY_W + NUB_W + PERCENT_GAP;
        w += text.text_width(percent_text(*status.battery_percent), PERCENT_SIZE);
    }
    return w;
}

void draw_status_icons(TextRenderer& text, const StatusReading& status, int32_t right, int32_t centre_y) {
    Framebuffer& fb = text.framebuffer();
    // Starting at right minus the group's width makes the last item drawn end at right.
    int32_t x = right - status_icons_width(text, status);
    if (status.wifi_connected) {
        draw_wifi(fb, x, centre_y - WIFI_H / 2);
        x += WIFI_W + ITEM_GAP;
    }
    if (status.charging) {
        draw_bolt(fb, x, centre_y - BOLT_H / 2);
        x += BOLT_W + BOLT_GAP;
    }
    if (status.battery_percent) {
        draw_battery(fb, x, centre_y - BATTERY_H / 2, *status.battery_percent);
        x += BATTERY_W + NUB_W + PERCENT_GAP;
        text.draw_text(percent_text(*status.battery_percent), x, text_top(centre_y, PERCENT_SIZE), WHITE,
                       PERCENT_SIZE);
    }
}

int32_t status_clock_width(TextRenderer& text, const StatusReading& status) {
    return status.clock.empty() ? 0 : text.text_width(status.clock, STATUS_CLOCK_SIZE);
}

void draw_status_clock(TextRenderer& text, const StatusReading& status, int32_t x, int32_t centre_y) {
    if (status.clock.empty()) return;
    text.draw_text(status.clock, x, text_top(centre_y, STATUS_CLOCK_SIZE), WHITE, STATUS_CLOCK_SIZE);
}

int32_t status_block_width(TextRenderer& text, const StatusReading& status) {
    const int32_t icons = status_icons_width(text, status), clock = status_clock_width(text, status);
    return icons + clock + (icons > 0 && clock > 0 ? CLOCK_GAP : 0);
}

int32_t draw_status_block(TextRenderer& text, const StatusReading& status, int32_t right, int32_t centre_y) {
    const int32_t clock = status_clock_width(text, status);
    draw_status_clock(text, status, right - clock, centre_y);
    // The icons end CLOCK_GAP before the clock's first column, or at right when there is no clock.
    draw_status_icons(text, status, right - clock - (clock > 0 ? CLOCK_GAP : 0), centre_y);
    return status_block_width(text, status);
}

void draw_low_battery_banner(TextRenderer& text, const StatusReading& status, int32_t footer_top) {
    const std::optional<int> level = low_battery_level(status);
    if (!level) return;
    Framebuffer& fb = text.framebuffer();
    const std::string message = low_battery_text(*level);
    constexpr float size = 14.0f;
    // 16 px of padding on each side of the text; a height of 30 with radius 15 gives fully round
    // ends.
    const int32_t w = text.text_width(message, size) + 32, h = 30;
    // Centred across the framebuffer, with its bottom 8 px above the footer.
    const int32_t x = (int32_t(fb.width()) - w) / 2, y = footer_top - 8 - h;
    fill_rounded_rect(fb, x, y, w, h, h / 2, BANNER_FILL);
    text.draw_text(message, x + 16, y + 6, WHITE, size);
}

}  // namespace qz
