/*
 * Checks the text renderer pixel for pixel against a reference that calls stb_truetype directly,
 * drawing into in-memory framebuffers that all start filled with one background colour. The
 * reference fixes the rules the renderer must share: em-based scale, a baseline at y plus the
 * truncated size, per-glyph truncated advances, and full-coverage pixels stored as-is while
 * partial ones are mixed. Later groups cover widths, unusable sizes, clipping as pure cropping,
 * fitting with dots, the glyph cache's size, limit and allocation-free reuse, font coverage,
 * rejection of bad font bytes, and word wrapping. A replaced global operator new counts
 * allocations only while a test sets the flag.
 */
#include "graphics/text_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "graphics/embedded_font.h"
#include "graphics/font_cache.h"

// The test's own copy of the rasteriser, used directly as an independent
// reference for where glyphs land and how they are mixed.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

// Counts allocations while a test asks for it, to show that drawing cached
// glyphs allocates nothing.
namespace {
// Off by default, so allocations made by gtest and by setup are never counted; only the loop in
// CachedDrawingAllocatesNothing turns it on.
std::atomic<bool> counting{false};
// Reset to zero just before counting starts, so only allocations made inside the measured loop are
// summed.
std::atomic<long> allocations{0};
}  // namespace

// The replacements pair malloc with free on purpose; GCC cannot see that once
// they are inlined into the standard containers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    // Relaxed order is enough because only the total is read, and nothing else is passed between
    // threads through these atomics.
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request is raised to one byte because operator new must return a usable non-null
    // pointer, which malloc(0) need not give; a failed malloc throws, as the throwing form of new
    // requires.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
// Replaced along with new so every block taken from malloc above goes back through free.
void operator delete(void* p) noexcept { std::free(p); }
// The sized form ignores the size, since free does not need it.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace qz {
namespace {

// Every canvas is cleared to this colour; touched and the cropping checks treat any other value as
// ink, so no drawing colour in these tests may equal it.
constexpr Color BACKGROUND = 0xff64fa03;
// draw_wrapped takes no colour argument, so the expected lines are drawn in this colour and the
// comparison only passes if it is the one draw_wrapped uses.
constexpr Color WRAPPED = 0xff94a3b8;

// --- the reference: stb_truetype called directly, one pixel at a time -------

const stbtt_fontinfo& reference_font() {
    // Parsed once, on first use; the EXPECT inside reports a failed parse in whichever test calls
    // this first.
    static const stbtt_fontinfo info = [] {
        stbtt_fontinfo f{};
        const auto bytes = embedded_font();
        // Offset 0 selects the first font in the data.
        EXPECT_NE(stbtt_InitFont(&f, bytes.data(), 0), 0);
        return f;
    }();
    return info;
}

// Scaled advance left as a float, so each caller chooses where to truncate; TextWidth relies on
// this to tell per-glyph truncation apart from truncating a sum.
float reference_advance(char32_t cp, float size) {
    const stbtt_fontinfo& f = reference_font();
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(&f, stbtt_FindGlyphIndex(&f, static_cast<int>(cp)), &advance, &bearing);
    // The scale maps the em to size pixels, so size is an em size, not an ascent-to-descent
    // height; the renderer must scale the same way for the pixels to match.
    return static_cast<float>(advance) * stbtt_ScaleForMappingEmToPixels(&f, size);
}

// Per channel it computes (c*a + d*(255-a))/255 with integer truncation, e.g. c=200, d=100, a=128
// gives 38300/255 = 150; c's alpha byte is ignored and the result is always opaque.
Color mix(Color c, Color d, int a) {
    Color out = 0xff000000u;
    for (int shift : {0, 8, 16}) {
        const int cc = static_cast<int>(c >> shift & 0xff);
        const int dd = static_cast<int>(d >> shift & 0xff);
        // Shifts 0, 8 and 16 cover the three colour bytes; the alpha byte comes only from the
        // 0xff000000 start value.
        out |= static_cast<Color>((cc * a + dd * (255 - a)) / 255) << shift;
    }
    return out;
}

// One glyph at a time with no kerning and no cache: each bitmap is placed at the pen plus its
// offsets from a baseline of y plus the truncated size, then the pen moves by the truncated
// advance.
void reference_draw(Framebuffer& fb, std::string_view text, int x, int y, Color color, float size) {
    const stbtt_fontinfo& f = reference_font();
    const float scale = stbtt_ScaleForMappingEmToPixels(&f, size);
    // The cast truncates, so size 16.9 puts the baseline at y + 16, the rule TextBaseline checks.
    const int baseline = y + static_cast<int>(size);
    int pen = x;
    size_t pos = 0;
    while (pos < text.size()) {
        // utf8::next moves pos past the bytes it read; a code point the font lacks maps to glyph
        // index 0, which draws that glyph's box rather than nothing.
        const int index = stbtt_FindGlyphIndex(&f, static_cast<int>(utf8::next(text, pos)));
        int w = 0, h = 0, xoff = 0, yoff = 0;
        unsigned char* bitmap = stbtt_GetGlyphBitmap(&f, scale, scale, index, &w, &h, &xoff, &yoff);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                const int a = bitmap[r * w + c];
                const int px = pen + xoff + c;
                const int py = baseline + yoff + r;
                // Zero coverage leaves the background as it was; pixels off the frame are skipped
                // one by one, so a glyph cut at an edge keeps its other pixels where they were.
                if (a == 0 || px < 0 || py < 0 || px >= int(fb.width()) || py >= int(fb.height())) continue;
                Color& pixel = fb.at(uint32_t(px), uint32_t(py));
                // Full coverage stores the colour unchanged, alpha byte included; partial coverage
                // goes through mix and ends opaque. TextBlend checks exactly this split.
                pixel = a == 255 ? color : mix(color, pixel, a);
            }
        }
        stbtt_FreeBitmap(bitmap, nullptr);
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&f, index, &advance, &bearing);
        // Each advance is truncated on its own, so three glyphs of advance 4.6 move the pen 12
        // pixels, not 13.
        pen += static_cast<int>(static_cast<float>(advance) * scale);
    }
}

