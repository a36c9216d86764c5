#include "graphics/draw.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <list>
#include <vector>

namespace qz {

namespace {

// Coordinates are widened to 64 bits before adding sizes, so that x + w
// cannot overflow whatever the caller passes.
struct Span {
    int64_t begin = 0;  // first index, inclusive
    int64_t end = 0;    // one past the last
    bool empty() const { return begin >= end; }
};

Span clip(int64_t start, int64_t size, uint32_t limit) {
    return {std::max<int64_t>(start, 0), std::min<int64_t>(int64_t(limit), start + size)};
}

void fill_rect_wide(Framebuffer& fb, int64_t x, int64_t y, int64_t w, int64_t h, Color color) {
    const Span rows = clip(y, h, fb.height());
    const Span cols = clip(x, w, fb.width());
    if (rows.empty() || cols.empty()) return;
    const size_t width = fb.width();
    const size_t count = size_t(cols.end - cols.begin);
    for (int64_t py = rows.begin; py < rows.end; ++py) {
        std::fill_n(fb.pixels() + size_t(py) * width + size_t(cols.begin), count, color);
    }
}

// Distance of one coordinate from the inside of a corner: 1..r inside a
// corner band, 0 between the bands. The near band wins when they overlap.
int64_t corner_distance(int64_t p, int64_t start, int64_t size, int64_t r) {
    if (p < start + r) return start + r - p;
    if (p >= start + size - r) return p - (start + size - r) + 1;
    return 0;
}

// The columns of one row of a rounded rectangle that the corner rule keeps,
// within the visible columns. The distance falls towards the middle and rises
// again, so the kept pixels form one run: trim both ends until they qualify.
Span kept_columns(Span visible, int64_t x, int64_t w, int64_t r, int64_t vd) {
    const int64_t budget = r * r - vd * vd;
    if (budget < 0) return {};
    auto kept = [&](int64_t px) {
        const int64_t hd = corner_distance(px, x, w, r);
        return hd * hd <= budget;
    };
    Span run = visible;
    while (!run.empty() && !kept(run.begin))
        ++run.begin;
    while (!run.empty() && !kept(run.end - 1))
        --run.end;
    return run;
}

// Calls row_fn(py, kept columns) for every visible row of a rounded rectangle.
template <typename RowFn>
void for_each_rounded_row(const Framebuffer& fb, int64_t x, int64_t y, int64_t w, int64_t h, int64_t r,
                          RowFn&& row_fn) {
    if (w <= 0 || h <= 0) return;
    const Span rows = clip(y, h, fb.height());
    const Span cols = clip(x, w, fb.width());
    if (rows.empty() || cols.empty()) return;
    for (int64_t py = rows.begin; py < rows.end; ++py) {
        const Span run = kept_columns(cols, x, w, r, corner_distance(py, y, h, r));
        if (!run.empty()) row_fn(py, run);
    }
}

uint32_t channel(Color c, int shift) { return (c >> shift) & 0xffu; }

// floor(v / 255) for every v up to 255 * 255, without a division.
constexpr uint32_t div255(uint32_t v) { return (v + 1 + (v >> 8)) >> 8; }

Color opaque(uint8_t r, uint8_t g, uint8_t b) {
    return 0xff000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// Float steps are kept as separate roundings (no fused multiply-add), so the
// device computes the same alphas and sample positions as a desktop build.
[[gnu::optimize("fp-contract=off")]] uint32_t gradient_alpha(int64_t k, int64_t h, uint8_t top, uint8_t bottom) {
    const float t = float(k) / float(h);
    const float a = float(bottom) * t + float(top) * (1.0f - t);
    return std::min<uint32_t>(uint32_t(a), 255u);
}

struct CoverMapping {
    float inv = 0;
    float cx = 0;
    float cy = 0;
};

[[gnu::optimize("fp-contract=off")]] CoverMapping cover_mapping(uint32_t iw, uint32_t ih, uint32_t w, uint32_t h) {
    const float s = std::max(float(w) / float(iw), float(h) / float(ih));
    CoverMapping m;
    m.inv = 1.0f / s;
    m.cx = std::max((float(iw) - float(w) / s) * 0.5f, 0.0f);
    m.cy = std::max((float(ih) - float(h) / s) * 0.5f, 0.0f);
    return m;
}

[[gnu::optimize("fp-contract=off")]] uint32_t cover_sample(float offset, float inv, int64_t d, uint32_t last) {
    const float pos = offset + inv * float(d);
    return std::min(uint32_t(pos), last);
}

}  // namespace

Color mix(Color dst, Color src, uint8_t alpha) {
    const uint32_t a = alpha;
    const uint32_t na = 255u - a;
    // Red and blue travel together in two 16-bit lanes: each sum is at most
    // 255 * 255, so neither lane carries into the other.
    const uint32_t rb = (src & 0x00ff00ffu) * a + (dst & 0x00ff00ffu) * na;
    const uint32_t g = channel(src, 8) * a + channel(dst, 8) * na;
    // Exact floor of v / 255 in each lane, as in div255.
    const uint32_t rb_div = ((rb + 0x00010001u + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    return 0xff000000u | rb_div | (div255(g) << 8);
}

void set_pixel(Framebuffer& fb, int32_t x, int32_t y, Color color) {
    if (x < 0 || y < 0 || uint32_t(x) >= fb.width() || uint32_t(y) >= fb.height()) return;
    fb.at(uint32_t(x), uint32_t(y)) = color;
}

void blend_pixel(Framebuffer& fb, int32_t x, int32_t y, Color color, uint8_t alpha) {
    if (x < 0 || y < 0 || uint32_t(x) >= fb.width() || uint32_t(y) >= fb.height()) return;
    if (alpha == 0) return;
    Color& px = fb.at(uint32_t(x), uint32_t(y));
    px = alpha == 255 ? color : mix(px, color, alpha);
}

void fill_rect(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, Color color) {
    fill_rect_wide(fb, x, y, w, h, color);
}

void draw_rect(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness, Color color) {
    const int64_t t = thickness;
    fill_rect_wide(fb, x, y, w, t, color);
    fill_rect_wide(fb, x, int64_t(y) + h - t, w, t, color);
    fill_rect_wide(fb, x, y, t, h, color);
    fill_rect_wide(fb, int64_t(x) + w - t, y, t, h, color);
}

void fill_rounded_rect(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, int32_t radius, Color color) {
    const size_t width = fb.width();
    Color* pixels = fb.pixels();
    for_each_rounded_row(fb, x, y, w, h, radius, [&](int64_t py, Span run) {
        std::fill_n(pixels + size_t(py) * width + size_t(run.begin), size_t(run.end - run.begin), color);
    });
}

void blend_rounded_rect(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, int32_t radius, Color color) {
    // Mixed for every alpha, 0 and 255 included: the result is always opaque.
    const auto alpha = uint8_t(color >> 24);
    const size_t width = fb.width();
    Color* pixels = fb.pixels();
    for_each_rounded_row(fb, x, y, w, h, radius, [&](int64_t py, Span run) {
        Color* row = pixels + size_t(py) * width;
        for (int64_t px = run.begin; px < run.end; ++px)
            row[px] = mix(row[px], color, alpha);
    });
}

void fill_vertical_gradient(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, Color color, uint8_t alpha_top,
                            uint8_t alpha_bottom) {
    if (h <= 0) return;
    const Span rows = clip(y, h, fb.height());
    const Span cols = clip(x, w, fb.width());
    if (rows.empty() || cols.empty()) return;
    const size_t width = fb.width();
    for (int64_t py = rows.begin; py < rows.end; ++py) {
        const uint32_t a = gradient_alpha(py - y, h, alpha_top, alpha_bottom);
        if (a == 0) continue;
        Color* row = fb.pixels() + size_t(py) * width;
        if (a == 255) {
            std::fill_n(row + cols.begin, size_t(cols.end - cols.begin), color);
            continue;
        }
        for (int64_t px = cols.begin; px < cols.end; ++px)
            row[px] = mix(row[px], color, uint8_t(a));
    }
}

namespace {

bool valid_bitmap(const RgbaBitmap& image) {
    // A bitmap shorter than its stated size is malformed: drawing it would
    // read past its pixels.
    return image.width != 0 && image.height != 0 && image.pixels.size() / 4 / image.width >= image.height;
}

constexpr int64_t COVER_RADIUS = 8;

// One image pixel as drawn over dst.
inline void put_sample(Color& dst, const uint8_t* s) {
    const uint8_t a = s[3];
    if (a == 0) return;
    const Color c = opaque(s[0], s[1], s[2]);
    dst = a == 255 ? c : mix(dst, c, a);
}

}  // namespace

void draw_image_cover(Framebuffer& fb, const RgbaBitmap& image, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    if (!valid_bitmap(image)) return;
    const uint32_t iw = image.width, ih = image.height;
    const Span cols = clip(x, w, fb.width());
    const Span rows = clip(y, h, fb.height());
    if (cols.empty() || rows.empty()) return;
    const CoverMapping m = cover_mapping(iw, ih, w, h);
    // Source columns are the same on every row: work them out once. The
    // buffer is kept between calls, so a frame does not allocate.
    static thread_local std::vector<uint32_t> source_cols;
    source_cols.resize(size_t(cols.end - cols.begin));
    for (int64_t px = cols.begin; px < cols.end; ++px) {
        source_cols[size_t(px - cols.begin)] = cover_sample(m.cx, m.inv, px - x, iw - 1);
    }
    const size_t width = fb.width();
    const uint8_t* src = image.pixels.data();
    for_each_rounded_row(fb, x, y, w, h, COVER_RADIUS, [&](int64_t py, Span run) {
        const uint8_t* src_row = src + size_t(cover_sample(m.cy, m.inv, py - y, ih - 1)) * iw * 4;
        Color* row = fb.pixels() + size_t(py) * width;
        for (int64_t px = run.begin; px < run.end; ++px) {
            put_sample(row[px], src_row + size_t(source_cols[size_t(px - cols.begin)]) * 4);
        }
    });
}

CoverImage make_cover(const RgbaBitmap& image, uint32_t w, uint32_t h, std::optional<CoverShade> shade) {
    CoverImage cover;
    if (!valid_bitmap(image) || w == 0 || h == 0) return cover;
    const uint32_t iw = image.width, ih = image.height;
    const CoverMapping m = cover_mapping(iw, ih, w, h);
    std::vector<uint32_t> source_cols(w);
    for (uint32_t i = 0; i < w; ++i)
        source_cols[i] = cover_sample(m.cx, m.inv, i, iw - 1);
    cover.width = w;
    cover.height = h;
    cover.pixels.resize(size_t(w) * h);
    for (uint32_t j = 0; j < h; ++j) {
        const uint8_t* src_row = image.pixels.data() + size_t(cover_sample(m.cy, m.inv, j, ih - 1)) * iw * 4;
        Color* out = cover.pixels.data() + size_t(j) * w;
        for (uint32_t i = 0; i < w; ++i) {
            const uint8_t* s = src_row + size_t(source_cols[i]) * 4;
            out[i] = (Color(s[3]) << 24) | (opaque(s[0], s[1], s[2]) & 0x00ffffffu);
            cover.opaque = cover.opaque && s[3] == 255;
        }
    }
    if (shade && cover.opaque && shade->h > 0 && uint64_t(shade->y) + shade->h <= h) {
        for (uint32_t k = 0; k < shade->h; ++k) {
            const uint32_t a = gradient_alpha(k, shade->h, shade->alpha_top, shade->alpha_bottom);
            if (a == 0) continue;
            Color* row = cover.pixels.data() + size_t(shade->y + k) * w;
            for (uint32_t i = 0; i < w; ++i)
                row[i] = a == 255 ? shade->color : mix(row[i], shade->color, uint8_t(a));
        }
        cover.shade = shade;
    }
    return cover;
}

namespace {

// The part of the image in one row: copied when opaque, else mixed.
void draw_cover_run(const CoverImage& cover, const Color* src, Color* dst, size_t count) {
    if (cover.opaque) {
        std::memcpy(dst, src, count * sizeof(Color));
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const Color c = src[i];
        const uint8_t a = uint8_t(c >> 24);
        if (a == 0) continue;
        dst[i] = a == 255 ? c : mix(dst[i], c | 0xff000000u, a);
    }
}

// A baked shade still falls on the pixels of its rows that the rounded
// corners leave out.
void shade_outside_run(const CoverShade& shade, int64_t k, Color* row, Span cols, Span run) {
    const uint32_t a = gradient_alpha(k, shade.h, shade.alpha_top, shade.alpha_bottom);
    if (a == 0) return;
    auto put = [&](int64_t from, int64_t to) {
        for (int64_t px = from; px < to; ++px)
            row[px] = a == 255 ? shade.color : mix(row[px], shade.color, uint8_t(a));
    };
    if (run.empty()) {
        put(cols.begin, cols.end);
        return;
    }
    put(cols.begin, run.begin);
    put(run.end, cols.end);
}

// Calls row_fn(py, row, visible columns, kept columns) for every visible
// row of a rounded rectangle, also where the corners keep no column.
template <typename RowFn>
void for_each_shape_row(Framebuffer& fb, int64_t x, int64_t y, int64_t w, int64_t h, int64_t r, RowFn&& row_fn) {
    if (w <= 0 || h <= 0) return;
    const Span rows = clip(y, h, fb.height());
    const Span cols = clip(x, w, fb.width());
    if (rows.empty() || cols.empty()) return;
    for (int64_t py = rows.begin; py < rows.end; ++py) {
        row_fn(py, fb.pixels() + size_t(py) * fb.width(), cols,
               kept_columns(cols, x, w, r, corner_distance(py, y, h, r)));
    }
}

}  // namespace

void draw_cover(Framebuffer& fb, const CoverImage& cover, int32_t x, int32_t y) {
    const int64_t w = cover.width, h = cover.height;
    for_each_shape_row(fb, x, y, w, h, COVER_RADIUS, [&](int64_t py, Color* row, Span cols, Span run) {
        if (!run.empty()) {
            const Color* src = cover.pixels.data() + size_t(py - y) * size_t(w) + size_t(run.begin - x);
            draw_cover_run(cover, src, row + run.begin, size_t(run.end - run.begin));
        }
        if (cover.shade) {
            const int64_t k = py - y - int64_t(cover.shade->y);
            if (k >= 0 && k < int64_t(cover.shade->h)) shade_outside_run(*cover.shade, k, row, cols, run);
        }
    });
}

void fill_shaded_rounded_rect(Framebuffer& fb, int32_t x, int32_t y, int32_t w, int32_t h, int32_t radius, Color color,
                              const CoverShade& shade) {
    if (w <= 0 || h <= 0 || shade.h == 0 || uint64_t(shade.y) + shade.h > uint64_t(h)) {
        fill_rounded_rect(fb, x, y, w, h, radius, color);
        fill_vertical_gradient(fb, x, int32_t(int64_t(y) + shade.y), w, int32_t(shade.h), shade.color, shade.alpha_top,
                               shade.alpha_bottom);
        return;
    }
    for_each_shape_row(fb, x, y, w, h, radius, [&](int64_t py, Color* row, Span cols, Span run) {
        const int64_t k = py - y - int64_t(shade.y);
        const bool shaded = k >= 0 && k < int64_t(shade.h);
        Color inside = color;
        if (shaded) {
            const uint32_t a = gradient_alpha(k, shade.h, shade.alpha_top, shade.alpha_bottom);
            if (a == 255) inside = shade.color;
            if (a > 0 && a < 255) inside = mix(color, shade.color, uint8_t(a));
        }
        if (!run.empty()) std::fill_n(row + run.begin, size_t(run.end - run.begin), inside);
        if (shaded) shade_outside_run(shade, k, row, cols, run);
    });
}

namespace {

// Covers by source image and size, most recently used first. The weak
// reference keeps the image's control block, so a new image can never be
// taken for a freed one at the same address.
struct CoverEntry {
    std::weak_ptr<const RgbaBitmap> source;
    uint32_t w = 0, h = 0;
    std::optional<CoverShade> shade;
    std::shared_ptr<const CoverImage> cover;
};

// Enough for every poster of a home screen (about 25) and a detail poster.
constexpr size_t COVER_CACHE_ENTRIES = 40;

bool same_owner(const std::weak_ptr<const RgbaBitmap>& a, const std::shared_ptr<const RgbaBitmap>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::shared_ptr<const CoverImage> cover_of(const std::shared_ptr<const RgbaBitmap>& image, uint32_t w, uint32_t h,
                                           std::optional<CoverShade> shade) {
    static thread_local std::list<CoverEntry> entries;
    if (!image) return nullptr;
    entries.remove_if([](const CoverEntry& e) { return e.source.expired(); });
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->w == w && it->h == h && it->shade == shade && same_owner(it->source, image)) {
            entries.splice(entries.begin(), entries, it);
            return it->cover;
        }
    }
    auto cover = std::make_shared<const CoverImage>(make_cover(*image, w, h, shade));
    entries.push_front(CoverEntry{image, w, h, shade, cover});
    if (entries.size() > COVER_CACHE_ENTRIES) entries.pop_back();
    return cover;
}

}  // namespace qz
