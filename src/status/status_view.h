#pragma once

#include <cstdint>

#include "graphics/text_renderer.h"
#include "status/status_reading.h"

namespace qz {

// The status items as the bars draw them. The icons (Wi-Fi while connected,
// the charging mark while charging, the battery with its percentage) form
// one group; the clock is its own item, so a bar can put it elsewhere. An
// item without its reading is not drawn and takes no room.

// Vertical centre of the items on the shell's top bars.
inline constexpr int32_t STATUS_BAR_CENTRE_Y = 25;
inline constexpr float STATUS_CLOCK_SIZE = 15.0f;

int32_t status_icons_width(TextRenderer& text, const StatusReading& status);
// Draws the icon group so it ends at column right, centred on centre_y.
void draw_status_icons(TextRenderer& text, const StatusReading& status, int32_t right, int32_t centre_y);

int32_t status_clock_width(TextRenderer& text, const StatusReading& status);
// Draws the clock from column x, its digits centred on centre_y.
void draw_status_clock(TextRenderer& text, const StatusReading& status, int32_t x, int32_t centre_y);

// The icon group, then the clock at the right end: the whole status as one
// block ending at column right. Returns its width (0 when nothing shows).
int32_t draw_status_block(TextRenderer& text, const StatusReading& status, int32_t right, int32_t centre_y);
int32_t status_block_width(TextRenderer& text, const StatusReading& status);

// The low-battery banner of the shell screens, just above the footer whose
// top row is footer_top, when the battery is low and not charging.
void draw_low_battery_banner(TextRenderer& text, const StatusReading& status, int32_t footer_top);

}  // namespace qz