// --- helpers ----------------------------------------------------------------

Framebuffer canvas(uint32_t w, uint32_t h) {
    // A framebuffer with no device behind it, so tests need no display.
    Framebuffer fb = Framebuffer::in_memory(w, h);
    fb.clear(BACKGROUND);
    return fb;
}

// Caching turned off, so drawing through it must give the same pixels while cached_glyphs stays 0,
// as the cache test checks; static so the font is parsed only once.
Font& uncached_font() {
    static const std::unique_ptr<Font> font = Font::parse(embedded_font(), Font::Caching::Off);
    return *font;
}

// Equal size and pixels; on failure names the first differing pixel.
::testing::AssertionResult same_pixels(const Framebuffer& a, const Framebuffer& b) {
    // A size mismatch fails before any pixel is read, so at() is never asked for a pixel outside
    // b.
    if (a.width() != b.width() || a.height() != b.height()) return ::testing::AssertionFailure() << "sizes differ";
    for (uint32_t y = 0; y < a.height(); ++y) {
        for (uint32_t x = 0; x < a.width(); ++x) {
            if (a.at(x, y) != b.at(x, y)) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << "): " << std::hex << a.at(x, y)
                                                     << " vs " << b.at(x, y);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// True as soon as any pixel differs from BACKGROUND; used to reject cases whose ink all falls off
// the canvas and to show that something was or was not drawn.
bool touched(const Framebuffer& fb) {
    for (uint32_t y = 0; y < fb.height(); ++y)
        for (uint32_t x = 0; x < fb.width(); ++x)
            if (fb.at(x, y) != BACKGROUND) return true;
    return false;
}

// --- placement and mixing against the reference -----------------------------

struct DrawCase {
    const char* name;
    std::string text;
    int32_t x, y;
    Color color;
    float size;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class TextDrawTest : public ::testing::TestWithParam<DrawCase> {};

// Three paths must each equal the reference: the default renderer filling its cache, the same
// renderer font drawing again from that cache, and a font with caching off.
TEST_P(TextDrawTest, MatchesReferenceCachedAndUncached) {
    const DrawCase& c = GetParam();
    // Small on purpose: several cases start left of, above, or near the right and bottom edges.
    Framebuffer expected = canvas(96, 40);
    reference_draw(expected, c.text, c.x, c.y, c.color, c.size);
    // Without this guard, a case whose ink all fell off the canvas would pass while comparing two
    // blank frames.
    ASSERT_TRUE(touched(expected)) << "case draws nothing visible";

    Framebuffer cached = canvas(96, 40);
    // A renderer built without a font; the second pass below relies on its font keeping glyphs
    // cached between renderers.
    TextRenderer(cached).draw_text(c.text, c.x, c.y, c.color, c.size);
    EXPECT_TRUE(same_pixels(cached, expected));
    // Second pass over a frame cleared again: every glyph now comes from the cache.
    cached.clear(BACKGROUND);
    TextRenderer(cached).draw_text(c.text, c.x, c.y, c.color, c.size);
    EXPECT_TRUE(same_pixels(cached, expected));

    Framebuffer uncached = canvas(96, 40);
    TextRenderer(uncached, uncached_font()).draw_text(c.text, c.x, c.y, c.color, c.size);
    EXPECT_TRUE(same_pixels(uncached, expected));
}

// Cases cover fractional sizes, a translucent colour, each edge of the frame, a code point the
// font lacks, invalid UTF-8 bytes, and symbols.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextDrawTest,
    ::testing::Values(DrawCase{"plain", "Hg", 3, 2, 0xffffffff, 16.0f},
                      DrawCase{"fractional_size_truncates_baseline", "Hxy", 2, 1, 0xffffffff, 16.9f},
                      DrawCase{"small_fractional_size", "Tập 12", 0, 0, 0xffe2e8f0, 10.5f},
                      DrawCase{"translucent_colour_mixes_by_coverage", "Wm", 4, 3, 0x80c80d4d, 22.0f},
                      DrawCase{"negative_x", "Xin chào", -7, 4, 0xff38bdf8, 14.0f},
                      DrawCase{"cut_at_top", "ĐẶT", 1, -6, 0xffffffff, 20.0f},
                      DrawCase{"overflows_right_and_bottom", "MỚI NHẤT", 70, 26, 0xfffacc15, 18.0f},
                      DrawCase{"missing_glyph_box", "a✅b", 2, 4, 0xffffffff, 15.0f},
                      DrawCase{"malformed_utf8", "a\xff\xc3z", 2, 4, 0xffffffff, 13.0f},
                      DrawCase{"symbols", "▶◀•▲▼", 1, 5, 0xffffffff, 12.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// The baseline is y plus 16, row 16, and H's box ends just above it, so its lowest ink is row 15.
TEST(TextBaseline, SitsOnRowYPlusTruncatedSize) {
    // "H" stands on the baseline: at y 0 and size 16 its lowest ink is row 15.
    Framebuffer fb = canvas(40, 40);
    TextRenderer(fb).draw_text("H", 5, 0, 0xffffffff, 16.0f);
    int lowest = -1;
    for (uint32_t y = 0; y < fb.height(); ++y)
        for (uint32_t x = 0; x < fb.width(); ++x)
            if (fb.at(x, y) != BACKGROUND) lowest = int(y);
    EXPECT_EQ(lowest, 15);

    // 16.9 truncates to the same baseline, it does not round up.
    Framebuffer fractional = canvas(40, 40);
    // The underscore descends past the baseline; its bitmap box bottom y1 gives its lowest row as
    // 16 + y1 - 1, which would be one row lower if 16.9 were rounded to 17.
    TextRenderer(fractional).draw_text("_", 5, 0, 0xffffffff, 16.9f);
    int underscore_lowest = -1;
    for (uint32_t y = 0; y < fractional.height(); ++y)
        for (uint32_t x = 0; x < fractional.width(); ++x)
            if (fractional.at(x, y) != BACKGROUND) underscore_lowest = int(y);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const float scale = stbtt_ScaleForMappingEmToPixels(&reference_font(), 16.9f);
    stbtt_GetCodepointBitmapBox(&reference_font(), '_', scale, scale, &x0, &y0, &x1, &y1);
    EXPECT_EQ(underscore_lowest, 16 + y1 - 1);
}

// At size 40 the H has solid stems and anti-aliased edges, so both kinds of pixel exist; the
// colour's alpha byte is 0x80, so an opaque pixel equal to it could not pass as full coverage.
TEST(TextBlend, FullCoverageStoresColourAsIsPartialEndsOpaque) {
    const Color color = 0x80c80d4d;
    Framebuffer fb = canvas(60, 60);
    TextRenderer(fb).draw_text("H", 4, 4, color, 40.0f);
    int full = 0, partial = 0;
    for (uint32_t y = 0; y < fb.height(); ++y) {
        for (uint32_t x = 0; x < fb.width(); ++x) {
            const Color p = fb.at(x, y);
            if (p == BACKGROUND) continue;
            if (p == color) {
                ++full;
            } else {
                ++partial;
                EXPECT_EQ(p >> 24, 0xffu) << x << "," << y;
            }
        }
    }
    EXPECT_GT(full, 0);
    EXPECT_GT(partial, 0);
}

// --- widths -----------------------------------------------------------------

TEST(TextWidth, TruncatesEachAdvanceOnItsOwn) {
    // The canvas only lets a renderer be built; text_width draws nothing.
    Framebuffer fb = canvas(8, 8);
    TextRenderer tr(fb);
    const float i_advance = reference_advance(U'i', 14.0f);
    // Guard: the case only tells the rules apart when the fractions add up.
    ASSERT_NE(3 * int(i_advance), int(3 * i_advance));
    EXPECT_EQ(tr.text_width("iii", 14.0f), 3 * int(i_advance));
    // An empty string measures 0.
    EXPECT_EQ(tr.text_width("", 14.0f), 0);

    // Includes a code point with no glyph and fractional sizes; the expected width adds each
    // glyph's truncated reference advance.
    for (const char* text : {"PHIM LẺ MỚI NHẤT", "Đang tải...", "a✅b", "▶ 01:23"}) {
        for (float size : {10.5f, 14.0f, 21.0f}) {
            int expected = 0;
            size_t pos = 0;
            const std::string_view view(text);
            while (pos < view.size()) expected += int(reference_advance(utf8::next(view, pos), size));
            EXPECT_EQ(tr.text_width(text, size), expected) << text << " at " << size;
        }
    }
}

TEST(TextSize, UnusableSizesDrawNothingAndMeasureZero) {
    // Zero, negative, NaN, infinite and too-large sizes are all unusable.
    for (float size : {0.0f, -14.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       MAX_TEXT_SIZE * 2}) {
        Framebuffer fb = canvas(40, 40);
        TextRenderer tr(fb);
        tr.draw_text("Hg", 2, 2, 0xffffffff, size);
        // Arguments are x, y, max width 30, at most 2 lines, then the size; wrapping must reject
        // the size just as draw_text does.
        tr.draw_wrapped("Hg Hg", 2, 2, 30, 2, size);
        EXPECT_FALSE(touched(fb)) << size;
        EXPECT_EQ(tr.text_width("Hg", size), 0) << size;
    }
}

// --- clipping is cropping ----------------------------------------------------

TEST(TextClip, EdgesCropWithoutShiftingOrWrapping) {
    // The same text drawn at (dx, dy) on a small frame equals the large frame's
    // drawing at (16, 16) cropped by the offset; nothing spills into other rows.
    const std::string text = "Mỹ ▶ gấu";
    // Large enough that the whole text at (16, 16) lands inside, so it serves as the uncut
    // drawing.
    Framebuffer big = canvas(160, 64);
    TextRenderer(big).draw_text(text, 16, 16, 0xffffffff, 18.0f);
    // Negative offsets cut at the left and top, positive ones push the text past the right and
    // bottom.
    for (auto [dx, dy] : {std::pair{-7, 0}, {0, -9}, {-23, -5}, {70, 0}, {0, 20}, {90, 25}}) {
        Framebuffer small = canvas(100, 30);
        TextRenderer(small).draw_text(text, dx, dy, 0xffffffff, 18.0f);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 100; ++x) {
                // The small frame's pixel (x, y) corresponds to the big frame's pixel shifted by
                // the offset difference, e.g. dx -7 maps x 0 to bx 23.
                const int bx = x - dx + 16, by = y - dy + 16;
                // Pixels whose counterpart lies off the big frame must stay background, which
                // catches ink wrapping onto another row.
                const bool inside = bx >= 0 && by >= 0 && bx < 160 && by < 64;
                const Color want = inside ? big.at(uint32_t(bx), uint32_t(by)) : BACKGROUND;
                ASSERT_EQ(small.at(uint32_t(x), uint32_t(y)), want) << "offset " << dx << "," << dy << " pixel " << x
                                                                    << "," << y;
            }
        }
    }
}

TEST(TextClip, ClippedTextEqualsTheWholeTextMaskedToItsRectangle) {
    const std::string text = "Hai Phượng ▶ WWW";
    Framebuffer whole = canvas(220, 40);
    TextRenderer(whole).draw_text(text, 4, 6, 0xffffffff, 18.0f);
    // Clips include a column band, a row band, one starting at negative coordinates, one of zero
    // width that must paint nothing, and one built by ClipRect::columns.
    for (const ClipRect clip : {ClipRect{30, 0, 50, 40}, ClipRect{0, 12, 220, 8}, ClipRect{-10, -10, 25, 100},
                                ClipRect{100, 10, 0, 20}, ClipRect::columns(60, 70)}) {
        Framebuffer fb = canvas(220, 40);
        TextRenderer(fb).draw_text_clipped(text, 4, 6, 0xffffffff, 18.0f, clip);
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 220; ++x) {
                // The right and bottom bounds are summed in 64 bits, so a clip with a very large w
                // or h cannot overflow the comparison.
                const bool inside = x >= clip.x && int64_t(x) < int64_t(clip.x) + clip.w && y >= clip.y &&
                                    int64_t(y) < int64_t(clip.y) + clip.h;
                ASSERT_EQ(fb.at(uint32_t(x), uint32_t(y)), inside ? whole.at(uint32_t(x), uint32_t(y)) : BACKGROUND)
                    << "clip " << clip.x << "," << clip.y << " " << clip.w << "x" << clip.h << " pixel " << x << ","
                    << y;
            }
        }
    }
}

// Every width comes from measuring other text with the same letters, so no case depends on exact
// advances.
struct FitCase {
    const char* name;
    std::string text;
    std::string room_of;  // max_width is this text's width plus delta
    int32_t delta;
    std::string start;    // what fit_text gives
    std::string end;      // what fit_text_end gives; empty: not checked
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class TextFit : public ::testing::TestWithParam<FitCase> {};

// Widths taken from the same letters keep the cases independent of the
// font's exact advances.
TEST_P(TextFit, KeepsTheLongestStartOrEndThatFits) {
    const FitCase& c = GetParam();
    Framebuffer fb = canvas(8, 8);
    TextRenderer tr(fb);
    // For example "five_of_ten" gets exactly the width of "aaaaa...", so five letters plus dots
    // fit and a sixth would not.
    const int32_t room = tr.text_width(c.room_of, 14.0f) + c.delta;
    EXPECT_EQ(tr.fit_text(c.text, room, 14.0f), c.start);
    // An empty expected end means "not checked", except when the text itself is empty, where the
    // end result must be empty too.
    if (!c.end.empty() || c.text.empty()) {
        EXPECT_EQ(tr.fit_text_end(c.text, room, 14.0f), c.end);
    }
}

// Delta -1 drops a letter, trailing spaces are removed before the dots, multibyte letters are
// never split, and with no room the dots are returned even though they do not fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFit,
    ::testing::Values(FitCase{"exact_width_is_whole", "abcabc", "abcabc", 0, "abcabc", "abcabc"},
                      FitCase{"five_of_ten", "aaaaaaaaaa", "aaaaa...", 0, "aaaaa...", "...aaaaa"},
                      FitCase{"room_for_two_letters", "aaaaaa", "aa...", 0, "aa...", "...aa"},
                      FitCase{"just_short_of_two", "aaaaaa", "aa...", -1, "a...", "...a"},
                      FitCase{"trailing_spaces_dropped", "aa   aaaa", "aa   ...", 0, "aa...", {}},
                      FitCase{"multibyte_kept_whole", "ượượượượ", "ượượ...", 0, "ượượ...", "...ượượ"},
                      FitCase{"no_room_gives_the_dots", "abcabc", "", 0, "...", "..."},
                      FitCase{"empty_is_empty", "", "", 0, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A fitted line never paints outside its box, whatever the text.
TEST(TextFit, FittedLinePaintsOnlyInsideItsBox) {
    // Long runs of wide letters force cutting at every room tried.
    const std::string text = "WWWWWWWWWWWWWWWWWWWWWWWWWW Ẩ Ẩ Ẩ ▶▶▶";
    // Room 0 must paint nothing; the others cut the text at different points.
    for (const int32_t room : {0, 5, 40, 97, 160}) {
        Framebuffer fb = canvas(260, 30);
        TextRenderer tr(fb);
        tr.draw_text_fitted(text, 20, 4, 0xffffffff, 16.0f, room);
        Framebuffer expected = canvas(260, 30);
        // A fitted draw must equal the fit_text result drawn clipped to the columns from 20 to 20
        // + room.
        TextRenderer(expected).draw_text_clipped(tr.fit_text(text, room, 16.0f), 20, 4, 0xffffffff, 16.0f,
                                                 ClipRect::columns(20, room));
        EXPECT_TRUE(same_pixels(fb, expected)) << room;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 260; ++x) {
                if (x >= 20 && x < 20 + room) continue;
                ASSERT_EQ(fb.at(uint32_t(x), uint32_t(y)), BACKGROUND) << "room " << room << " pixel " << x << "," << y;
            }
        }
    }
}

// The long link is wider than the 80-pixel box, so it takes its own line and is cut at the box's
// right edge; the short words draw as in the unclipped call.
TEST(TextWrapClipped, AnOverlongWordIsCutAtTheBoxAndShortLinesAreUnchanged) {
    const std::string text = "abc https://very.long.example/a/b/c/d/e/f/g/h bca";
    Framebuffer fb = canvas(300, 80), free = canvas(300, 80);
    TextRenderer(fb).draw_wrapped_clipped(text, 6, 3, 80, 3, 13.0f);
    TextRenderer(free).draw_wrapped(text, 6, 3, 80, 3, 13.0f);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 300; ++x) {
            // Only columns are limited; rows are whatever the unclipped wrap produced.
            const bool inside = x >= 6 && x < 86;
            ASSERT_EQ(fb.at(uint32_t(x), uint32_t(y)), inside ? free.at(uint32_t(x), uint32_t(y)) : BACKGROUND)
                << x << "," << y;
        }
    }
    EXPECT_TRUE(touched(fb));
}

// --- the glyph cache ----------------------------------------------------------

TEST(GlyphCache, HoldsEachCharacterAndSizeOnceAndDrawsLikeUncached) {
    // A fresh caching font, so its count starts at zero whatever other tests have drawn.
    auto font = Font::parse(embedded_font(), Font::Caching::On);
    ASSERT_NE(font, nullptr);
    // Several characters repeat, so a cache that stored repeats would show up in the count.
    const std::string text = "Phim bộ: Tây Du Ký — tập 1 ▶ • ▲";
    const std::vector<float> sizes = {10.5f, 13.0f, 14.0f, 22.0f};

    Framebuffer cached = canvas(400, 140), uncached = canvas(400, 140);
    TextRenderer with_cache(cached, *font), without(uncached, uncached_font());
    // Pass 0 fills the cache and draws the uncached copy once; pass 1 redraws only the cached
    // canvas, now entirely from the cache, and compares it against the same uncached pixels.
    for (int pass = 0; pass < 2; ++pass) {
        cached.clear(BACKGROUND);
        // Rows 30 pixels apart keep the four sizes from overlapping.
        for (size_t i = 0; i < sizes.size(); ++i) with_cache.draw_text(text, 0, int(i) * 30, 0xffe2e8f0, sizes[i]);
        if (pass == 0) {
            for (size_t i = 0; i < sizes.size(); ++i) without.draw_text(text, 0, int(i) * 30, 0xffe2e8f0, sizes[i]);
        }
        EXPECT_TRUE(same_pixels(cached, uncached)) << "pass " << pass;
    }
    // One entry per distinct (character, size): the second pass added none.
    std::vector<char32_t> distinct;
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = utf8::next(text, pos);
        if (std::find(distinct.begin(), distinct.end(), cp) == distinct.end()) distinct.push_back(cp);
    }
    // Entries are keyed by character and size together, so the expected count is distinct code
    // points times four sizes, spaces included.
    EXPECT_EQ(font->cached_glyphs(), distinct.size() * sizes.size());
    EXPECT_EQ(uncached_font().cached_glyphs(), 0u);
}

