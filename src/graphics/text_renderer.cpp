/*
 * Draws and measures lines of text in a Framebuffer. draw_line walks the UTF-8 characters, fetches
 * each glyph from the Font at the given size, and has draw_glyph blend its coverage into the
 * pixels inside a Bounds, moving a 64-bit pen by each glyph's truncated advance. measure adds up
 * the same advances, so measured widths match what is drawn. fit_text and fit_text_end use those
 * widths to shorten a line with "...", and wrap fills lines greedily, one word at a time, and
 * draws them LINE_STEP rows apart.
 */
#include "graphics/text_renderer.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "graphics/font_cache.h"

namespace qz {

namespace {

constexpr Color WRAPPED_COLOR = 0xff94a3b8;
constexpr int64_t LINE_STEP = 22;

// Mixes color into the pixel with coverage a (1..254): floor division per
// channel, the colour's own alpha ignored, the result opaque.
inline Color blend(Color color, Color pixel, uint32_t a) {
    const uint32_t rest = 255 - a;
    const auto channel = [&](int shift) {
        // `/` binds tighter than `<<`, so each channel is divided before it is shifted back.
        // Example: a 128, colour channel 255, pixel channel 0 gives (255·128 + 0·127) / 255 = 128.
        return ((color >> shift & 0xff) * a + (pixel >> shift & 0xff) * rest) / 255 << shift;
    };
    return 0xff000000u | channel(16) | channel(8) | channel(0);
}

// The pixels a line may paint: the buffer, narrowed by a clip rectangle.
struct Bounds {
    int64_t left;
    int64_t top;
    int64_t right;   // exclusive
    int64_t bottom;  // exclusive
};

Bounds whole(const Framebuffer& fb) { return {0, 0, fb.width(), fb.height()}; }

// The 64-bit sums keep ClipRect::columns from overflowing. Its rows run from INT32_MIN / 2 with
// height INT32_MAX, so after clamping they cover the whole buffer height. An empty or inverted
// clip gives right ≤ left, and draw_glyph then paints nothing.
Bounds within(const Framebuffer& fb, const ClipRect& clip) {
    return {std::max<int64_t>(0, clip.x), std::max<int64_t>(0, clip.y),
            std::min<int64_t>(fb.width(), int64_t(clip.x) + clip.w),
            std::min<int64_t>(fb.height(), int64_t(clip.y) + clip.h)};
}

// Positions are 64-bit so that pens and line tops near the ends of the 32-bit
// range clip instead of wrapping around.
void draw_glyph(Framebuffer& fb, const Glyph& glyph, int64_t pen, int64_t baseline, Color color, const Bounds& b) {
    const GlyphMetrics& m = glyph.metrics;
    const int64_t left = pen + m.left;
    const int64_t top = baseline - m.bottom - m.height;
    const int64_t width = fb.width();
    // c0..c1 and r0..r1 are the glyph's columns and rows that fall inside the bounds. Example: a
    // glyph whose left edge is at −3, with b.left 0, starts at column 3.
    const int64_t c0 = std::max<int64_t>(0, b.left - left);
    const int64_t c1 = std::min<int64_t>(m.width, b.right - left);
    const int64_t r0 = std::max<int64_t>(0, b.top - top);
    const int64_t r1 = std::min<int64_t>(m.height, b.bottom - top);
    // The glyph lies wholly outside the bounds, so there is nothing to paint.
    if (c0 >= c1 || r0 >= r1) return;

    for (int64_t r = r0; r < r1; ++r) {
        // Coverage rows are m.width bytes apart, while the buffer's rows are fb.width() pixels
        // apart.
        const uint8_t* cov = glyph.coverage.data() + r * m.width + c0;
        Color* out = fb.pixels() + (top + r) * width + left + c0;
        for (int64_t n = c1 - c0; n > 0; --n, ++cov, ++out) {
            const uint32_t a = *cov;
            // Zero coverage leaves the pixel alone. Full coverage stores the colour unchanged,
            // alpha byte included, and anything between is blended to an opaque pixel.
            if (a == 0) continue;
            *out = a == 255 ? color : blend(color, *out, a);
        }
    }
}

void draw_line(Framebuffer& fb, Font& font, std::string_view text, int64_t x, int64_t y, Color color, float size,
               const Bounds& bounds) {
    if (text.empty() || !usable_text_size(size)) return;
    // The size is truncated, not rounded: a size of 18.7 puts the baseline at y + 18.
    const int64_t baseline = y + static_cast<int64_t>(size);
    int64_t pen = x;
    size_t pos = 0;
    while (pos < text.size()) {
        const Glyph& glyph = font.glyph(utf8::next(text, pos), size);
        draw_glyph(fb, glyph, pen, baseline, color, bounds);
        pen += static_cast<int64_t>(glyph.metrics.advance);
    }
}

int64_t advance_of(Font& font, char32_t cp, float size) {
    return static_cast<int64_t>(font.glyph(cp, size).metrics.advance);
}

int64_t measure(Font& font, std::string_view text, float size) {
    if (!usable_text_size(size)) return 0;
    int64_t width = 0;
    size_t pos = 0;
    while (pos < text.size()) width += advance_of(font, utf8::next(text, pos), size);
    return width;
}

constexpr std::string_view ELLIPSIS = "...";

// Byte length of the longest start of text whose width stays within room.
size_t fitting_start(Font& font, std::string_view text, int64_t room, float size) {
    // end only moves once a character is known to fit, so it ends just past the last fitting
    // character. It stays 0 when even the first character is too wide.
    int64_t width = 0;
    size_t pos = 0;
    size_t end = 0;
    while (pos < text.size()) {
        width += advance_of(font, utf8::next(text, pos), size);
        if (width > room) break;
        end = pos;
    }
    return end;
}

// Byte offsets where each character of text starts.
std::vector<size_t> character_starts(std::string_view text) {
    std::vector<size_t> starts;
    size_t pos = 0;
    while (pos < text.size()) {
        starts.push_back(pos);
        utf8::next(text, pos);
    }
    return starts;
}

// The next run of non-white-space characters at or after pos; empty at the end.
std::string_view next_word(std::string_view text, size_t& pos) {
    // Each white-space character moves start past itself. When a non-space character is found,
    // start stays at that character's first byte.
    size_t start = pos;
    while (pos < text.size()) {
        start = pos;
        if (!utf8::is_space(utf8::next(text, pos))) break;
        start = pos;
    }
    size_t end = pos;
    while (pos < text.size()) {
        size_t at = pos;
        if (utf8::is_space(utf8::next(text, pos))) {
            // The white space that ends the word is stepped back over, so the next call begins its
            // skip there.
            pos = at;
            break;
        }
        end = pos;
    }
    return text.substr(start, end - start);
}

// Paints the paragraph's lines in the wrapped texts' colour, within bounds.
void wrap(Framebuffer& fb, Font& font, std::string_view text, int64_t x, int64_t y, int32_t max_width,
          uint32_t max_lines, float size, const Bounds& bounds) {
    if (max_lines == 0 || !usable_text_size(size)) return;
    // Advances are truncated per glyph and never kerned, so the width of
    // "line word" is exactly width(line) + width(" ") + width(word).
    const int64_t space_width = measure(font, " ", size);
    std::string line;
    int64_t line_width = 0;
    uint32_t lines_drawn = 0;
    int64_t top = y;
    size_t pos = 0;
    for (std::string_view word = next_word(text, pos); !word.empty(); word = next_word(text, pos)) {
        const int64_t word_width = measure(font, word, size);
        const int64_t candidate = line.empty() ? word_width : line_width + space_width + word_width;
        // A word wider than max_width on an empty line takes the else branch, so it stands alone
        // on its line instead of being split.
        if (candidate > max_width && !line.empty()) {
            draw_line(fb, font, line, x, top, WRAPPED_COLOR, size, bounds);
            // The line just drawn was the last one allowed, so the remaining words are dropped.
            // With max_lines 2, the first break leaves lines_drawn at 1 and the second break
            // returns.
            if (lines_drawn + 1 >= max_lines) return;
            ++lines_drawn;
            line.assign(word);
            line_width = word_width;
            top += LINE_STEP;
        } else {
            if (!line.empty()) line.push_back(' ');
            line.append(word);
            line_width = candidate;
        }
    }
    // Draws the partly filled last line, unless the limit was already reached.
    if (!line.empty() && lines_drawn < max_lines) draw_line(fb, font, line, x, top, WRAPPED_COLOR, size, bounds);
}

}  // namespace

TextRenderer::TextRenderer(Framebuffer& fb) : fb_(fb), font_(Font::shared()) {}

TextRenderer::TextRenderer(Framebuffer& fb, Font& font) : fb_(fb), font_(font) {}

void TextRenderer::draw_text(std::string_view text, int32_t x, int32_t y, Color color, float size) {
    draw_line(fb_, font_, text, x, y, color, size, whole(fb_));
}

void TextRenderer::draw_text_clipped(std::string_view text, int32_t x, int32_t y, Color color, float size,
                                     const ClipRect& clip) {
    draw_line(fb_, font_, text, x, y, color, size, within(fb_, clip));
}

void TextRenderer::draw_text_fitted(std::string_view text, int32_t x, int32_t y, Color color, float size,
                                    int32_t max_width) {
    // The column clip cuts off anything the fitted text still paints past x + max_width, such as a
    // bare "..." wider than the box. A negative max_width becomes an empty clip.
    draw_text_clipped(fit_text(text, max_width, size), x, y, color, size, ClipRect::columns(x, std::max(max_width, 0)));
}

std::string TextRenderer::fit_text(std::string_view text, int32_t max_width, float size) {
    if (measure(font_, text, size) <= max_width) return std::string(text);
    // room may be zero or negative; the start is then empty and the result is "..." alone.
    const int64_t room = int64_t(max_width) - measure(font_, ELLIPSIS, size);
    std::string_view start = text.substr(0, room > 0 ? fitting_start(font_, text, room, size) : 0);
    while (!start.empty() && start.back() == ' ') start.remove_suffix(1);
    std::string out(start);
    out.append(ELLIPSIS);
    return out;
}

std::string TextRenderer::fit_text_end(std::string_view text, int32_t max_width, float size) {
    if (measure(font_, text, size) <= max_width) return std::string(text);
    const int64_t room = int64_t(max_width) - measure(font_, ELLIPSIS, size);
    const std::vector<size_t> starts = character_starts(text);
    size_t from = text.size();
    int64_t width = 0;
    // Walks the characters from the end, moving from back to each one as long as the total still
    // fits. When even the last character is too wide, from stays at text.size() and only "..." is
    // returned.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        size_t pos = *it;
        width += advance_of(font_, utf8::next(text, pos), size);
        if (width > room) break;
        from = *it;
    }
    std::string out(ELLIPSIS);
    out.append(text.substr(from));
    return out;
}

int32_t TextRenderer::text_width(std::string_view text, float size) {
    const int64_t width = measure(font_, text, size);
    // measure returns a 64-bit width, which is clamped so a very long text cannot wrap to a
    // negative int32.
    return static_cast<int32_t>(std::min<int64_t>(width, std::numeric_limits<int32_t>::max()));
}

void TextRenderer::draw_wrapped(std::string_view text, int32_t x, int32_t y, int32_t max_width, uint32_t max_lines,
                                float size) {
    wrap(fb_, font_, text, x, y, max_width, max_lines, size, whole(fb_));
}

void TextRenderer::draw_wrapped_clipped(std::string_view text, int32_t x, int32_t y, int32_t max_width,
                                        uint32_t max_lines, float size) {
    // Clipping to the box's columns cuts an over-wide word at x + max_width; the unclipped
    // draw_wrapped lets it run on.
    wrap(fb_, font_, text, x, y, max_width, max_lines, size, within(fb_, ClipRect::columns(x, std::max(max_width, 0))));
}

}  // namespace qz
