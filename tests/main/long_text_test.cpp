// Long strings from the catalog, the history or a server stay inside the box
// they are drawn in, at both screen sizes: the cards beside them, the hero's
// poster, the detail screen's right panel and the panels' edges keep their
// own pixels.
#include <gtest/gtest.h>

#include <string>

#include "main/detail_screen.h"
#include "main/home_screen.h"
#include "main/search_screen.h"
#include "main/update_screen.h"
#include "support/child.h"
#include "support/pixel_probe.h"
#include "support/screen_colors.h"

namespace qz {
namespace {

using test::region_is;
using namespace test::screen_colors;

// These are the fills the probes require to stay untouched. Each must equal what the screen paints
// there, or region_is fails even when no text overflows.
constexpr Color HERO_FILL = 0xff17102d;
constexpr Color HERO_PLACEHOLDER = 0xff100a22;
constexpr Color DETAIL_PANEL = 0xff1d1438;
constexpr Color UPDATE_PANEL = 0xff1d1438;
constexpr Color QUERY_BOX = 0xff231742;

// Wide letters, so that a text within the screens' character limits is still
// far wider than its box.
const std::string WIDE_19 = std::string(19, 'W');
// Many short words test breaking or cutting at spaces, while WIDE_19 tests a single run with no
// break point.
const std::string LONG_WORDS = "THUYẾT MINH LỒNG TIẾNG HD VIETSUB ĐẦY ĐỦ 4K HDR DOLBY ATMOS TRỌN BỘ KHÔNG CHE";

// Every text field the cards or hero could show is too long, including a year given as a raw JSON
// string holding a long range.
MediaItem long_item(const std::string& id) {
    MediaItem m;
    m.id = id;
    m.slug = id;
    m.title = WIDE_19;
    m.quality = LONG_WORDS;
    m.year = RawJson{"\"2019-2020-2021-2022-2023-2024\""};
    m.time = LONG_WORDS;
    m.lang = LONG_WORDS;
    return m;
}

// The episode number is the largest uint32_t and the positions are close to a week in seconds
// (604800 = 7 × 24 × 3600), so the formatted numbers reach their widest.
HistoryItem long_record() {
    HistoryItem h;
    h.movie_id = "h";
    h.movie_title = WIDE_19;
    h.server_name = LONG_WORDS;
    h.episode_number = 4294967295u;
    h.episode_title = LONG_WORDS;
    h.last_pos_secs = 600000;
    h.duration_secs = 604800;
    return h;
}

// Draws like the other suite's helper, but writes no image.
Framebuffer draw(const test::ScreenProfile& p, const AppState& state,
                 void (*screen)(const AppState&, PosterLookup&, TextRenderer&)) {
    Framebuffer fb = Framebuffer::in_memory(p.width, p.height);
    TextRenderer text(fb);
    NoPosters posters;
    screen(state, posters, text);
    return fb;
}

class LongText : public ::testing::TestWithParam<test::ScreenProfile> {
protected:
    int32_t w() const { return int32_t(GetParam().width); }
    int32_t h() const { return int32_t(GetParam().height); }
};

// The focused first card (x 24) of a catalog row whose every text is too
// long: the gap to the next card (x 208) stays empty, and so does the hero
// between its texts and its poster.
TEST_P(LongText, CatalogCardsAndHeroKeepTheirNeighboursClean) {
    AppState state;
    // The row title quotes LONG_WORDS twice, so the probe at w() - 24 checks that the title stops
    // before the right edge.
    state.home.shelves.push_back(Shelf{"phim-le", "KẾT QUẢ TÌM KIẾM: \"" + LONG_WORDS + LONG_WORDS + "\"",
                                       {long_item("a"), long_item("b"), long_item("c")}, false, false});
    // Only the first card is focused; the probe between the second and third card checks unfocused
    // cards as well.
    state.home.selected_entry = {0};
    const Framebuffer f = draw(GetParam(), state, draw_home);
    // Cards start at x 24, 208 and 392, a step of 184. The 13-pixel gaps run from 195 and from 379
    // up to the next card.
    EXPECT_TRUE(region_is(f, 195, 260, 13, 240, BACKGROUND)) << "between the first and second card";
    EXPECT_TRUE(region_is(f, 379, 260, 13, 240, BACKGROUND)) << "between the second and third card";
    // Hero probes are anchored to the right edge, so they find the same place at both sizes.
    EXPECT_TRUE(region_is(f, w() - 304, 60, 16, 150, HERO_FILL)) << "hero, left of the poster";
    EXPECT_TRUE(region_is(f, w() - 284, 80, 60, 40, HERO_PLACEHOLDER)) << "hero's poster place";
    EXPECT_TRUE(region_is(f, w() - 24, 226, 24, 30, BACKGROUND)) << "right of the row title";
}

TEST_P(LongText, ContinueWatchingCardAndHeroKeepTheirNeighboursClean) {
    AppState state;
    state.home.shelves.push_back(Shelf{"history", "▶ TIẾP TỤC XEM", {long_record(), long_record()}, true, false});
    state.home.selected_entry = {0};
    const Framebuffer f = draw(GetParam(), state, draw_home);
    EXPECT_TRUE(region_is(f, 195, 260, 13, 240, BACKGROUND)) << "between the first and second card";
    EXPECT_TRUE(region_is(f, w() - 304, 60, 16, 150, HERO_FILL)) << "hero, left of the poster";
    EXPECT_TRUE(region_is(f, w() - 284, 80, 60, 40, HERO_PLACEHOLDER)) << "hero's poster place";
}

TEST_P(LongText, DetailTextsStayLeftOfTheRightPanelAndInsideIt) {
    // The detail screen is drawn with one and with three episodes, each titled with 38 'W's.
    for (const size_t episodes : {size_t(1), size_t(3)}) {
        SCOPED_TRACE(episodes);
        MediaDetail d;
        d.id = "d";
        d.slug = "d";
        d.title = LONG_WORDS;
        d.quality = LONG_WORDS;
        d.lang = LONG_WORDS;
        d.time = LONG_WORDS;
        // The description holds a 120-letter token with no space inside, so it cannot be wrapped
        // at a word boundary.
        d.description = "Mở đầu https://example.org/" + std::string(120, 'w') + " kết thúc.";
        d.episodes.emplace();
        for (size_t i = 0; i < episodes; ++i) d.episodes->push_back(EpisodeItem{WIDE_19 + WIDE_19, "u", {}, {}});
        AppState state;
        state.screen = Screen::Detail;
        state.detail.media = d;
        state.detail.history = long_record();
        // The history record is kept but its position set to 5 seconds.
        state.detail.history->last_pos_secs = 5;
        const Framebuffer f = draw(GetParam(), state, draw_detail);
        // The gap from x 688 to 712 must stay background over the screen's height from y 50,
        // ending 44 pixels above the bottom.
        EXPECT_TRUE(region_is(f, 688, 50, 24, h() - 94, BACKGROUND)) << "between the text column and the panel";
        // The last eight columns inside the panel, from w() - 32 to w() - 24, must hold only the
        // panel fill.
        EXPECT_TRUE(region_is(f, w() - 32, 74, 8, h() - 126, DETAIL_PANEL)) << "inside the panel's right edge";
        EXPECT_TRUE(region_is(f, w() - 24, 50, 24, h() - 94, BACKGROUND)) << "right of the panel";
    }
}

TEST_P(LongText, QueryStaysInItsBox) {
    AppState state;
    state.screen = Screen::Search;
    // Forty 'W's are far wider than the input box.
    state.search.query = std::string(40, 'W');
    const Framebuffer f = draw(GetParam(), state, draw_search);
    const int32_t x0 = (w() - 720) / 2, y0 = (h() - 420) / 2;
    // The box's last 13 columns, from x0 + 682 to x0 + 695, must show only the box fill.
    EXPECT_TRUE(region_is(f, x0 + 682, y0 + 72, 13, 30, QUERY_BOX)) << "right end of the input box";
}

TEST_P(LongText, UpdateErrorStaysInThePanel) {
    // The failure is drawn alone and with a pending manifest whose version and changelog are also
    // too long.
    for (const bool offer : {false, true}) {
        SCOPED_TRACE(offer);
        AppState state;
        state.screen = Screen::Update;
        state.update.state = UpdateFailed{LONG_WORDS + LONG_WORDS + LONG_WORDS};
        if (offer) {
            OtaManifest m;
            m.version = LONG_WORDS;
            m.changelog = "https://example.org/" + std::string(200, 'w');
            state.update.pending_manifest = m;
        }
        const Framebuffer f = draw(GetParam(), state, draw_update);
        // The update panel is 640 by 360 and centered; the probe covers its last 24 columns.
        const int32_t x0 = (w() - 640) / 2, y0 = (h() - 360) / 2;
        EXPECT_TRUE(region_is(f, x0 + 616, y0 + 60, 24, 280, UPDATE_PANEL)) << "inside the panel's right edge";
    }
}

// Each instantiation is named after its profile.
INSTANTIATE_TEST_SUITE_P(Profiles, LongText, ::testing::ValuesIn(test::SCREEN_PROFILES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
