#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "graphics/rgba_bitmap.h"
#include "thumbnail/decode_budget.h"
#include "thumbnail/thumbnail_image.h"

namespace qz {

// One format's decoder output: 8-bit RGBA, possibly already reduced towards
// the thumbnail size, plus the size the file declared.
struct DecodedImage {
    RgbaBitmap bitmap;
    bool has_alpha = false;
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    // The decoder's share of decode_budget(), held until the thumbnail is
    // made from the bitmap.
    DecodeBudget::Reservation memory;
};

// Above this many pixels a PNG is reduced row by row while it is read rather
// than decoded whole (interlaced files excepted: their rows arrive in seven
// passes), so that a small file declaring a huge image cannot take a full
// frame's memory.
inline constexpr uint64_t LARGE_DECODE_PIXELS = 4'000'000;

using DecodeResult = std::variant<DecodedImage, DecodeError>;

// Each decoder checks the declared size against image_size_allowed() and
// reserves its working memory from decode_budget() before allocating pixels.
// With scaled set, JPEG decodes at 1/2, 1/4 or 1/8, WebP straight at the
// target size and a large PNG by whole-block averages, never below
// thumbnail_size() of the source.
DecodeResult decode_png(std::string_view data, bool scaled);
DecodeResult decode_jpeg(std::string_view data, bool scaled);
DecodeResult decode_webp(std::string_view data, bool scaled);

}  // namespace qz
