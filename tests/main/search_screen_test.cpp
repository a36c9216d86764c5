/*
 * Drives the search keyboard through a ScriptedLoop and checks its state, its recorded worker
 * calls and its result channel. press feeds buttons to handle_search_key, which edits the query,
 * moves the highlight, closes the screen or starts a search. Starting a search inserts a "search"
 * shelf on the home screen, or reuses the one already there. A SearchFinished sent on the loop's
 * channel is later consumed by run_pass, which fills that shelf. The drawing tests render the home
 * screen and then the overlay into an in-memory framebuffer at two sizes, and probe pixels and
 * text at offsets from the centred 720 by 420 panel.
 */
#include "main/search_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/home_screen.h"
#include "support/pixel_probe.h"
#include "support/screen_colors.h"
#include "support/scripted_workers.h"

namespace qz {
namespace {

using test::ScriptedLoop;

using namespace test::screen_colors;

// Colours expected for the panel, header band, query box, its outline and plain key labels; the
// other colours come from the shared screen_colors set.
constexpr Color PANEL = 0xff160f2c;
constexpr Color HEADER = 0xff6a38b3;
constexpr Color BOX = 0xff231742;
constexpr Color BOX_OUTLINE = 0xff4a3482;
constexpr Color KEY_LABEL = 0xffcbd5e1;

using B = Button;

// Builds a history item whose title is derived from the id, always at episode 1, so
// build_initial_shelves gets a non-empty history to place in front of the other rows.
HistoryItem watched(const std::string& id) {
    HistoryItem h;
    h.movie_id = id;
    h.movie_title = "Phim " + id;
    h.episode_number = 1;
    h.episode_title = "Tập 1";
    h.server_name = "Server 1";
    return h;
}

// Builds a search result whose year is stored as the raw JSON text given, so "2020" here is kept
// as that text.
MediaItem found(const std::string& id, const std::string& year) {
    MediaItem m;
    m.id = id;
    m.title = "Kết quả " + id;
    m.slug = "slug-" + id;
    m.year = RawJson{year};
    return m;
}

// Takes one context from the loop and sends every button through it in order, so each press sees
// the state the previous press left.
void press(ScriptedLoop& loop, const std::vector<Button>& buttons) {
    LoopContext c = loop.ctx();
    for (Button b : buttons) handle_search_key(c, b);
}

// ------------------------------------------------------------ editing

struct EditCase {
    const char* name;
    std::string query;  // before the buttons
    size_t row, col;    // highlighted key before the buttons
    std::vector<Button> buttons;
    std::string expected;
};

// Lets gtest name a failing case by its name field instead of dumping the struct's bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class Editing : public testing::TestWithParam<EditCase> {};

// Every case starts on the search screen over the shelves of an empty history, with the query and
// highlighted key set directly before the presses.
TEST_P(Editing, ButtonsEditTheQuery) {
    const EditCase& c = GetParam();
    ScriptedLoop loop;
    build_initial_shelves(loop.state, {});
    loop.state.screen = Screen::Search;
    loop.state.search.query = c.query;
    loop.state.search.key_row = c.row;
    loop.state.search.key_col = c.col;
    press(loop, c.buttons);
    EXPECT_EQ(loop.state.search.query, c.expected);
    // Editing never searches and never leaves the keyboard.
    EXPECT_TRUE(loop.workers.calls.empty());
    EXPECT_EQ(loop.state.screen, Screen::Search);
}

// Queries at the 40-byte limit and one byte under it; the limit counts bytes, not characters, as
// FULL_WITH_O shows.
const std::string FORTY(40, 'a');
const std::string THIRTY_NINE(39, 'a');
// 38 ASCII bytes and a two-byte letter: 40 bytes, 39 characters.
const std::string FULL_WITH_O = std::string(38, 'a') + "Ó";

// Key (0,0) types 1, (1,0) Q, (1,1) W and (3,6) M; (2,9) deletes, (3,7) adds a space, (3,8)
// searches and (3,9) clears. X adds a space but never a second one in a row. Y removes one whole
// UTF-8 character, or a lone stray byte. Nothing is added once the query holds 40 bytes: 38 'a'
// plus the two bytes of Ó refuses W, and deleting Ó frees room for it. Search with an empty or
// blank query leaves the text unchanged.
INSTANTIATE_TEST_SUITE_P(
    Keys, Editing,
    testing::Values(
        EditCase{"digit_then_letter", "", 0, 0, {B::A, B::Down, B::A, B::Right, B::A}, "1QW"},
        EditCase{"last_row_letter", "", 3, 6, {B::A}, "M"},
        EditCase{"full_ignores_letters_digits_spaces", FORTY, 0, 3, {B::A, B::X, B::Down, B::A}, FORTY},
        EditCase{"full_still_deletes", FORTY, 0, 0, {B::Y}, THIRTY_NINE},
        EditCase{"thirty_nine_takes_one_more", THIRTY_NINE, 1, 0, {B::A, B::A}, THIRTY_NINE + "Q"},
        EditCase{"space_fills_the_last_byte", THIRTY_NINE, 0, 0, {B::X, B::X}, THIRTY_NINE + " "},
        EditCase{"full_multibyte_end_ignores_letters", FULL_WITH_O, 1, 1, {B::A}, FULL_WITH_O},
        EditCase{"delete_takes_whole_multibyte_char", FULL_WITH_O, 1, 1, {B::Y, B::A}, std::string(38, 'a') + "W"},
        EditCase{"delete_three_byte_char", "A▌", 0, 0, {B::Y}, "A"},
        EditCase{"delete_stray_byte_alone", "AB\xC3", 0, 0, {B::Y}, "AB"},
        EditCase{"delete_on_empty", "", 0, 0, {B::Y, B::Y}, ""},
        EditCase{"del_key", "PHIM", 2, 9, {B::A}, "PHI"},
        EditCase{"two_x_after_three_letters", "ABC", 0, 0, {B::X, B::X}, "ABC "},
        EditCase{"x_on_empty_gives_one_space", "", 0, 0, {B::X, B::X}, " "},
        EditCase{"space_key", "AB", 3, 7, {B::A, B::A}, "AB "},
        EditCase{"space_after_delete_of_space", "AB ", 0, 0, {B::Y, B::X}, "AB "},
        EditCase{"clear_key", "NARUTO", 3, 9, {B::A}, ""},
        EditCase{"search_on_empty", "", 3, 8, {B::A, B::Start}, ""},
        EditCase{"search_on_blanks", " ", 3, 8, {B::A, B::Start}, " "},
        EditCase{"other_buttons_do_nothing", "AB", 0, 0, {B::L1, B::R1, B::L2, B::R2, B::Select, B::Menu}, "AB"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MoveCase {
    const char* name;
    size_t row, col;
    std::vector<Button> buttons;
    size_t want_row, want_col;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class Moving : public testing::TestWithParam<MoveCase> {};

// The highlight moves on a grid of 4 rows and 10 columns and stops at each edge instead of
// wrapping.
TEST_P(Moving, HighlightStopsAtTheEdges) {
    const MoveCase& c = GetParam();
    ScriptedLoop loop;
    loop.state.screen = Screen::Search;
    loop.state.search.key_row = c.row;
    loop.state.search.key_col = c.col;
    press(loop, c.buttons);
    EXPECT_EQ(loop.state.search.key_row, c.want_row);
    EXPECT_EQ(loop.state.search.key_col, c.want_col);
}

// From (3,9), Up then two Lefts ends at (2,7); pressing Right at column 9 or Down at row 3 leaves
// the position unchanged.
INSTANTIATE_TEST_SUITE_P(Edges, Moving,
                         testing::Values(MoveCase{"right_from_col_9", 1, 9, {B::Right}, 1, 9},
                                         MoveCase{"down_from_row_3", 3, 4, {B::Down}, 3, 4},
                                         MoveCase{"up_left_from_origin", 0, 0, {B::Up, B::Left}, 0, 0},
                                         MoveCase{"across", 0, 0, {B::Down, B::Down, B::Right, B::Right}, 2, 2},
                                         MoveCase{"back", 3, 9, {B::Up, B::Left, B::Left}, 2, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// B goes back to Home without calling a worker and leaves both the query and the highlight as they
// were for the next visit.
TEST(SearchKeys, BClosesAndKeepsQueryAndHighlight) {
    ScriptedLoop loop;
    loop.state.screen = Screen::Search;
    loop.state.search.query = "ONE P";
    loop.state.search.key_row = 2;
    loop.state.search.key_col = 5;
    press(loop, {B::B});
    EXPECT_EQ(loop.state.screen, Screen::Home);
    EXPECT_EQ(loop.state.search.query, "ONE P");
    EXPECT_EQ(loop.state.search.key_row, 2u);
    EXPECT_EQ(loop.state.search.key_col, 5u);
    EXPECT_TRUE(loop.workers.calls.empty());
}

// A query of spaces only trims to nothing, so Start inserts no shelf, keeps focus, stays not busy
// and stays on the keyboard; one history item gives five rows.
TEST(SearchKeys, SearchOnBlanksLeavesShelvesAlone) {
    ScriptedLoop loop;
    build_initial_shelves(loop.state, {watched("a")});
    loop.state.screen = Screen::Search;
    loop.state.search.query = "   ";
    loop.state.home.selected_shelf = 3;
    press(loop, {B::Start});
    EXPECT_EQ(loop.state.home.shelves.size(), 5u);
    EXPECT_EQ(loop.state.home.selected_entry.size(), 5u);
    EXPECT_EQ(loop.state.home.selected_shelf, 3u);
    EXPECT_FALSE(loop.state.search.busy);
    EXPECT_EQ(loop.state.screen, Screen::Search);
}

// ------------------------------------------------------------ starting a search

struct PlaceCase {
    const char* name;
    bool with_history;
    size_t position;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class Placement : public testing::TestWithParam<PlaceCase> {};

TEST_P(Placement, SearchShelfGoesAfterContinueWatchingAndIsFocused) {
    const PlaceCase& c = GetParam();
    ScriptedLoop loop;
    std::vector<HistoryItem> history;
    if (c.with_history) history.push_back(watched("h"));
    build_initial_shelves(loop.state, history);
    // Row count before the search; the search must add exactly one row.
    const size_t before = loop.state.home.shelves.size();
    // Mark every row's own index, to see that they stay with their rows.
    for (size_t i = 0; i < before; ++i)
        loop.state.home.selected_entry[i] = 10 + i;
    // Focus starts on the last row, so the test can see it jump to the new search shelf.
    loop.state.home.selected_shelf = before - 1;
    loop.state.screen = Screen::Search;
    loop.state.search.query = " phim ";
    // Row 3, column 8 is the search key, so pressing A starts the search just as Start does.
    loop.state.search.key_row = 3;
    loop.state.search.key_col = 8;
    press(loop, {B::A});

    const AppState& s = loop.state;
    ASSERT_EQ(s.home.shelves.size(), before + 1);
    ASSERT_EQ(s.home.selected_entry.size(), before + 1);
    const Shelf& shelf = s.home.shelves[c.position];
    EXPECT_EQ(shelf.shelf_key, "search");
    EXPECT_EQ(shelf.title, "ĐANG TÌM: \"phim\"...");
    EXPECT_TRUE(shelf.entries.empty());
    EXPECT_TRUE(shelf.loading);
    EXPECT_FALSE(shelf.is_history);
    EXPECT_EQ(s.home.selected_entry[c.position], 0u);
    EXPECT_EQ(s.home.selected_shelf, c.position);
    // Rows before the insert position keep their index and later rows move down by one; with
    // history the search goes to position 1, so row 0 stays and row 1 becomes row 2.
    for (size_t i = 0; i < before; ++i) {
        const size_t moved = i < c.position ? i : i + 1;
        EXPECT_EQ(s.home.selected_entry[moved], 10 + i) << "row " << i;
    }
    // The worker gets the trimmed query, while the box keeps the spaces as typed.
    EXPECT_EQ(loop.workers.calls, std::vector<std::string>{"start_search phim"});
    EXPECT_TRUE(s.search.busy);
    EXPECT_EQ(s.screen, Screen::Home);
    EXPECT_EQ(s.search.query, " phim ");  // the box still shows the spaces
}

INSTANTIATE_TEST_SUITE_P(Rows, Placement,
                         testing::Values(PlaceCase{"with_continue_watching", true, 1},
                                         PlaceCase{"without_continue_watching", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A later search must reuse the existing search row even after a history row has pushed it from
// index 0 to 1: it clears the results and the browsing position, and it adds no second row.
TEST(SearchStart, SecondSearchReusesTheShelfWhereverItStands) {
    ScriptedLoop loop;
    build_initial_shelves(loop.state, {});
    AppState& s = loop.state;
    s.screen = Screen::Search;
    s.search.query = "naruto";
    press(loop, {B::Start});
    ASSERT_EQ(s.home.shelves[0].shelf_key, "search");
    // Results arrived and the user browsed them; then a continue-watching row
    // appeared in front after a playback.
    s.home.shelves[0].entries = {found("1", "2020"), found("2", "2021"), found("3", "2022")};
    s.home.shelves[0].loading = false;
    s.home.selected_entry[0] = 2;
    rebuild_history_shelf(s, {watched("h")});
    ASSERT_EQ(s.home.shelves[1].shelf_key, "search");
    // Focus is moved elsewhere, so the reuse must also move focus back to row 1.
    s.home.selected_shelf = 4;
    s.screen = Screen::Search;
    s.search.query = "one piece";
    press(loop, {B::Start});

    // Four rows from build_initial_shelves, the history row and one search row make six.
    EXPECT_EQ(s.home.shelves.size(), 6u);
    EXPECT_EQ(s.home.selected_entry.size(), 6u);
    size_t search_rows = 0;
    for (const Shelf& shelf : s.home.shelves)
        search_rows += shelf.shelf_key == "search";
    EXPECT_EQ(search_rows, 1u);
    EXPECT_EQ(s.home.shelves[1].title, "ĐANG TÌM: \"one piece\"...");
    EXPECT_TRUE(s.home.shelves[1].entries.empty());
    EXPECT_TRUE(s.home.shelves[1].loading);
    EXPECT_EQ(s.home.selected_entry[1], 0u);
    EXPECT_EQ(s.home.selected_shelf, 1u);
    EXPECT_EQ(loop.workers.calls, (std::vector<std::string>{"start_search naruto", "start_search one piece"}));
}

struct FinishCase {
    const char* name;
    ItemsResult result;
    std::string title;
    size_t entries;
};

void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }

class Finishing : public testing::TestWithParam<FinishCase> {};

// Through the real loop pass: the started search's row receives the result.
TEST_P(Finishing, ResultLandsInTheSearchRow) {
    const FinishCase& c = GetParam();
    ScriptedLoop loop;
    build_initial_shelves(loop.state, {watched("h")});
    loop.state.screen = Screen::Search;
    loop.state.search.query = " phim ";
    press(loop, {B::Start});
    ASSERT_TRUE(loop.state.search.busy);
    // The reply carries the trimmed query, the same one the search was started with.
    loop.results_tx.send(SearchFinished{c.result, "phim"});
    // Whatever run_pass writes to stderr is captured and dropped, keeping the test output quiet.
    testing::internal::CaptureStderr();
    LoopContext ctx = loop.ctx();
    // The test needs run_pass to return true before it looks at the shelves.
    ASSERT_TRUE(run_pass(ctx));
    testing::internal::GetCapturedStderr();
    const Shelf& shelf = loop.state.home.shelves[1];
    EXPECT_EQ(shelf.shelf_key, "search");
    EXPECT_EQ(shelf.title, c.title);
    EXPECT_EQ(shelf.entries.size(), c.entries);
    EXPECT_FALSE(shelf.loading);
    EXPECT_FALSE(loop.state.search.busy);
    // The history row stays in front, so the result must land in row 1 and not row 0.
    EXPECT_EQ(loop.state.home.shelves[0].shelf_key, "history");
}

// Three titles follow from the result: results found, an empty list, or an error message. For
// huge_error, "JSON parse error: " is 18 characters; with 181 x and the ellipsis that makes 200,
// and the title prefix is not counted.
INSTANTIATE_TEST_SUITE_P(
    Results, Finishing,
    testing::Values(FinishCase{"found", std::vector<MediaItem>{found("1", "2019"), found("2", "2024")},
                               "KẾT QUẢ TÌM KIẾM: \"phim\"", 2},
                    FinishCase{"nothing", std::vector<MediaItem>{}, "KHÔNG TÌM THẤY: \"phim\"", 0},
                    FinishCase{"error", std::string("Search request failed"), "LỖI TÌM KIẾM: Search request failed", 0},
                    // A parser message quoting a 20 MB answer is cut to 200 characters.
                    FinishCase{"huge_error", "JSON parse error: " + std::string(20'000'000, 'x'),
                               "LỖI TÌM KIẾM: JSON parse error: " + std::string(181, 'x') + "…", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ drawing

struct Size {
    uint32_t w, h;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.w << "x" << s.h; }

// x0 and y0 are the top-left corner of the centred 720 by 420 panel: (280, 150) at 1280x720 and
// (152, 174) at 1024x768.
class SearchDrawing : public testing::TestWithParam<Size> {
protected:
    int32_t x0() const { return (int32_t(GetParam().w) - 720) / 2; }
    int32_t y0() const { return (int32_t(GetParam().h) - 420) / 2; }

    // Draws the home screen with NoPosters as the poster source, then the search overlay on top
    // unless overlay is false, so a test can compare the two frames.
    Framebuffer render(const AppState& state, bool overlay = true) {
        Framebuffer fb = Framebuffer::in_memory(GetParam().w, GetParam().h);
        TextRenderer text(fb);
        NoPosters posters;
        draw_home(state, posters, text);
        if (overlay) draw_search_overlay(state, text);
        return fb;
    }
    // One history item, so the home screen under the overlay has a history row as well.
    static AppState home_state() {
        AppState s;
        build_initial_shelves(s, {watched("h")});
        s.screen = Screen::Search;
        return s;
    }
    // Size suffix for the names of the optional PNG dumps.
    std::string size_name() const { return std::to_string(GetParam().w) + "x" + std::to_string(GetParam().h); }
};

TEST_P(SearchDrawing, PanelOverTheDimmedHomeScreen) {
    AppState s = home_state();
    const Framebuffer home = render(s, false);
    const Framebuffer fb = render(s);
    const int32_t x0 = this->x0(), y0 = this->y0();
    for (uint32_t y = 0; y < fb.height(); ++y) {
        for (uint32_t x = 0; x < fb.width(); ++x) {
            const bool in_panel = int32_t(x) >= x0 && int32_t(x) < x0 + 720 && int32_t(y) >= y0 && int32_t(y) < y0 + 420;
            if (in_panel) continue;
            const Color h = home.at(x, y);
            // Outside the panel, each pixel is the home pixel with every colour channel scaled by
            // 47/255 in integer arithmetic and alpha forced opaque: a channel of 255 becomes 47
            // and one of 100 becomes 18.
            const Color want = 0xff000000u | ((((h >> 16) & 0xff) * 47 / 255) << 16) |
                               ((((h >> 8) & 0xff) * 47 / 255) << 8) | ((h & 0xff) * 47 / 255);
            ASSERT_EQ(fb.at(x, y), want) << "(" << x << ", " << y << ")";
        }
    }
    EXPECT_TRUE(test::region_is(fb, x0, y0 + 100, 2, 200, ACCENT));  // outline
    EXPECT_TRUE(test::region_is(fb, x0 + 718, y0 + 100, 2, 200, ACCENT));
    // The panel colour starts just inside the 2-pixel outline. The header band is probed near its
    // right end, away from the title text.
    EXPECT_TRUE(test::region_is(fb, x0 + 2, y0 + 120, 16, 100, PANEL));
    EXPECT_TRUE(test::region_is(fb, x0 + 600, y0 + 2, 100, 10, HEADER));
    EXPECT_TRUE(test::text_at(fb, "TÌM KIẾM PHIM TRÊN NUVALTO", x0 + 24, y0 + 14, WHITE, 18.0f, HEADER));
    EXPECT_TRUE(test::region_is(fb, x0 + 24, y0 + 80, 1, 14, BOX_OUTLINE));
    EXPECT_TRUE(test::text_at(fb, "Nhập tên phim cần tìm (Anime, Phim lẻ, Phim bộ)...", x0 + 38, y0 + 78,
                              SECONDARY, 16.0f, BOX));
    // The hint is centred across the 720-pixel panel width, near the bottom edge.
    const int32_t hint_w = test::text_width(SEARCH_HINT, 12.5f);
    EXPECT_TRUE(test::text_at(fb, SEARCH_HINT, x0 + (720 - hint_w) / 2, y0 + 398, SECONDARY, 12.5f, PANEL));
    // Without a search running the line under the box stays empty.
    EXPECT_TRUE(test::region_is(fb, x0 + 30, y0 + 114, 660, 20, PANEL));
}

TEST_P(SearchDrawing, HighlightedKeyAndLabels) {
    AppState s = home_state();
    s.search.key_row = 2;
    s.search.key_col = 9;  // DEL
    const Framebuffer fb = render(s);
    // Keys are 66 pixels wide on a 68-pixel pitch from x0 + 20, and rows are 50 pixels apart from
    // y0 + 134, so DEL at row 2, column 9 starts at (x0 + 632, y0 + 234).
    auto box_x = [&](int32_t k) { return x0() + 20 + 68 * k; };
    auto box_y = [&](int32_t r) { return y0() + 134 + 50 * r; };
    const int32_t lx = box_x(9), ly = box_y(2);
    // White bars run down both sides and along the top, but stop 8 to 10 pixels short of the
    // corners, where the accent fill of the key shows through.
    EXPECT_TRUE(test::region_is(fb, lx, ly + 8, 2, 26, WHITE));
    EXPECT_TRUE(test::region_is(fb, lx + 64, ly + 8, 2, 26, WHITE));
    EXPECT_TRUE(test::region_is(fb, lx + 10, ly, 46, 2, WHITE));
    EXPECT_TRUE(test::region_is(fb, lx + 2, ly + 2, 8, 8, ACCENT));
    EXPECT_TRUE(test::text_at(fb, "DEL", lx + (66 - test::text_width("DEL", 14.0f)) / 2, ly + 12, WHITE,
                              14.0f, ACCENT));
    // Neighbours are plain keys with grey labels.
    EXPECT_TRUE(test::region_is(fb, box_x(8) + 2, ly + 2, 8, 8, BOX));
    EXPECT_TRUE(test::region_is(fb, lx + 2, box_y(1) + 2, 8, 8, BOX));
    // Labels are centred in the 66-pixel key and start 12 pixels below its top, in grey on the
    // plain key colour.
    for (const auto& [label, r, k] : {std::tuple{"CÁCH", 3, 7}, std::tuple{"XÓA", 3, 9}, std::tuple{"1", 0, 0}}) {
        EXPECT_TRUE(test::text_at(fb, label, box_x(k) + (66 - test::text_width(label, 14.0f)) / 2,
                                  box_y(r) + 12, KEY_LABEL, 14.0f, BOX));
    }
    test::maybe_write_png(fb, "search_keyboard_" + size_name());
}

TEST_P(SearchDrawing, QueryWithCursorAndBusyLine) {
    AppState s = home_state();
    s.search.query = " phim ";
    s.search.busy = true;
    const Framebuffer fb = render(s);
    // The query is drawn as typed, leading and trailing spaces included, followed by the block
    // cursor.
    EXPECT_TRUE(test::text_at(fb, " phim ▌", x0() + 38, y0() + 78, WHITE, 16.0f, BOX));
    // The key row starts at y0 + 134 and covers the bottom of the line.
    EXPECT_TRUE(test::text_at(fb, SEARCH_BUSY_TEXT, x0() + 38, y0() + 122, HIGHLIGHT, 14.0f, PANEL, y0() + 134));
    test::maybe_write_png(fb, "search_busy_" + size_name());
}

// Both sizes run every drawing test, so each offset above is checked against two different panel
// origins.
INSTANTIATE_TEST_SUITE_P(Profiles, SearchDrawing, testing::Values(Size{1280, 720}, Size{1024, 768}),
                         [](const auto& info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

}  // namespace
}  // namespace qz
