#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/color.h"
#include "graphics/framebuffer.h"

namespace qz {

class Font;  // the parsed font with its glyph cache (graphics/font_cache.h)

// The rectangle a text may paint: columns x to x + w - 1, rows y to y + h - 1.
struct ClipRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    // Every row, columns x to x + w - 1: a line's box on the screen.
    static ClipRect columns(int32_t x, int32_t w) { return {x, INT32_MIN / 2, w, INT32_MAX}; }
};

// Draws text in the embedded font into a Framebuffer. Cheap to create: the
// font is parsed once per process and glyphs are cached by (character, size);
// the output is identical to rasterising every glyph anew. Main thread only.
// Sizes outside (0, MAX_TEXT_SIZE] (font_cache.h) draw nothing and measure 0.
class TextRenderer {
public:
    explicit TextRenderer(Framebuffer& fb);
    // Draws with the given font instead of the shared one (an uncached font is
    // the reference the cached output is compared with). font must outlive this.
    TextRenderer(Framebuffer& fb, Font& font);

    Framebuffer& framebuffer() { return fb_; }

    // x, y: top-left of the line's em box; the baseline is y + trunc(size).
    void draw_text(std::string_view text, int32_t x, int32_t y, Color color, float size);
    // As draw_text, but pixels outside clip are left as they are.
    void draw_text_clipped(std::string_view text, int32_t x, int32_t y, Color color, float size, const ClipRect& clip);
    // A line kept inside its box: drawn whole when it is at most max_width
    // wide, otherwise as its longest start that fits followed by "...";
    // nothing is ever painted right of x + max_width or left of x.
    void draw_text_fitted(std::string_view text, int32_t x, int32_t y, Color color, float size, int32_t max_width);
    // How far the pen moves while drawing the same text.
    int32_t text_width(std::string_view text, float size);
    // The text as draw_text_fitted shows it: whole when it fits max_width,
    // else its longest start (trailing spaces dropped) and "...". "..." alone
    // may still be wider than a very small max_width.
    std::string fit_text(std::string_view text, int32_t max_width, float size);
    // The same from the other end: "..." and the longest end that fits, for a
    // line whose end matters more (a query being typed).
    std::string fit_text_end(std::string_view text, int32_t max_width, float size);
    // Word-wrapped paragraph in 0xff94a3b8, 22-pixel line step. Words split at
    // Unicode white space; a word wider than max_width sits alone on its line.
    // At most max_lines lines, no ellipsis; max_lines 0 draws nothing.
    void draw_wrapped(std::string_view text, int32_t x, int32_t y, int32_t max_width, uint32_t max_lines,
                      float size);
    // As draw_wrapped, but a word wider than max_width is cut at x + max_width
    // instead of running out of its box.
    void draw_wrapped_clipped(std::string_view text, int32_t x, int32_t y, int32_t max_width, uint32_t max_lines,
                              float size);

private:
    Framebuffer& fb_;
    Font& font_;
};

}  // namespace qz
