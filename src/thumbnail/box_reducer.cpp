/*
 * Averages an image down by a whole factor as its rows stream in: add_row adds each pixel into the
 * sums of its output column, and once a block of factor rows (or the last, shorter one) is in,
 * emit_row writes that output row and clears the sums.
 */
#include "thumbnail/box_reducer.h"

#include <algorithm>

namespace qz {

BoxReducer::BoxReducer(uint32_t width, uint32_t height, uint32_t factor, bool has_alpha)
    : width_(width), height_(height), factor_(std::max(factor, 1u)), has_alpha_(has_alpha) {
    // Rounded up so edge pixels form smaller blocks: width 10 with factor 4 gives 3 columns.
    out_.width = (width_ + factor_ - 1) / factor_;
    out_.height = (height_ + factor_ - 1) / factor_;
    out_.pixels.resize(static_cast<size_t>(out_.width) * out_.height * 4);
    sums_.assign(static_cast<size_t>(out_.width) * 4, 0);
}

uint32_t BoxReducer::factor_for(uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height) {
    // 1920 x 1080 to 320 x 180 gives min(6, 6) = 6; 1000 x 500 to 300 x 300 gives min(3, 1) = 1.
    const uint32_t factor = std::min(width / std::max(target_width, 1u), height / std::max(target_height, 1u));
    return std::max(factor, 1u);
}

void BoxReducer::add_row(const uint8_t* rgba) {
    for (uint32_t x = 0; x < width_; ++x) {
        const uint8_t* p = rgba + static_cast<size_t>(x) * 4;
        uint64_t* s = &sums_[static_cast<size_t>(x / factor_) * 4];
        const uint64_t weight = has_alpha_ ? p[3] : 1;
        s[0] += p[0] * weight;
        s[1] += p[1] * weight;
        s[2] += p[2] * weight;
        s[3] += p[3];
    }
    ++rows_in_block_;
    // The second test ends a short bottom block: height 10 with factor 4 emits after rows 4, 8 and
    // 10.
    if (rows_in_block_ == factor_ || out_row_ * factor_ + rows_in_block_ == height_) emit_row();
}

void BoxReducer::emit_row() {
    if (out_row_ >= out_.height) return;
    uint8_t* row = out_.pixels.data() + static_cast<size_t>(out_row_) * out_.width * 4;
    for (uint32_t ox = 0; ox < out_.width; ++ox) {
        // Pixels in this block; at the right edge fewer columns, e.g. width 10, factor 4, ox 2
        // gives 2.
        const uint64_t count = uint64_t{std::min(factor_, width_ - ox * factor_)} * rows_in_block_;
        uint64_t* s = &sums_[static_cast<size_t>(ox) * 4];
        // With alpha, colour is divided by the summed alpha; a block whose alpha sums to 0 comes
        // out black.
        const uint64_t weight = has_alpha_ ? s[3] : count;
        for (int c = 0; c < 3; ++c)
            row[ox * 4 + c] = weight ? static_cast<uint8_t>((s[c] + weight / 2) / weight) : 0;
        row[ox * 4 + 3] = static_cast<uint8_t>((s[3] + count / 2) / count);
        std::fill_n(s, 4, 0);
    }
    rows_in_block_ = 0;
    ++out_row_;
}

}  // namespace qz
