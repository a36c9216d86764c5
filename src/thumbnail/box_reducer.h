#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "graphics/rgba_bitmap.h"

namespace qz {

// Shrinks an RGBA image by a whole factor while its rows arrive one by one:
// each factor x factor block becomes its average (alpha-weighted, so fully
// transparent pixels lend no colour). Blocks at the right and bottom edges
// may be smaller. Holds one row of sums besides the output.
class BoxReducer {
public:
    BoxReducer(uint32_t width, uint32_t height, uint32_t factor, bool has_alpha);

    // The next source row, width RGBA pixels, top row first.
    void add_row(const uint8_t* rgba);
    // The reduced image, ceil(width / factor) x ceil(height / factor), once
    // every row was added.
    RgbaBitmap take() { return std::move(out_); }

    // The largest factor whose output still covers target_width x
    // target_height (at least 1).
    static uint32_t factor_for(uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height);

private:
    void emit_row();

    uint32_t width_;
    uint32_t height_;
    uint32_t factor_;
    bool has_alpha_;
    uint32_t rows_in_block_ = 0;
    uint32_t out_row_ = 0;
    std::vector<uint64_t> sums_;  // per output pixel: r, g, b (alpha-weighted when has_alpha), a
    RgbaBitmap out_;
};

}  // namespace qz