TEST(GlyphCache, StaysBoundedAndCorrectPastItsLimit) {
    auto font = Font::parse(embedded_font(), Font::Caching::On);
    ASSERT_NE(font, nullptr);
    Framebuffer fb = canvas(60, 30);
    TextRenderer tr(fb, *font);
    std::string one;
    // Consecutive code points from 0x4E00, one string each and all at one size, ask for more
    // glyphs than CACHE_LIMIT allows.
    for (char32_t cp = 0x4E00; cp < 0x4E00 + Font::CACHE_LIMIT + 50; ++cp) {
        one.clear();
        utf8::append(one, cp);
        tr.draw_text(one, 0, 0, 0xffffffff, 11.0f);
    }
    EXPECT_GT(font->cached_glyphs(), 0u);
    EXPECT_LE(font->cached_glyphs(), Font::CACHE_LIMIT);

    // After the limit is passed, glyphs must still draw exactly as the reference does.
    Framebuffer after = canvas(60, 30), expected = canvas(60, 30);
    TextRenderer(after, *font).draw_text("Đang tải", 1, 2, 0xffffffff, 11.0f);
    reference_draw(expected, "Đang tải", 1, 2, 0xffffffff, 11.0f);
    EXPECT_TRUE(same_pixels(after, expected));
}

