#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "graphics/color.h"
#include "graphics/framebuffer.h"
#include "graphics/rgba_bitmap.h"

namespace qz {

// Pixel operations on the back buffer. All clip against the buffer, so any
// coordinates may be passed. Mixing is integer-only: floor((c*a + d*(255-a))/255).

void set_pixel(Framebuffer& fb, int32_t x, int32_t y, Color color);
void blend_pixel(Framebuffer& fb, int32_t x, int32_t y, Color color, uint8_t alpha);
void fill_rect(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, Color color);
void draw_rect(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness, Color color);
void fill_rounded_rect(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, int32_t radius, Color color);
void blend_rounded_rect(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, int32_t radius, Color color);
void fill_vertical_gradient(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, Color color, uint8_t alpha_top,
                            uint8_t alpha_bottom);
void draw_image_cover(Framebuffer& fb, const RgbaBitmap& image, int32_t x, int32_t y, uint32_t w, uint32_t h);

// An image already sampled to the w x h rectangle that draw_image_cover would
// fill: pixel (i, j) is the image pixel draw_image_cover shows at (x + i,
// y + j), as 0xAARRGGBB. Drawing it gives the same pixels without sampling.
//
// A shade is fill_vertical_gradient of the rows y to y + h - 1 of the cover's
// rectangle, drawn after the image. Over an opaque image its result depends
// on the image alone, so it is mixed into the cover once ("baked").
struct CoverShade {
    Color color = 0;
    uint32_t y = 0;
    uint32_t h = 0;
    uint8_t alpha_top = 0;
    uint8_t alpha_bottom = 0;
    bool operator==(const CoverShade&) const = default;
};

struct CoverImage {
    uint32_t width = 0;
    uint32_t height = 0;
    bool opaque = true;               // every alpha is 255
    std::optional<CoverShade> shade;  // baked in; never for a translucent image
    std::vector<Color> pixels;
};

CoverImage make_cover(const RgbaBitmap& image, uint32_t w, uint32_t h, std::optional<CoverShade> shade = {});
// Same result as draw_image_cover of the image it was made from at x, y,
// followed by the baked shade, if any.
void draw_cover(Framebuffer& fb, const CoverImage& cover, int32_t x, int32_t y);

// fill_rounded_rect of a w x h rectangle followed by the shade's gradient
// over its rows, with the mixes inside the rounded shape done once a row.
void fill_shaded_rounded_rect(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, int32_t radius, Color color,
                              const CoverShade& shade);

// The cover of a shared image at one size, made once and kept while the image
// lives and is among the most recently drawn (main thread only; a few MB).
// The shade is baked in when the image is opaque: check cover->shade.
std::shared_ptr<const CoverImage> cover_of(const std::shared_ptr<const RgbaBitmap>& image, uint32_t w, uint32_t h,
                                           std::optional<CoverShade> shade = {});

// The mixing rule on one pixel value (result alpha 0xff).
Color mix(Color dst, Color src, uint8_t alpha);

}  // namespace qz
