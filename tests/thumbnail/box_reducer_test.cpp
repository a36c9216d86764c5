// Whole-block averages of rows as they arrive, on tiny exact fixtures.
#include <gtest/gtest.h>

#include <vector>

#include "thumbnail/box_reducer.h"

namespace qz {
namespace {

RgbaBitmap reduce(uint32_t width, uint32_t height, uint32_t factor, bool has_alpha,
                  const std::vector<uint8_t>& pixels) {
    BoxReducer reducer(width, height, factor, has_alpha);
    for (uint32_t y = 0; y < height; ++y)
        reducer.add_row(pixels.data() + static_cast<size_t>(y) * width * 4);
    return reducer.take();
}

// 3 x 3 by 2: a full block, a column of two, a row of two and a lone corner.
TEST(BoxReducer, EdgeBlocksAverageOnlyThePixelsTheyHave) {
    const std::vector<uint8_t> pixels = {
        0,   0,  0,  255, 100, 0,  0,  255, 7,  0, 0,  255,  //
        20,  0,  0,  255, 40,  0,  0,  255, 9,  0, 0,  255,  //
        200, 10, 30, 255, 100, 20, 31, 255, 50, 6, 70, 255,
    };
    const RgbaBitmap out = reduce(3, 3, 2, false, pixels);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 2u);
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{40, 0, 0, 255, 8, 0, 0, 255,          // 160/4; 16/2
                                                150, 15, 31, 255, 50, 6, 70, 255}));  // 30.5 rounds up
}

// A transparent pixel lends no colour to its block, only its alpha.
TEST(BoxReducer, AlphaWeightsTheColours) {
    const std::vector<uint8_t> pixels = {
        255, 0, 0, 255, 0, 255, 0, 0,  //
        255, 0, 0, 255, 0, 255, 0, 0,
    };
    EXPECT_EQ(reduce(2, 2, 2, true, pixels).pixels, (std::vector<uint8_t>{255, 0, 0, 128}));
    EXPECT_EQ(reduce(2, 2, 2, false, pixels).pixels, (std::vector<uint8_t>{128, 128, 0, 128}));
}

struct FactorCase {
    uint32_t width, height, target_width, target_height, factor;
};

class BoxFactorTest : public ::testing::TestWithParam<FactorCase> {};

TEST_P(BoxFactorTest, LargestFactorThatStillCoversTheTarget) {
    const FactorCase& c = GetParam();
    EXPECT_EQ(BoxReducer::factor_for(c.width, c.height, c.target_width, c.target_height), c.factor);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoxFactorTest,
                         ::testing::Values(FactorCase{6000, 6600, 240, 264, 25}, FactorCase{4000, 6000, 240, 360, 16},
                                           FactorCase{479, 10000, 240, 360, 1}, FactorCase{1, 1000, 1, 360, 1},
                                           FactorCase{8192, 4000, 240, 117, 34}));

}  // namespace
}  // namespace qz
