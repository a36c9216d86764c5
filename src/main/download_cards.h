#pragma once

#include <cstdint>
#include <string>

#include "download/download_item.h"
#include "graphics/text_renderer.h"

namespace qz {

// How a downloaded (or downloading) episode looks on the home screen and in
// the detail list.

// The state line of a card: "Chờ tải", "Đang tải 45%", "Đã tải • 1.2 GB",
// or why it failed.
std::string download_card_state(const DownloadItem& item);

// The hero panel's line under the progress bar, with the keys that apply.
std::string download_hero_state(const DownloadItem& item);

// The mark at a detail row's right end: "CHỜ", "45%", "✓", "✗".
std::string download_row_mark(const DownloadItem& item);

// The film panel's line about its one episode's download.
std::string download_film_line(const DownloadItem& item);

// A card's "Tập n" badge, state line and progress bar, over its poster
// (x, top: the card's corner).
void draw_download_card_extras(TextRenderer& text, const DownloadItem& item, int32_t x, int32_t top);

// The hero panel's texts for a focused downloads card (the poster is drawn
// by the home screen).
void draw_download_hero(TextRenderer& text, const DownloadItem& item);

// The film panel's line at (x, y), cut to max_width.
void draw_download_film_line(TextRenderer& text, const DownloadItem& item, int32_t x, int32_t y, int32_t max_width);

// The mark at the right end of a detail row, right-aligned to right, over a
// patch of the row's fill so a long label does not run under it.
void draw_download_row_mark(TextRenderer& text, const DownloadItem& item, int32_t right, int32_t y, Color row_fill);

}  // namespace qz