TEST(GlyphCache, CachedDrawingAllocatesNothing) {
    Framebuffer fb = canvas(300, 40);
    TextRenderer tr(fb);
    const std::string text = "PHIM LẺ MỚI NHẤT • Đang tải...";
    // This first draw fills the default font's cache for every character in the text at size 14.
    tr.draw_text(text, 2, 2, 0xffffffff, 14.0f);  // fills the cache
    // Reset before counting, so the earlier draw's allocations are not included.
    allocations = 0;
    counting = true;
    for (int i = 0; i < 5; ++i) {
        // Shifted positions and a translucent colour take other placement and blending paths, but
        // the size stays 14, so each glyph is still a cache hit.
        tr.draw_text(text, 2 + i, 2, 0x80ffffff, 14.0f);
        (void)tr.text_width(text, 14.0f);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

// --- what the font covers ---------------------------------------------------

TEST(FontCoverage, VietnameseTextsHaveRealGlyphs) {
    Font& font = Font::shared();
    for (const char* text : {"PHIM LẺ MỚI NHẤT", "Đang tải...",
                             "aàảãáạăằẳẵắặâầẩẫấậbcdđeèẻẽéẹêềểễếệghiìỉĩíịklmnoòỏõóọôồổỗốộơờởỡớợpqrstuùủũúụưừửữứựvxyỳỷỹýỵ",
                             "AÀẢÃÁẠĂẰẲẴẮẶÂẦẨẪẤẬBCDĐEÈẺẼÉẸÊỀỂỄẾỆGHIÌỈĨÍỊKLMNOÒỎÕÓỌÔỒỔỖỐỘƠỜỞỠỚỢPQRSTUÙỦŨÚỤƯỪỬỮỨỰVXYỲỶỸÝỴ"}) {
        const std::string_view view(text);
        size_t pos = 0;
        while (pos < view.size()) {
            // The start of the code point is kept, so a failure shows the text from that character
            // on.
            const size_t at = pos;
            const char32_t cp = utf8::next(view, pos);
            // Glyph index 0 means the font has no glyph for the code point.
            EXPECT_NE(font.glyph_index(cp), 0) << "U+" << std::hex << uint32_t(cp) << " in " << view.substr(at);
        }
    }
}

struct SymbolCase {
    char32_t cp;
    bool in_font;
};

TEST(FontCoverage, ScreenSymbols) {
    // U+2705 (white heavy check mark) is not in DejaVu Sans Bold 2.37: it
    // draws the missing-glyph box. The others are real glyphs.
    const SymbolCase cases[] = {{U'▶', true}, {U'◀', true}, {U'•', true},  {U'✅', false}, {U'❚', true},
                                {U'▲', true}, {U'▼', true}, {U'◄', true}, {U'►', true}, {U'♥', true}};
    for (const SymbolCase& c : cases) {
        EXPECT_EQ(Font::shared().glyph_index(c.cp) != 0, c.in_font) << "U+" << std::hex << uint32_t(c.cp);
    }
}

// --- loading ------------------------------------------------------------------

TEST(FontLoad, RejectsBytesThatAreNotAUsableFont) {
    const auto real = embedded_font();
    const std::vector<uint8_t> garbage(512, 'x');
    std::vector<uint8_t> no_tables(64, 0);
    no_tables[1] = 1;  // sfnt version 1.0, zero tables
    // Cut inside the tables, and cut only inside the last one, which the
    // rasteriser would not notice by itself.
    const std::vector<uint8_t> truncated(real.begin(), real.begin() + 4096);
    const std::vector<uint8_t> tail_cut(real.begin(), real.end() - 100);
    // An empty span is tried too, alongside random bytes, a header with no tables, and the two cut
    // copies.
    for (std::span<const uint8_t> bytes :
         {std::span<const uint8_t>(), std::span<const uint8_t>(garbage), std::span<const uint8_t>(no_tables),
          std::span<const uint8_t>(truncated), std::span<const uint8_t>(tail_cut)}) {
        // Each must be refused with nullptr rather than a font that could read past its data
        // later.
        EXPECT_EQ(Font::parse(bytes, Font::Caching::On), nullptr) << bytes.size() << " bytes";
    }
    // The real bytes must still load, so the refusals above are not just parse always failing.
    EXPECT_NE(Font::parse(real, Font::Caching::On), nullptr);
}

TEST(FontLoadDeathTest, UnloadableFontStopsWithMessage) {
    const std::vector<uint8_t> garbage(512, 'x');
    // parse_or_exit must end the process with status 1 and print the message on stderr.
    EXPECT_EXIT(Font::parse_or_exit(garbage, Font::Caching::On), ::testing::ExitedWithCode(1),
                "Failed to load embedded font");
}

// --- word wrapping ------------------------------------------------------------

struct WrapCase {
    const char* name;
    std::string text;
    std::string width_of;  // max_width is this text's width plus delta
    int32_t delta;
    uint32_t max_lines;
    float size;
    std::vector<std::string> lines;  // what must be drawn, one per 22-pixel step
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class TextWrapTest : public ::testing::TestWithParam<WrapCase> {};

// The expected frame draws each wanted line with draw_text, 22 pixels apart, in WRAPPED, so
// draw_wrapped must use that step and colour at sizes 13 and 14.
TEST_P(TextWrapTest, DrawsExpectedLines) {
    const WrapCase& c = GetParam();
    Framebuffer fb = canvas(300, 110), expected = canvas(300, 110);
    TextRenderer tr(fb), ref(expected);
    // Measured with the same renderer, e.g. the width of "abc bca cab" minus 1 leaves room for
    // only two words.
    const int32_t max_width = tr.text_width(c.width_of, c.size) + c.delta;
    tr.draw_wrapped(c.text, 6, 3, max_width, c.max_lines, c.size);
    for (size_t i = 0; i < c.lines.size(); ++i) ref.draw_text(c.lines[i], 6, 3 + 22 * int(i), WRAPPED, c.size);
    EXPECT_TRUE(same_pixels(fb, expected));
    // Cases that draw no lines must also leave every pixel as background, not just match an empty
    // expected frame.
    if (c.lines.empty()) {
        EXPECT_FALSE(touched(fb));
    }
}

// Words of equal width ("abc", "bca", "cab" share their letters) make the
// breaks independent of the font's exact advances.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextWrapTest,
    ::testing::Values(
        WrapCase{"exact_width_fits", "abc bca cab", "abc bca cab", 0, 3, 14.0f, {"abc bca cab"}},
        WrapCase{"one_pixel_short_breaks", "abc bca cab", "abc bca cab", -1, 3, 14.0f, {"abc bca", "cab"}},
        WrapCase{"lines_in_order", "abc bca cab acb bac cba", "abc bca", 0, 5, 13.0f,
                 {"abc bca", "cab acb", "bac cba"}},
        WrapCase{"max_lines_one_stops", "abc bca cab acb", "abc bca", 0, 1, 14.0f, {"abc bca"}},
        WrapCase{"max_lines_two_drops_rest", "abc bca cab acb bac cba", "abc bca", 0, 2, 13.0f,
                 {"abc bca", "cab acb"}},
        WrapCase{"overlong_first_word_alone", "abcabcabc abc bca", "abc", 0, 3, 14.0f, {"abcabcabc", "abc", "bca"}},
        WrapCase{"white_space_collapses", "\t  abc\n\n bca \u00a0 cab\u3000 ", "abc bca cab", 0, 1, 14.0f,
                 {"abc bca cab"}},
        WrapCase{"multibyte_words", "Đang tải...", "Đang", 0, 2, 14.0f, {"Đang", "tải..."}},
        WrapCase{"negative_width_word_per_line", "abc bca", "", -5, 4, 13.0f, {"abc", "bca"}},
        WrapCase{"empty", "", "abc", 0, 3, 14.0f, {}},
        WrapCase{"white_space_only", " \t\n\u3000 ", "abc", 0, 3, 14.0f, {}},
        WrapCase{"max_lines_zero", "abc bca", "abc", 0, 0, 14.0f, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
