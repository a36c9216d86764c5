// ctest-labels: threads
// The decode budget: big decodes one at a time, ordinary posters side by
// side, and a huge PNG reduced while it is read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/large_png.h"
#include "thumbnail/decode_budget.h"
#include "thumbnail/thumbnail_image.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

constexpr size_t MIB = 1024 * 1024;

TEST(ThumbnailMemory, HugePngIsReducedWhileReadAndGivesItsBudgetBack) {
    const std::string png = test::large_quadrant_png(6000, 6600);
    decode_budget().reset_peak();
    DecodeStats stats;
    ThumbnailResult result = make_thumbnail(png, {}, &stats);
    ASSERT_TRUE(std::holds_alternative<RgbaBitmap>(result));
    EXPECT_EQ(stats.source_width, 6000u);
    EXPECT_EQ(stats.source_height, 6600u);
    EXPECT_LE(uint64_t{stats.decoded_width} * stats.decoded_height, 4'000'000u) << "decoded at full size";
    EXPECT_LT(decode_budget().peak(), 8 * MIB);
    EXPECT_EQ(decode_budget().in_use(), 0u);
}

// Each grant waits until every one of the four is held: only possible when
// they are granted side by side.
TEST(DecodeBudgetTest, OrdinaryDecodesAreGrantedSideBySide) {
    DecodeBudget budget(64 * MIB);
    std::atomic<int> held{0};
    std::atomic<bool> all_held{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            auto reservation = budget.reserve(16 * MIB);  // a 4-megapixel poster
            ++held;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (held.load() < 4 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            if (held.load() == 4) all_held = true;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(all_held.load()) << "ordinary decodes waited for each other";
    EXPECT_EQ(budget.peak(), 64 * MIB);
    EXPECT_EQ(budget.in_use(), 0u);
}

struct SerialCase {
    const char* name;
    size_t capacity;
    std::vector<size_t> requests;  // by four threads at once
    size_t most_at_once;
};

class DecodeBudgetSerialTest : public ::testing::TestWithParam<SerialCase> {};

// The peak is what was ever held at once; it shows which requests overlapped.
TEST_P(DecodeBudgetSerialTest, LargeRequestsNeverOverlapBeyondTheBudget) {
    const SerialCase& c = GetParam();
    DecodeBudget budget(c.capacity);
    std::vector<std::thread> threads;
    for (size_t bytes : c.requests) {
        threads.emplace_back([&budget, bytes] {
            auto reservation = budget.reserve(bytes);
            std::this_thread::sleep_for(20ms);  // hold it while the others ask
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_LE(budget.peak(), c.most_at_once);
    EXPECT_EQ(budget.in_use(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DecodeBudgetSerialTest,
    ::testing::Values(
        // each larger than the whole budget: one at a time
        SerialCase{"FullSizeDecodesOneAtATime", 64 * MIB, {158 * MIB, 158 * MIB, 158 * MIB, 158 * MIB}, 158 * MIB},
        // two fit side by side, never three
        SerialCase{"AsManyAsFit", 64 * MIB, {30 * MIB, 30 * MIB, 30 * MIB, 30 * MIB}, 60 * MIB}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeBudgetTest, ARequestLargerThanTheBudgetWaitsForTheOthersToFinish) {
    DecodeBudget budget(64 * MIB);
    auto small = budget.reserve(10 * MIB);
    std::atomic<bool> granted{false};
    std::thread big([&] {
        auto reservation = budget.reserve(100 * MIB);
        granted = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(granted.load()) << "granted next to another decode";
    small.release();
    big.join();
    EXPECT_TRUE(granted.load());
    EXPECT_EQ(budget.peak(), 100 * MIB);
}

}  // namespace
}  // namespace qz
