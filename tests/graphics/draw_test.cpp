/*
 * Exercises the drawing primitives on in-memory framebuffers: channel mixing, single pixels, plain
 * and outlined rectangles, rounded rectangles, vertical gradients, cover-scaled images, prebuilt
 * covers and the per-image cover cache. make_fb gives each test a known background, and picture
 * turns a framebuffer into rows of characters so that tables of expected shapes compare whole
 * screens at once. Rounded rectangles are also checked on random boxes against corner_keeps, a
 * pixel-by-pixel reference. The cover tests write each source pixel's coordinates into its colour
 * and read them back through sampled, which tells which source pixel landed where.
 */
#include "graphics/draw.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qz {
namespace {

constexpr Color BG = 0x11223344;  // alpha byte not 0xff, so stray mixes show
// Opaque, so a pixel that fill_rect stores and one that comes out of an opaque mix both read as
// '#'.
constexpr Color INK = 0xffa855f7;

// Every test starts from a fully known screen, so any pixel not equal to bg was written by the
// call under test.
Framebuffer make_fb(uint32_t w, uint32_t h, Color bg = BG) {
    Framebuffer fb = Framebuffer::in_memory(w, h);
    fb.clear(bg);
    return fb;
}

// One character per pixel: '#' for ink, '.' for the background, '?' otherwise.
std::vector<std::string> picture(const Framebuffer& fb, Color ink = INK, Color bg = BG) {
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < fb.height(); ++y) {
        std::string row;
        for (uint32_t x = 0; x < fb.width(); ++x) {
            Color c = fb.at(x, y);
            // Any colour that is neither ink nor bg shows as '?', so a pixel that was mixed when
            // it should have been stored fails the picture comparison.
            row += c == ink ? '#' : c == bg ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// Shift 16 reads the red byte, 8 the green and 0 the blue; sampled relies on this to recover the
// coordinates.
uint32_t channel(Color c, int shift) { return (c >> shift) & 0xff; }

// ---- mixing ---------------------------------------------------------------

TEST(Mix, EveryChannelValueAndAlphaGivesTheExactFloor) {
    // All 256 × 256 × 256 = 16,777,216 combinations of alpha and the two channel values are tried.
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t c = 0; c < 256; ++c) {
            for (uint32_t d = 0; d < 256; ++d) {
                // Reference value in double: for example c = 255, d = 0, a = 128 gives floor(32640
                // / 255) = 128.
                const auto want = uint32_t(std::floor((double(c) * a + double(d) * (255 - a)) / 255.0));
                // The same pair in all three channels, so each channel's path is checked.
                const Color got = mix(d * 0x010101u, c * 0x010101u, uint8_t(a));
                // The expected result always has alpha byte 0xff, whatever the alpha bytes of the
                // inputs.
                if (got != (0xff000000u | want * 0x010101u)) {
                    // FAIL ends the test at the first mismatch instead of reporting millions of
                    // them.
                    FAIL() << "c=" << c << " d=" << d << " a=" << a << " got " << std::hex << got;
                }
            }
        }
    }
}

// dst is the pixel already on screen, src the colour drawn over it, alpha the weight of src, and
// want the expected opaque result.
struct MixCase {
    Color dst, src;
    uint8_t alpha;
    Color want;
};

class MixTable : public testing::TestWithParam<MixCase> {};

TEST_P(MixTable, MixesEachChannelOnItsOwnAndResultIsOpaque) {
    const MixCase& c = GetParam();
    EXPECT_EQ(mix(c.dst, c.src, c.alpha), c.want);
}

// Last case traced per channel: red (64·200 + 16·55) / 255 = 53.6 → 0x35; green (80·200 + 32·55) /
// 255 = 69.6 → 0x45; blue (96·200 + 48·55) / 255 = 85.6 → 0x55.
INSTANTIATE_TEST_SUITE_P(
    Channels, MixTable,
    testing::Values(MixCase{0xff000000, 0x80333333, 128, 0xff191919},  // 0x33 * 128 / 255 = 25.6 -> 25
                    MixCase{0x00000000, 0x00ff0000, 255, 0xffff0000},  // source alpha byte ignored
                    MixCase{0x12abcdef, 0xff000000, 0, 0xffabcdef},    // alpha 0 keeps colour, not alpha
                    MixCase{0xff0000ff, 0xffff0000, 1, 0xff0100fe},    // 255*1/255 = 1 red; 255*254/255 = 254 blue
                    MixCase{0xff102030, 0xff405060, 200, 0xff354555}));

// ---- single pixels --------------------------------------------------------

struct PixelCase {
    // inside says whether (x, y) lies on the 4 × 3 framebuffer the test draws on.
    int32_t x, y;
    bool inside;
};

class PixelTable : public testing::TestWithParam<PixelCase> {};

TEST_P(PixelTable, SetAndBlendTouchOnlyOnScreenPixels) {
    const PixelCase& c = GetParam();
    // Pass 0 runs set_pixel and pass 1 blend_pixel at alpha 255, each on a fresh framebuffer.
    for (int op = 0; op < 2; ++op) {
        Framebuffer fb = make_fb(4, 3);
        if (op == 0)
            set_pixel(fb, c.x, c.y, 0x40123456);
        else
            blend_pixel(fb, c.x, c.y, 0x40123456, 255);
        int changed = 0;
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                changed += fb.at(x, y) != BG;
        EXPECT_EQ(changed, c.inside ? 1 : 0) << "op " << op;
        // Both store the colour unchanged, alpha byte included.
        if (c.inside) {
            EXPECT_EQ(fb.at(uint32_t(c.x), uint32_t(c.y)), 0x40123456u);
        }
    }
}

// The INT32_MIN / INT32_MAX case checks that the bounds test rejects extreme coordinates without
// wrapping onto the screen.
INSTANTIATE_TEST_SUITE_P(Bounds, PixelTable,
                         testing::Values(PixelCase{0, 0, true}, PixelCase{3, 2, true}, PixelCase{-1, 0, false},
                                         PixelCase{0, -1, false}, PixelCase{4, 0, false}, PixelCase{0, 3, false},
                                         PixelCase{INT32_MIN, INT32_MAX, false}));

TEST(BlendPixel, AlphaZeroLeavesThePixelAlphaByteIncluded) {
    Framebuffer fb = make_fb(2, 1);
    // Unlike mix at alpha 0, which forces the alpha byte to 0xff (see MixTable), blend_pixel at
    // alpha 0 must leave BG's 0x11 alpha byte as it was.
    blend_pixel(fb, 0, 0, 0xffffffff, 0);
    EXPECT_EQ(fb.at(0, 0), BG);
}

TEST(BlendPixel, PartialAlphaMixesAndIgnoresTheColourAlphaByte) {
    Framebuffer fb = make_fb(1, 1, 0xff000000);
    // 0x33 · 128 / 255 = 25.6, floored to 0x19 in each channel; the colour's zero alpha byte has
    // no effect on the weight.
    blend_pixel(fb, 0, 0, 0x00333333, 128);
    EXPECT_EQ(fb.at(0, 0), 0xff191919u);
}

// ---- fill_rect / draw_rect ------------------------------------------------

struct RectCase {
    // name becomes the test name; want is the expected picture of the 6 × 4 screen.
    const char* name;
    int32_t x, y, w, h;
    std::vector<std::string> want;
};

class FillRectTable : public testing::TestWithParam<RectCase> {};

TEST_P(FillRectTable, CoversExactlyTheVisiblePartOfTheRectangle) {
    const RectCase& c = GetParam();
    Framebuffer fb = make_fb(6, 4);
    fill_rect(fb, c.x, c.y, c.w, c.h, INK);
    EXPECT_EQ(picture(fb), c.want);
}

const std::vector<std::string> BLANK = {"......", "......", "......", "......"};

// Covers overhang and full misses on each side, empty and negative sizes, and extremes: INT32_MAX
// + INT32_MAX would overflow 32 bits, and INT32_MIN + INT32_MAX = -1 ends the rectangle just left
// of column 0, so nothing is drawn.
INSTANTIATE_TEST_SUITE_P(
    Clipping, FillRectTable,
    testing::Values(RectCase{"inside", 1, 1, 3, 2, {"......", ".###..", ".###..", "......"}},
                    RectCase{"left_overhang", -10, 0, 12, 1, {"##....", "......", "......", "......"}},
                    RectCase{"bottom_right_overhang", 4, 2, 9, 9, {"......", "......", "....##", "....##"}},
                    RectCase{"whole_screen_and_more", -5, -5, 50, 50, {"######", "######", "######", "######"}},
                    RectCase{"off_left", -3, 0, 3, 4, BLANK}, RectCase{"off_right", 6, 0, 3, 4, BLANK},
                    RectCase{"off_top", 0, -4, 6, 4, BLANK}, RectCase{"off_bottom", 0, 4, 6, 4, BLANK},
                    RectCase{"zero_width", 1, 1, 0, 2, BLANK}, RectCase{"negative_width", 3, 1, -2, 2, BLANK},
                    RectCase{"negative_height", 1, 3, 2, -2, BLANK},
                    RectCase{"no_overflow_at_int_max", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, BLANK},
                    RectCase{"far_left_huge_width", INT32_MIN, 0, INT32_MAX, 1, BLANK}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FillRect, MinusTenWideTwentyFillsColumnsZeroToNine) {
    Framebuffer fb = make_fb(16, 1);
    // -10 + 20 = 10, so columns 0 to 9 are covered and 10 to 15 stay background.
    fill_rect(fb, -10, 0, 20, 1, INK);
    EXPECT_EQ(picture(fb)[0], "##########......");
}

TEST(FillRect, TranslucentColourIsStoredNotMixed) {
    Framebuffer fb = make_fb(3, 3, 0xff000000);
    // fill_rect stores the colour as given, so even the 0xe8 alpha byte survives over an opaque
    // background.
    fill_rect(fb, 0, 0, 3, 3, 0xe81a1235);
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(fb.pixels()[i], 0xe81a1235u);
}

class DrawRectTable : public testing::TestWithParam<RectCase> {};

TEST_P(DrawRectTable, BandsOfTheGivenThickness) {
    const RectCase& c = GetParam();
    // The 7 × 6 screen leaves a one-pixel margin around the 5 × 4 outline when it sits at 1, 1.
    Framebuffer fb = make_fb(7, 6);
    // RectCase.h doubles as the thickness here; the outline is always 5 x 4 at x, y.
    draw_rect(fb, c.x, c.y, 5, 4, c.h, INK);
    EXPECT_EQ(picture(fb), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Outlines, DrawRectTable,
    testing::Values(
        RectCase{"thin", 1, 1, 0, 1, {".......", ".#####.", ".#...#.", ".#...#.", ".#####.", "......."}},
        RectCase{"thick", 1, 1, 0, 2, {".......", ".#####.", ".#####.", ".#####.", ".#####.", "......."}},
        RectCase{"thicker_than_half", 1, 1, 0, 3, {".......", ".#####.", ".#####.", ".#####.", ".#####.", "......."}},
        RectCase{"clipped_left_top", -2, -1, 0, 1, {"..#....", "..#....", "###....", ".......", ".......", "......."}},
        RectCase{"zero_thickness", 1, 1, 0, 0, {".......", ".......", ".......", ".......", ".......", "......."}}),
    [](const auto& info) { return std::string(info.param.name); });

// A thickness of 11 exceeds half of the height 20, so the top and bottom bands meet and the
// outline covers the whole rectangle.
TEST(DrawRect, ThickerThanHalfTheHeightFillsTheWholeRectangle) {
    Framebuffer outline = make_fb(40, 30);
    Framebuffer filled = make_fb(40, 30);
    draw_rect(outline, 3, 4, 30, 20, 11, INK);
    fill_rect(filled, 3, 4, 30, 20, INK);
    EXPECT_EQ(picture(outline), picture(filled));
}

// ---- rounded rectangles ---------------------------------------------------

// The corner rule, written out pixel by pixel over the whole bounding box.
bool corner_keeps(int64_t px, int64_t py, int64_t x, int64_t y, int64_t w, int64_t h, int64_t r) {
    // vd counts how deep a row lies in the top or bottom corner band: with y = 1 and r = 2, rows 1
    // and 2 give 2 and 1, the middle rows 0, and the bottom band counts up from 1 at its inner
    // edge. hd does the same for columns. Using int64 keeps extreme radii from overflowing.
    int64_t vd = py < y + r ? y + r - py : py >= y + h - r ? py - (y + h - r) + 1 : 0;
    int64_t hd = px < x + r ? x + r - px : px >= x + w - r ? px - (x + w - r) + 1 : 0;
    // Pixels outside both bands have hd = vd = 0 and are always kept. A negative r leaves the
    // bands empty, so the box is kept whole.
    return hd * hd + vd * vd <= r * r;
}

TEST(FillRoundedRect, RadiusTwoFixture) {
    Framebuffer fb = make_fb(8, 7);
    // Row 1 traced with corner_keeps: vd = 2, and columns 3 and 4 have hd = 0 (4 ≤ 4, kept), while
    // columns 2 and 5 have hd = 1 (5 > 4, dropped). That gives "...##...".
    fill_rounded_rect(fb, 1, 1, 6, 5, 2, INK);
    EXPECT_EQ(picture(fb), (std::vector<std::string>{
                               "........",
                               "...##...",
                               "..####..",
                               ".######.",
                               "..####..",
                               "...##...",
                               "........",
                           }));
}

TEST(FillRoundedRect, RadiusZeroIsAPlainRectangle) {
    Framebuffer a = make_fb(9, 9);
    Framebuffer b = make_fb(9, 9);
    // With r = 0 both corner bands are empty, so every pixel of the box is kept.
    fill_rounded_rect(a, 1, 2, 6, 5, 0, INK);
    fill_rect(b, 1, 2, 6, 5, INK);
    EXPECT_EQ(picture(a), picture(b));
}

TEST(FillRoundedRect, ExtremeRadiiDoNotOverflow) {
    Framebuffer fb = make_fb(6, 5);
    fill_rounded_rect(fb, 1, 1, 4, 3, INT32_MAX, INK);
    EXPECT_EQ(picture(fb), picture(make_fb(6, 5))) << "every pixel is farther than the corner reaches";
    // Drawn on the same framebuffer after the first call, which left it untouched.
    fill_rounded_rect(fb, 1, 1, 4, 3, INT32_MIN, INK);
    EXPECT_EQ(picture(fb), (std::vector<std::string>{"......", ".####.", ".####.", ".####.", "......"}))
        << "a negative radius has no corner bands";
}

TEST(FillRoundedRect, PanelRadiusSixteenCorners) {
    Framebuffer fb = make_fb(1280, 720);
    const int32_t x = 280, y = 150, w = 720, h = 420;
    // With r = 16, (x + 16, y) has hd = 0, vd = 16 and 256 ≤ 256, so it is kept; (x + 15, y) adds
    // hd = 1, giving 257 > 256, so it is dropped.
    fill_rounded_rect(fb, x, y, w, h, 16, INK);
    EXPECT_EQ(fb.at(x, y), BG);
    EXPECT_EQ(fb.at(x + 16, y), INK);
    EXPECT_EQ(fb.at(x, y + 16), INK);
    EXPECT_EQ(fb.at(x + 15, y), BG);
    EXPECT_EQ(fb.at(x, y + 15), BG);
    // The far corners mirror the near ones.
    EXPECT_EQ(fb.at(x + w - 17, y), INK);
    EXPECT_EQ(fb.at(x + w - 16, y), BG);
    EXPECT_EQ(fb.at(x + w - 1, y + h - 17), INK);
    EXPECT_EQ(fb.at(x + w - 1, y + h - 16), BG);
    EXPECT_EQ(fb.at(x + w / 2, y + h / 2), INK);
}

// Random rectangles, many partly off-screen and some with radii larger than
// the rectangle, against the pixel-by-pixel rule.
TEST(RoundedRect, MatchesTheCornerRuleEverywhere) {
    // A fixed seed makes every failing rectangle reproducible.
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 400; ++round) {
        // The ranges include negative and zero sizes, negative radii and radii larger than half
        // the box.
        const int32_t x = pick(-30, 40), y = pick(-30, 30), w = pick(-2, 60), h = pick(-2, 50), r = pick(-2, 30);
        // Odd rounds fill with opaque INK; even rounds blend a colour whose top byte 0x80 serves
        // as the alpha.
        const Color color = round % 2 ? INK : 0x80336699;
        Framebuffer fb = make_fb(48, 36);
        if (round % 2)
            fill_rounded_rect(fb, x, y, w, h, r, color);
        else
            blend_rounded_rect(fb, x, y, w, h, r, color);
        // blend_rounded_rect uses the colour's top byte as the weight, so every kept pixel must
        // equal the mix of BG with the colour at 0x80.
        const Color inside = round % 2 ? INK : mix(BG, color, 0x80);
        for (int32_t py = 0; py < 36; ++py) {
            for (int32_t px = 0; px < 48; ++px) {
                const bool in_box = px >= x && px < x + w && py >= y && py < y + h;
                const bool keep = in_box && corner_keeps(px, py, x, y, w, h, r);
                // ASSERT stops the round at the first bad pixel and reports the rectangle that
                // caused it.
                ASSERT_EQ(fb.at(px, py), keep ? inside : BG)
                    << "rect " << x << "," << y << " " << w << "x" << h << " r=" << r << " at " << px << "," << py;
            }
        }
    }
}

struct BlendCase {
    Color under, color, want;
};

class BlendRoundedTable : public testing::TestWithParam<BlendCase> {};

TEST_P(BlendRoundedTable, MixesWithTheColourTopByte) {
    const BlendCase& c = GetParam();
    Framebuffer fb = make_fb(4, 4, c.under);
    blend_rounded_rect(fb, 0, 0, 4, 4, 0, c.color);
    for (uint32_t i = 0; i < 16; ++i)
        ASSERT_EQ(fb.pixels()[i], c.want) << i;
}

// Last case traced: 0xa8 = 168 · 208 / 255 = 137.0 → 0x89; 0x55 = 85 · 208 / 255 = 69.3 → 0x45;
// 0xf7 = 247 · 208 / 255 = 201.5 → 0xc9.
INSTANTIATE_TEST_SUITE_P(Alphas, BlendRoundedTable,
                         testing::Values(BlendCase{0xff000000, 0x80333333, 0xff191919},
                                         // alpha 0 still runs the mix: colour kept, alpha byte becomes 0xff
                                         BlendCase{0x12abcdef, 0x00ffffff, 0xffabcdef},
                                         BlendCase{0x00000000, 0xff6a38b3, 0xff6a38b3},
                                         BlendCase{0xff000000, 0xd0a855f7, 0xff8945c9}));

// ---- vertical gradient ----------------------------------------------------

TEST(Gradient, CardShadeRunsFromZeroToTwoFortyTwo) {
    // The 0x7f alpha byte tells an untouched pixel apart from any mixed one, which always has
    // alpha 0xff.
    const Color under = 0x7f808080;
    Framebuffer fb = make_fb(3, 90, under);
    fill_vertical_gradient(fb, 0, 0, 3, 90, 0xff0b0817, 0, 245);
    EXPECT_EQ(fb.at(1, 0), under) << "alpha 0 row must be skipped, alpha byte included";
    for (uint32_t k = 1; k < 90; ++k) {
        // The last row gives 89 · 245 / 90 = 242.27, which is the 242 in the test name.
        const auto a = uint8_t(k * 245 / 90);  // floor(k / 90 * 245)
        for (uint32_t x = 0; x < 3; ++x)
            ASSERT_EQ(fb.at(x, k), mix(under, 0xff0b0817, a)) << "row " << k;
    }
    EXPECT_EQ(fb.at(0, 89), mix(under, 0xff0b0817, 242));
}

struct GradientCase {
    const char* name;
    int32_t y, h;
    uint8_t top, bottom;
    std::vector<int> row_alpha;  // per screen row, -1 = untouched; 255 = stored as is
};

class GradientTable : public testing::TestWithParam<GradientCase> {};

TEST_P(GradientTable, RowAlphasFollowTheRowOffset) {
    const GradientCase& c = GetParam();
    // The colour's 0x80 alpha byte makes a row stored as is (255) differ from one that went
    // through mix.
    const Color under = 0x22446688, color = 0x80c0a060;
    Framebuffer fb = make_fb(2, uint32_t(c.row_alpha.size()), under);
    // x = -1 and width 4 overhang both sides of the 2-wide screen. Alphas follow the row's offset
    // k inside the gradient, not the screen row: fade_out's 255 + (0 − 255) · 1 / 4 = 191.25 gives
    // 191, and starts_above_screen's first visible row is offset 2, giving 0 + 200 · 2 / 4 = 100.
    fill_vertical_gradient(fb, -1, c.y, 4, c.h, color, c.top, c.bottom);
    for (size_t r = 0; r < c.row_alpha.size(); ++r) {
        const int a = c.row_alpha[r];
        const Color want = a < 0 ? under : a == 255 ? color : mix(under, color, uint8_t(a));
        EXPECT_EQ(fb.at(0, r), want) << "row " << r;
        EXPECT_EQ(fb.at(1, r), want) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, GradientTable,
                         testing::Values(GradientCase{"fade_out", 0, 4, 255, 0, {255, 191, 127, 63, -1}},
                                         GradientCase{"flat_opaque", 1, 2, 255, 255, {-1, 255, 255, -1}},
                                         GradientCase{"starts_above_screen", -2, 4, 0, 200, {100, 150, -1}},
                                         GradientCase{"ends_below_screen", 1, 10, 100, 100, {-1, 100, 100}},
                                         GradientCase{"empty", 0, 0, 255, 255, {-1, -1}},
                                         GradientCase{"negative_height", 2, -3, 255, 255, {-1, -1, -1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- image cover ----------------------------------------------------------

RgbaBitmap image(uint32_t w, uint32_t h, std::vector<uint32_t> rgba) {
    // Each value is read as 0xRRGGBBAA and pushed as red, green, blue, alpha bytes, the bitmap's
    // layout.
    RgbaBitmap img{w, h, {}};
    for (uint32_t p : rgba) {
        img.pixels.push_back(uint8_t(p >> 24));
        img.pixels.push_back(uint8_t(p >> 16));
        img.pixels.push_back(uint8_t(p >> 8));
        img.pixels.push_back(uint8_t(p));
    }
    return img;
}

TEST(ImageCover, TwoByTwoIntoFiveByFive) {
    // red, green / blue, half-transparent white
    const RgbaBitmap img = image(2, 2, {0xff0000ff, 0x00ff00ff, 0x0000ffff, 0xffffff80});
    Framebuffer fb = make_fb(5, 5, 0xff000000);
    draw_image_cover(fb, img, 0, 0, 5, 5);
    // Columns 0-2 sample source column 0 and 3-4 column 1 (0.4 per pixel);
    // the fixed 8-pixel corner leaves only the lower right of so small a box.
    const Color K = 0xff000000, G = 0xff00ff00, B = 0xff0000ff, W = 0xff808080;
    const std::vector<Color> want = {
        K, K, K, K, K,  //
        K, K, K, K, K,  //
        K, K, K, G, G,  //
        K, K, B, W, W,  //
        K, K, B, W, W,
    };
    for (uint32_t i = 0; i < 25; ++i)
        EXPECT_EQ(fb.pixels()[i], want[i]) << "pixel " << i % 5 << "," << i / 5;
}

TEST(ImageCover, TwoByTwoSplitsAtTheMiddleOfALargerBox) {
    const RgbaBitmap img = image(2, 2, {0xff0000ff, 0x00ff00ff, 0x0000ffff, 0xffffffff});
    Framebuffer fb = make_fb(40, 40);
    // The 20 × 20 box scales each source pixel to 10 × 10, so the colour changes between box
    // offsets 9 and 10 on both axes.
    draw_image_cover(fb, img, 10, 10, 20, 20);
    EXPECT_EQ(fb.at(10 + 9, 10 + 9), 0xffff0000u);
    EXPECT_EQ(fb.at(10 + 10, 10 + 9), 0xff00ff00u);
    EXPECT_EQ(fb.at(10 + 9, 10 + 10), 0xff0000ffu);
    EXPECT_EQ(fb.at(10 + 10, 10 + 10), 0xffffffffu);
    EXPECT_EQ(fb.at(10, 10), BG) << "rounded corner";
    EXPECT_EQ(fb.at(9, 20), BG) << "outside the box";
}

TEST(ImageCover, SinglePixelImageFillsTheRoundedRectangle) {
    const RgbaBitmap img = image(1, 1, {0x3366ccff});
    Framebuffer a = make_fb(200, 260);
    Framebuffer b = make_fb(200, 260);
    draw_image_cover(a, img, 12, -4, 168, 240);
    // The reference uses radius 8, the corner draw_image_cover gives its box; the source's RGBA
    // 0x3366ccff lands on screen as 0xff3366cc.
    fill_rounded_rect(b, 12, -4, 168, 240, 8, 0xff3366cc);
    EXPECT_EQ(picture(a, 0xff3366cc), picture(b, 0xff3366cc));
}

TEST(ImageCover, TransparentSourceSkipsAndHalfAlphaMixes) {
    Framebuffer fb = make_fb(30, 30);
    // A source alpha of 0 skips the pixel, so even BG's alpha byte stays.
    draw_image_cover(fb, image(1, 1, {0xffffff00}), 0, 0, 30, 30);
    EXPECT_EQ(picture(fb), picture(make_fb(30, 30))) << "alpha 0 touches nothing";
    draw_image_cover(fb, image(1, 1, {0xffffff80}), 0, 0, 30, 30);
    EXPECT_EQ(fb.at(15, 15), mix(BG, 0xffffffff, 0x80));
    EXPECT_EQ(fb.at(0, 0), BG);
}

// Source coordinates are written into the pixels, so the drawn colour tells
// which source pixel was sampled.
RgbaBitmap coordinate_image(uint32_t w, uint32_t h) {
    // Each pixel's x goes in red and its y in green (low 8 bits), with bits 8–11 of both packed
    // into blue. Coordinates up to 4095 can be read back, and alpha 255 keeps every sample
    // unmixed.
    RgbaBitmap img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t((x >> 8) | ((y >> 8) << 4));
            p[3] = 255;
        }
    }
    return img;
}

struct Sample {
    uint32_t sx, sy;
};

// Reverses coordinate_image: the screen's red and green bytes carry the low bits of x and y, and
// the blue byte's low nibble carries x's high bits while its high nibble carries y's.
Sample sampled(Color c) {
    const uint32_t hi = channel(c, 0);
    return {channel(c, 16) | ((hi & 0xf) << 8), channel(c, 8) | ((hi >> 4) << 8)};
}

// The sampled index must be the floor of the exact position; positions that
// land on a whole number may come out one lower in 32-bit float arithmetic.
bool near_floor(uint32_t got, double exact, uint32_t last) {
    // The 1e-9 nudge keeps an exact whole position from flooring one lower in double; the index is
    // clamped to the last source column or row.
    const double f = std::min(std::floor(exact + 1e-9), double(last));
    // The one-lower allowance applies only within 1e-4 of a whole number.
    return got == uint32_t(f) || (std::fabs(exact - std::round(exact)) < 1e-4 && got + 1 == uint32_t(f));
}

// crop_x and crop_y give the expected source offset, in source pixels, where the visible part
// begins.
struct CoverCase {
    uint32_t iw, ih, w, h;
    double crop_x, crop_y;
};

class CoverTable : public testing::TestWithParam<CoverCase> {};

TEST_P(CoverTable, ScalesToCoverAndCropsTheMiddle) {
    const CoverCase& c = GetParam();
    Framebuffer fb = make_fb(c.w, c.h);
    draw_image_cover(fb, coordinate_image(c.iw, c.ih), 0, 0, c.w, c.h);
    // The scale is the larger ratio, so the image covers the box. Shelf card: 168 / 240 = 0.7
    // beats 240 / 360 = 0.667, and crop_y = (360 − 240 / 0.7) / 2 = 8.5714.
    const double s = std::max(double(c.w) / c.iw, double(c.h) / c.ih);
    const double crop_x = std::max((c.iw - c.w / s) * 0.5, 0.0);
    const double crop_y = std::max((c.ih - c.h / s) * 0.5, 0.0);
    EXPECT_NEAR(crop_x, c.crop_x, 0.001);
    EXPECT_NEAR(crop_y, c.crop_y, 0.001);
    for (uint32_t dy = 0; dy < c.h; ++dy) {
        for (uint32_t dx = 0; dx < c.w; ++dx) {
            // Drawn pixels are opaque and BG's alpha byte is 0x11, so a BG pixel here can only be
            // a corner left undrawn.
            if (fb.at(dx, dy) == BG) continue;  // rounded corner
            const Sample got = sampled(fb.at(dx, dy));
            ASSERT_TRUE(near_floor(got.sx, crop_x + dx / s, c.iw - 1)) << dx << "," << dy << " sx " << got.sx;
            ASSERT_TRUE(near_floor(got.sy, crop_y + dy / s, c.ih - 1)) << dx << "," << dy << " sy " << got.sy;
        }
    }
    EXPECT_EQ(fb.at(0, 0), BG);
    EXPECT_EQ(fb.at(c.w - 1, c.h - 1), BG);
}

INSTANTIATE_TEST_SUITE_P(Posters, CoverTable,
                         testing::Values(CoverCase{240, 360, 168, 240, 0.0, 8.5714},    // home shelf card
                                         CoverCase{240, 360, 200, 280, 0.0, 12.0},      // detail poster
                                         CoverCase{240, 360, 260, 142, 0.0, 114.4615},  // hero picture
                                         CoverCase{400, 100, 200, 100, 100.0, 0.0},     // wide source
                                         CoverCase{30, 20, 300, 100, 0.0, 5.0}));       // enlarged

TEST(ImageCover, ShelfCardStartsAtSourceRowEight) {
    Framebuffer fb = make_fb(168, 240);
    draw_image_cover(fb, coordinate_image(240, 360), 0, 0, 168, 240);
    // floor(8.5714) = 8 is the first source row shown. In the same test, 167 / 0.7 = 238.57, so
    // the last column samples 238.
    EXPECT_EQ(sampled(fb.at(84, 0)).sy, 8u);
    EXPECT_EQ(sampled(fb.at(8, 120)).sx, 11u);  // 8 / 0.7 = 11.43
    EXPECT_EQ(sampled(fb.at(167, 120)).sx, 238u);
}

TEST(ImageCover, ClippingKeepsEveryVisiblePixelWhereItWouldBe) {
    const RgbaBitmap img = coordinate_image(240, 360);
    Framebuffer whole = make_fb(400, 400);
    // The reference draws the whole card unclipped at 100, 100; each part then shifts by (100 − x,
    // 100 − y) to compare the same card pixel.
    draw_image_cover(whole, img, 100, 100, 168, 240);
    // At x = -160 only 8 of the 168 columns are on screen.
    for (auto [x, y] : {std::pair{-50, -30}, std::pair{60, 90}, std::pair{-160, 10}}) {
        Framebuffer part = make_fb(120, 100);
        draw_image_cover(part, img, x, y, 168, 240);
        for (int32_t py = 0; py < 100; ++py) {
            for (int32_t px = 0; px < 120; ++px) {
                const int32_t wx = px - x + 100, wy = py - y + 100;
                ASSERT_EQ(part.at(px, py), whole.at(wx, wy)) << "offset " << x << "," << y << " at " << px << "," << py;
            }
        }
    }
}

TEST(ImageCover, DegenerateInputsDrawNothing) {
    // One byte too few for 4 × 4 RGBA; like the zero-width image, zero-sized boxes and boxes
    // wholly off screen, it must draw nothing.
    RgbaBitmap short_pixels = coordinate_image(4, 4);
    short_pixels.pixels.resize(4 * 4 * 4 - 1);
    const RgbaBitmap empty{0, 5, {}};
    const RgbaBitmap ok = coordinate_image(4, 4);
    Framebuffer fb = make_fb(20, 20);
    draw_image_cover(fb, short_pixels, 0, 0, 20, 20);
    draw_image_cover(fb, empty, 0, 0, 20, 20);
    draw_image_cover(fb, ok, 0, 0, 0, 20);
    draw_image_cover(fb, ok, 0, 0, 20, 0);
    draw_image_cover(fb, ok, 20, 0, 20, 20);
    draw_image_cover(fb, ok, -20, -20, 20, 20);
    EXPECT_EQ(picture(fb), picture(make_fb(20, 20)));
}

// A made-once cover draws the very pixels draw_image_cover draws (followed by
// the shade's gradient, when it has one), over any background, clipped or
// not, with and without translucent source pixels.
struct CoverImageCase {
    const char* name;
    uint32_t iw, ih, w, h;
    int32_t x, y;
    bool translucent;
    bool shaded = false;
};
// Gives gtest the case's name in failure messages instead of a byte dump.
void PrintTo(const CoverImageCase& c, std::ostream* os) { *os << c.name; }

class CoverImageTable : public testing::TestWithParam<CoverImageCase> {};

TEST_P(CoverImageTable, DrawsWhatDrawImageCoverDraws) {
    const CoverImageCase& c = GetParam();
    RgbaBitmap img = coordinate_image(c.iw, c.ih);
    if (c.translucent) {
        // Because 37 leaves 1 when divided by 3, every third pixel becomes fully transparent; the
        // others get i · 13 truncated to a byte.
        for (size_t i = 3; i < img.pixels.size(); i += 4)
            img.pixels[i] = uint8_t((i / 4) * 37 % 3 == 0 ? 0 : i * 13);
    }
    // A background that varies, so a wrong mix or a skipped pixel shows.
    auto background = [](uint32_t w, uint32_t h) {
        Framebuffer fb = make_fb(w, h);
        for (uint32_t i = 0; i < w * h; ++i)
            fb.pixels()[i] = 0xff000000u | (i * 0x030507u);
        return fb;
    };
    Framebuffer direct = background(300, 260);
    Framebuffer covered = background(300, 260);
    // The card's shade: transparent first row, 242 on the last, 90 rows.
    const CoverShade shade{0xff0b0817, c.h - 90, 90, 0, 245};
    draw_image_cover(direct, img, c.x, c.y, c.w, c.h);
    if (c.shaded) fill_vertical_gradient(direct, c.x, c.y + int32_t(shade.y), int32_t(c.w), 90, shade.color, 0, 245);
    const CoverImage cover = make_cover(img, c.w, c.h, c.shaded ? std::optional(shade) : std::nullopt);
    // A cover counts as opaque only when no source pixel is translucent.
    EXPECT_EQ(cover.opaque, !c.translucent);
    // The shade is baked into the cover only when the cover is opaque; otherwise the test applies
    // the gradient itself after draw_cover, just as for the direct drawing.
    EXPECT_EQ(cover.shade.has_value(), c.shaded && !c.translucent);
    draw_cover(covered, cover, c.x, c.y);
    if (c.shaded && !cover.shade) {
        fill_vertical_gradient(covered, c.x, c.y + int32_t(shade.y), int32_t(c.w), 90, shade.color, 0, 245);
    }
    for (uint32_t py = 0; py < 260; ++py) {
        for (uint32_t px = 0; px < 300; ++px) {
            ASSERT_EQ(covered.at(px, py), direct.at(px, py)) << "at " << px << "," << py;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Covers, CoverImageTable,
    testing::Values(CoverImageCase{"ShelfCard", 240, 360, 168, 240, 10, 10, false},
                    CoverImageCase{"HeroBackdrop", 240, 360, 260, 142, 30, 100, false},
                    CoverImageCase{"WideSourceCropsSides", 360, 120, 168, 240, 50, 5, false},
                    CoverImageCase{"ClippedTopLeft", 240, 360, 168, 240, -40, -70, false},
                    CoverImageCase{"ClippedBottomRight", 240, 360, 168, 240, 200, 150, false},
                    CoverImageCase{"Upscaled", 3, 5, 120, 200, 20, 20, false},
                    CoverImageCase{"Translucent", 240, 360, 168, 240, 60, 8, true},
                    CoverImageCase{"TranslucentClipped", 100, 90, 168, 240, 250, -30, true},
                    CoverImageCase{"ShadedCard", 240, 360, 168, 240, 40, 12, false, true},
                    CoverImageCase{"ShadedCardClippedBelow", 240, 360, 168, 240, 100, 100, false, true},
                    CoverImageCase{"ShadedCardClippedLeft", 240, 360, 168, 240, -30, 0, false, true},
                    CoverImageCase{"ShadedTranslucentIsNotBaked", 240, 360, 168, 240, 40, 12, true, true}),
    [](const testing::TestParamInfo<CoverImageCase>& info) { return std::string(info.param.name); });

TEST(ShadedRoundedRect, SameAsFillThenGradient) {
    const CoverShade shade{0xff0b0817, 150, 90, 0, 245};
    // The offsets clip the card on the left and at the top. At y = -160 the shade starts at row
    // -10, so only its last 80 rows are on screen.
    for (auto [x, y] : {std::pair{10, 10}, std::pair{-30, 5}, std::pair{200, 100}, std::pair{40, -160}}) {
        Framebuffer expected = make_fb(300, 260);
        for (uint32_t i = 0; i < 300 * 260; ++i)
            expected.pixels()[i] = 0xff000000u | (i * 0x030507u);
        Framebuffer got = make_fb(300, 260);
        // Both framebuffers start from the same varying background, so the comparison sees every
        // mix.
        std::copy_n(expected.pixels(), 300 * 260, got.pixels());
        fill_rounded_rect(expected, x, y, 168, 240, 8, 0xff150e2a);
        fill_vertical_gradient(expected, x, y + 150, 168, 90, shade.color, 0, 245);
        fill_shaded_rounded_rect(got, x, y, 168, 240, 8, 0xff150e2a, shade);
        ASSERT_TRUE(std::equal(got.pixels(), got.pixels() + 300 * 260, expected.pixels())) << "at " << x << "," << y;
    }
}

TEST(CoverOf, OneCoverPerImageAndSizeWhileTheImageLives) {
    auto a = std::make_shared<const RgbaBitmap>(coordinate_image(24, 36));
    auto b = std::make_shared<const RgbaBitmap>(coordinate_image(24, 36));
    const auto first = cover_of(a, 168, 240);
    ASSERT_TRUE(first);
    // The same image at the same size returns the same shared cover; a different size or a
    // different image object gives another one.
    EXPECT_EQ(cover_of(a, 168, 240), first);
    EXPECT_NE(cover_of(a, 260, 142), first);
    EXPECT_NE(cover_of(b, 168, 240), first);
    EXPECT_EQ(cover_of(nullptr, 168, 240), nullptr);

    // A new image made after the old one was freed never gets the old cover,
    // even at the same address.
    std::weak_ptr<const CoverImage> old = first;
    const RgbaBitmap* old_address = a.get();
    a.reset();
    auto c = std::make_shared<const RgbaBitmap>(image(1, 1, {0x102030ffu}));
    const auto fresh = cover_of(c, 168, 240);
    // The 1 × 1 image's colour must show in the fresh cover's first pixel; the message notes when
    // the allocator handed out the freed address again.
    EXPECT_EQ(fresh->pixels.front(), 0xff102030u) << (c.get() == old_address ? "reused address" : "");
}

}  // namespace
}  // namespace qz
