// The status items on the top bars keep clear of everything else there, at
// both screen sizes and with the widest labels the row pill can show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/text_renderer.h"
#include "main/detail_screen.h"
#include "main/home_screen.h"
#include "support/child.h"
#include "support/screen_colors.h"

namespace qz {
namespace {

using namespace test::screen_colors;

constexpr int32_t BAR_ROWS = 49;  // the rows both bars have above their accent line
constexpr int32_t CLEARANCE = 6;  // columns kept free on each side of the status

// Everything shown at once, each item at its widest.
const StatusReading FULL_STATUS{100, true, true, "23:59"};

Framebuffer draw(const AppState& state, void (*screen)(const AppState&, PosterLookup&, TextRenderer&),
                 const test::ScreenProfile& p) {
    Framebuffer fb = Framebuffer::in_memory(p.width, p.height);
    TextRenderer text(fb);
    NoPosters posters;
    screen(state, posters, text);
    return fb;
}

// Columns of the bar where a differs from b.
std::vector<bool> columns_differing(const Framebuffer& a, const Framebuffer& b) {
    std::vector<bool> out(a.width(), false);
    for (uint32_t y = 0; y < BAR_ROWS; ++y)
        for (uint32_t x = 0; x < a.width(); ++x) out[x] = out[x] || a.at(x, y) != b.at(x, y);
    return out;
}

// Columns of the bar holding anything but the bar's fill.
std::vector<bool> columns_drawn(const Framebuffer& fb) {
    std::vector<bool> out(fb.width(), false);
    for (uint32_t y = 0; y < BAR_ROWS; ++y)
        for (uint32_t x = 0; x < fb.width(); ++x) out[x] = out[x] || fb.at(x, y) != BAR;
    return out;
}

// The status drawn over the bar stays CLEARANCE columns away from what the
// bar shows without it; returns the status's columns for further checks.
std::vector<bool> expect_status_clear(const AppState& plain, void (*screen)(const AppState&, PosterLookup&, TextRenderer&),
                                      const test::ScreenProfile& p, const std::string& what) {
    AppState with_status = plain;
    with_status.status = FULL_STATUS;
    const Framebuffer bare = draw(plain, screen, p);
    const Framebuffer full = draw(with_status, screen, p);
    const std::vector<bool> status = columns_differing(bare, full);
    const std::vector<bool> others = columns_drawn(bare);
    for (int32_t x = 0; x < int32_t(p.width); ++x) {
        if (!status[x]) continue;
        for (int32_t d = -CLEARANCE; d <= CLEARANCE; ++d) {
            const int32_t o = x + d;
            if (o >= 0 && o < int32_t(p.width) && others[o]) {
                ADD_FAILURE() << what << ": status column " << x << " is " << d << " from column " << o
                              << " of the bar";
                return status;
            }
        }
    }
    return status;
}

class StatusLayout : public ::testing::TestWithParam<test::ScreenProfile> {};

// Six rows (the continue-watching row, the search row, the four categories)
// with the last one focused: "HÀNG 6/6 • {label}".
AppState home_with_label(const std::string& title) {
    AppState state;
    for (int i = 0; i < 6; ++i) {
        state.home.shelves.push_back(Shelf{"k" + std::to_string(i), "HÀNG", {}, false, false});
        state.home.selected_entry.push_back(0);
    }
    state.home.shelves.back().title = title;
    state.home.selected_shelf = 5;
    return state;
}

TEST_P(StatusLayout, HomeBarKeepsClearOfTheRowPillWithItsWidestLabels) {
    const std::vector<std::string> labels = {
        std::string(22, 'W'),                          // the widest text shown whole
        std::string(30, 'W'),                          // cut to 20 characters and "..."
        "ĐANG TÌM: \"WWWWWWWWWWWWWWWWWWWWWWW\"...",     // a search typed on the keyboard
        "THỊNH HÀNH & CHIẾU RẠP",
    };
    for (const std::string& label : labels) {
        const std::vector<bool> status = expect_status_clear(home_with_label(label), draw_home, GetParam(), label);
        int drawn = 0;
        for (bool c : status) drawn += c ? 1 : 0;
        EXPECT_GT(drawn, 100) << "the status is not on the bar";
    }
}

TEST_P(StatusLayout, DetailBarKeepsClearOfItsTitle) {
    AppState state;
    state.screen = Screen::Detail;
    expect_status_clear(state, draw_detail, GetParam(), "detail");
}

INSTANTIATE_TEST_SUITE_P(Sizes, StatusLayout, ::testing::ValuesIn(test::SCREEN_PROFILES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
