// The buttons of favourites, recent searches and the continue-watching
// row's options, over AppState with scripted workers and real store files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/favorites.h"
#include "library/search_history.h"
#include "main/card_menu_screen.h"
#include "main/library_actions.h"
#include "support/child.h"
#include "support/library_loop.h"
#include "support/pixel_probe.h"

namespace qz {
namespace {

using test::LibraryLoop;
using Ids = std::vector<std::string>;
using Keys = std::vector<Button>;

// Builds the smallest catalog card the tests need. Its id also makes the title "Phim <id>" and the
// slug "slug-<id>", so a detail fetch for card "a" shows up in the workers' calls as "fetch_detail
// slug-a".
MediaItem title(const std::string& id) {
    MediaItem m;
    m.id = id;
    m.title = "Phim " + id;
    m.slug = "slug-" + id;
    return m;
}

// Uses the same id, title and slug pattern as title(), and adds an FHD quality and one episode.
// TheStoredEntryIsTheDetailsCard checks that a favourite saved from the detail screen keeps the
// slug, title and quality.
MediaDetail detail_of(const std::string& id) {
    MediaDetail d;
    d.id = id;
    d.title = "Phim " + id;
    d.slug = "slug-" + id;
    d.quality = "FHD";
    d.episodes = std::vector<EpisodeItem>{EpisodeItem{"Tập 1", "http://v/1", {}, 1u}};
    return d;
}

// Keeps the order of the items, so comparisons against expected lists check the order as well as
// the members.
Ids ids_of(const std::vector<MediaItem>& items) {
    Ids ids;
    for (const MediaItem& m : items) ids.push_back(m.id);
    return ids;
}

// Replaces the entries of every shelf whose key matches and clears its loading flag, as if the
// catalog had answered. If no shelf has that key, nothing changes.
void fill_row(LibraryLoop& loop, const std::string& key, const Ids& ids) {
    for (Shelf& s : loop.state.home.shelves) {
        if (s.shelf_key != key) continue;
        s.entries.clear();
        for (const std::string& id : ids) s.entries.emplace_back(title(id));
        s.loading = false;
    }
}

// Walks the list from its end, so the first id is recorded last. Every record has episode 2,
// position 120 of 1400 seconds and the same time of 1000. The history row is then rebuilt from the
// file as written, not from memory.
void record(LibraryLoop& loop, const Ids& newest_first) {
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        record_progress(loop.state.history_path,
                        {*it, "Phim " + *it, "", "Server 1", 2, "Tập 2", "http://v/" + *it, 120, 1400}, 1000);
    }
    rebuild_history_shelf(loop.state, load_history(loop.state.history_path));
}

// --- Y on the detail screen ---------------------------------------------------

struct DetailYCase {
    // Fields: the case's test name, favourites.json before the detail opens, how many times Y is
    // pressed, whether "m" is a favourite afterwards, and the file and row contents afterwards.
    const char* name;
    Ids stored_before;  // favourites.json before the detail opens
    int presses;
    bool favourite_after;
    Ids stored_after;
};

void PrintTo(const DetailYCase& c, std::ostream* os) { *os << c.name; }

// Drives the real key handling through LibraryLoop, with favourites kept in a real file.
class DetailFavoriteKey : public ::testing::TestWithParam<DetailYCase> {};

TEST_P(DetailFavoriteKey, YTogglesTheFileTheStateAndTheRow) {
    const DetailYCase& c = GetParam();
    LibraryLoop loop;
    // Favourites are added back to front because a new favourite goes in front (OnceAddsInFront
    // expects "m" before "a"). This way the file ends up listing stored_before in the given order.
    for (auto it = c.stored_before.rbegin(); it != c.stored_before.rend(); ++it) {
        set_favorite(loop.state.library.favorites_path, title(*it), true);
    }
    load_library(loop.state);
    rebuild_favorites_shelf(loop.state);
    // A DetailLoaded result opens the detail screen by itself, with no worker call. That is why
    // the workers' calls can be checked empty at the end.
    loop.results_tx.send(DetailLoaded{detail_of("m")});
    loop.pass();
    ASSERT_EQ(loop.state.screen, Screen::Detail);
    for (int i = 0; i < c.presses; ++i) loop.press({Button::Y});
    EXPECT_EQ(loop.state.screen, Screen::Detail);
    EXPECT_EQ(is_favorite(loop.state.library.favorites, "m"), c.favourite_after);
    EXPECT_EQ(ids_of(load_favorites(loop.state.library.favorites_path)), c.stored_after);
    // The favourites row must mirror the file, including its order. With nothing stored, the row's
    // ids come back empty.
    EXPECT_EQ(loop.row_ids(FAVORITES_SHELF_KEY), c.stored_after);
    EXPECT_TRUE(loop.workers.calls.empty()) << "Y fetches nothing";
}

// An even number of presses restores the starting list, and removing an entry keeps the others in
// their order. Y on the only favourite leaves the file empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetailFavoriteKey,
    ::testing::Values(DetailYCase{"OnceAddsInFront", {"a"}, 1, true, {"m", "a"}},
                      DetailYCase{"TwiceTakesItOutAgain", {"a"}, 2, false, {"a"}},
                      DetailYCase{"OnAFavouriteRemovesIt", {"a", "m", "b"}, 1, false, {"a", "b"}},
                      DetailYCase{"FirstFavouriteMakesTheRow", {}, 1, true, {"m"}},
                      DetailYCase{"LastFavouriteRemovesTheRow", {"m"}, 1, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The favourite here is saved from a loaded detail rather than from a catalog card. So its slug,
// title and quality must come from detail_of("m").
TEST(DetailFavoriteKey, TheStoredEntryIsTheDetailsCard) {
    LibraryLoop loop;
    loop.results_tx.send(DetailLoaded{detail_of("m")});
    loop.pass();
    loop.press({Button::Y});
    const auto stored = load_favorites(loop.state.library.favorites_path);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].slug, "slug-m");
    EXPECT_EQ(stored[0].title, "Phim m");
    EXPECT_EQ(stored[0].quality, "FHD");
    // A on the new card fetches the same detail again.
    loop.press({Button::B});
    // Dereferences the position without a check, so the favourites row has to exist after the
    // single Y press.
    loop.state.home.selected_shelf = *shelf_position(loop.state, FAVORITES_SHELF_KEY);
    loop.press({Button::A});
    EXPECT_EQ(loop.workers.calls, (std::vector<std::string>{"fetch_detail slug-m"}));
}

// --- Menu on a catalog or favourites card -----------------------------------

struct CardMenuCase {
    // Fields: the case's test name, the shelf key to focus, favourites before, the keys pressed in
    // order, and the favourites afterwards.
    const char* name;
    std::string row;  // where the focus is
    Ids favourites_before;
    Keys keys;
    Ids favourites_after;
};

void PrintTo(const CardMenuCase& c, std::ostream* os) { *os << c.name; }

class CatalogCardMenu : public ::testing::TestWithParam<CardMenuCase> {};

TEST_P(CatalogCardMenu, OffersToAddOrRemoveTheFocusedTitle) {
    const CardMenuCase& c = GetParam();
    LibraryLoop loop;
    // Back to front for the same reason as in DetailFavoriteKey, so the file lists
    // favourites_before as given.
    for (auto it = c.favourites_before.rbegin(); it != c.favourites_before.rend(); ++it) {
        set_favorite(loop.state.library.favorites_path, title(*it), true);
    }
    load_library(loop.state);
    rebuild_favorites_shelf(loop.state);
    fill_row(loop, "phim-le", {"a", "b", "c"});
    // Focuses the second card of the chosen row. On "phim-le" that is "b"; on the favourites row
    // {"p","q","r"} it is "q".
    loop.state.home.selected_shelf = *shelf_position(loop.state, c.row);
    loop.state.home.selected_entry[loop.state.home.selected_shelf] = 1;
    // Whatever the keys, each case ends with the menu closed, back on the home screen, and with no
    // fetch requested.
    loop.press(c.keys);
    EXPECT_EQ(loop.state.screen, Screen::Home);
    EXPECT_FALSE(loop.state.card_menu.has_value());
    EXPECT_EQ(ids_of(load_favorites(loop.state.library.favorites_path)), c.favourites_after);
    EXPECT_EQ(loop.row_ids(FAVORITES_SHELF_KEY), c.favourites_after);
    EXPECT_TRUE(loop.workers.calls.empty());
}

// DPadDoesNothingWhileOpen shows that Left, Down and Y are swallowed while the panel is open. A
// still adds "b", the card that was focused when Menu was pressed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogCardMenu,
    ::testing::Values(
        CardMenuCase{"AConfirmsAdding", "phim-le", {"x"}, {Button::Menu, Button::A}, {"b", "x"}},
        CardMenuCase{"BKeepsTheListAsItWas", "phim-le", {"x"}, {Button::Menu, Button::B}, {"x"}},
        CardMenuCase{"MenuAgainClosesThePanel", "phim-le", {}, {Button::Menu, Button::Menu}, {}},
        CardMenuCase{"AFavouriteOnACatalogRowIsRemoved", "phim-le", {"b", "x"}, {Button::Menu, Button::A}, {"x"}},
        CardMenuCase{"OnTheFavouritesRowRemoves", FAVORITES_SHELF_KEY, {"p", "q", "r"}, {Button::Menu, Button::A},
                     {"p", "r"}},
        CardMenuCase{"DPadDoesNothingWhileOpen", "phim-le", {},
                     {Button::Menu, Button::Left, Button::Down, Button::Y, Button::A}, {"b"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The panel's action follows whether the focused title is already a favourite. After A adds "a",
// Menu offers RemoveFavorite.
TEST(CatalogCardMenu, OpensWithTheRightOfferAndNothingWithoutACard) {
    LibraryLoop loop;
    // No shelf has entries yet, so Menu has no card to act on and the screen stays Home.
    loop.press({Button::Menu});  // the rows are still loading: no card
    EXPECT_EQ(loop.state.screen, Screen::Home);
    fill_row(loop, "phim-le", {"a"});
    loop.press({Button::Menu});
    ASSERT_EQ(loop.state.screen, Screen::CardMenu);
    EXPECT_EQ(loop.state.card_menu->action, CardAction::AddFavorite);
    // A confirms the add and closes the panel. Menu then reopens it on the same card.
    loop.press({Button::A, Button::Menu});
    ASSERT_EQ(loop.state.screen, Screen::CardMenu);
    EXPECT_EQ(loop.state.card_menu->action, CardAction::RemoveFavorite);
}

// --- Menu on a continue-watching card ---------------------------------------

struct ForgetCase {
    // Fields: the case's test name, history ids newest first, the focused card's index in the
    // history row, the keys, the ids left afterwards, and the row key and card id that should hold
    // the focus.
    const char* name;
    Ids history;
    size_t focused;
    Keys keys;
    Ids history_after;
    std::string focused_row;  // the row focused afterwards
    std::string focused_card;
};

void PrintTo(const ForgetCase& c, std::ostream* os) { *os << c.name; }

class ForgetWatching : public ::testing::TestWithParam<ForgetCase> {};

TEST_P(ForgetWatching, RemovesTheRecordAndFocusesTheNeighbour) {
    const ForgetCase& c = GetParam();
    LibraryLoop loop;
    fill_row(loop, "phim-le", {"a", "b"});
    // The history is recorded after the catalog row is filled, so rebuild_history_shelf adds its
    // row to shelves that already hold "a" and "b".
    record(loop, c.history);
    // Shelf 0 is the continue-watching row, which comes first (see FavoritesRow).
    loop.state.home.selected_shelf = 0;
    loop.state.home.selected_entry[0] = c.focused;
    loop.press(c.keys);
    EXPECT_EQ(loop.state.screen, Screen::Home);
    Ids stored;
    for (const HistoryItem& h : load_history(loop.state.history_path)) stored.push_back(h.movie_id);
    EXPECT_EQ(stored, c.history_after);
    EXPECT_EQ(loop.row_ids(HISTORY_SHELF_KEY), c.history_after);
    const HomeState& home = loop.state.home;
    ASSERT_LT(home.selected_shelf, home.shelves.size());
    EXPECT_EQ(home.shelves[home.selected_shelf].shelf_key, c.focused_row);
    const ShelfEntry* card = focused_entry(loop.state);
    ASSERT_NE(card, nullptr);
    // The focused card is either a history record or a catalog item. When the history row
    // disappears, focus lands on the catalog card "a".
    EXPECT_EQ(std::holds_alternative<HistoryItem>(*card) ? std::get<HistoryItem>(*card).movie_id
                                                         : std::get<MediaItem>(*card).id,
              c.focused_card);
    // Forgetting a record never starts playback.
    EXPECT_TRUE(loop.player.plays.empty());
}

// Focus goes to the record that slides into the removed slot, or to the one before it if the last
// one was removed. Removing the only record removes the row and moves focus to the first card of
// "phim-le".
INSTANTIATE_TEST_SUITE_P(
    Cases, ForgetWatching,
    ::testing::Values(
        ForgetCase{"FirstGivesWayToTheNext", {"h1", "h2", "h3"}, 0, {Button::Menu, Button::A}, {"h2", "h3"},
                   HISTORY_SHELF_KEY, "h2"},
        ForgetCase{"MiddleGivesWayToTheNext", {"h1", "h2", "h3"}, 1, {Button::Menu, Button::A}, {"h1", "h3"},
                   HISTORY_SHELF_KEY, "h3"},
        ForgetCase{"LastGivesWayToTheOneBefore", {"h1", "h2", "h3"}, 2, {Button::Menu, Button::A}, {"h1", "h2"},
                   HISTORY_SHELF_KEY, "h2"},
        ForgetCase{"BKeepsIt", {"h1", "h2"}, 1, {Button::Menu, Button::B}, {"h1", "h2"}, HISTORY_SHELF_KEY, "h2"},
        ForgetCase{"TheOnlyOneTakesTheRowAway", {"h1"}, 0, {Button::Menu, Button::A}, {}, "phim-le", "a"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the default focus on the newest record, Menu then A forgets "h1". Rebuilding every row from
// the file shows the removal was written to disk, not just made in memory.
TEST(ForgetWatching, TheRowStaysGoneAfterAReload) {
    LibraryLoop loop;
    record(loop, {"h1", "h2"});
    loop.press({Button::Menu, Button::A});
    build_initial_shelves(loop.state, load_history(loop.state.history_path));
    EXPECT_EQ(loop.row_ids(HISTORY_SHELF_KEY), (Ids{"h2"}));
}

// --- the favourites row's place ------------------------------------------------

TEST(FavoritesRow, ComesAfterContinueWatchingAndBeforeSearchResults) {
    // Start on the search screen with a query runs the search. The search row goes in after the
    // favourites row and takes the focus, at index 2.
    LibraryLoop loop;
    set_favorite(loop.state.library.favorites_path, title("f"), true);
    load_library(loop.state);
    record(loop, {"h"});
    build_initial_shelves(loop.state, load_history(loop.state.history_path));
    loop.state.screen = Screen::Search;
    loop.state.search.query = "abc";
    loop.press({Button::Start});
    EXPECT_EQ(loop.row_keys(), (Ids{HISTORY_SHELF_KEY, FAVORITES_SHELF_KEY, SEARCH_SHELF_KEY, "phim-le", "phim-bo",
                                    "hoat-hinh", "trending"}));
    EXPECT_EQ(loop.state.home.selected_shelf, 2u);
    EXPECT_EQ(loop.state.home.shelves[1].title, "♥ YÊU THÍCH");
}

// --- recent searches ---------------------------------------------------------------

struct RecentCase {
    // Fields: the case's test name, stored queries newest first, the typed query, the keys, the
    // searches the workers should receive, the stored list afterwards, and the expected screen.
    const char* name;
    std::vector<std::string> recent;
    std::string query;
    Keys keys;
    std::vector<std::string> searches;  // what the workers were asked
    std::vector<std::string> recent_after;
    Screen screen;
};

void PrintTo(const RecentCase& c, std::ostream* os) { *os << c.name; }

class RecentSearchKeys : public ::testing::TestWithParam<RecentCase> {};

TEST_P(RecentSearchKeys, ReachedFromTheKeyboardAndRunAtOnce) {
    const RecentCase& c = GetParam();
    LibraryLoop loop;
    // Queries are recorded back to front because record_search puts the newest first.
    // ATypedSearchIsRecordedFirst expects "bleach" before "naruto".
    for (auto it = c.recent.rbegin(); it != c.recent.rend(); ++it) {
        record_search(loop.state.library.search_history_path, *it);
    }
    load_library(loop.state);
    loop.state.screen = Screen::Search;
    loop.state.search.query = c.query;
    // Down from key row 3 reaches the recent-searches row, which every case starting with Down
    // relies on. If there are no recent queries, Down stays on the keys.
    loop.state.search.key_row = 3;
    loop.press(c.keys);
    EXPECT_EQ(loop.workers.calls, c.searches);
    EXPECT_EQ(loop.state.library.recent_searches, c.recent_after);
    EXPECT_EQ(load_search_history(loop.state.library.search_history_path), c.recent_after);
    EXPECT_EQ(loop.state.screen, c.screen);
}

// Running a recent query ignores the typed text and moves that query to the top. A typed query is
// stored and searched without its surrounding blanks. Once Y removes the last recent query, the
// highlight returns to the keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecentSearchKeys,
    ::testing::Values(
        RecentCase{"DownThenARunsTheNewest", {"naruto", "conan"}, "", {Button::Down, Button::A},
                   {"start_search naruto"}, {"naruto", "conan"}, Screen::Home},
        RecentCase{"RightReachesTheNextAndMovesItToTheTop", {"naruto", "conan"}, "xyz",
                   {Button::Down, Button::Right, Button::Right, Button::A}, {"start_search conan"},
                   {"conan", "naruto"}, Screen::Home},
        RecentCase{"YForgetsTheHighlightedOne", {"naruto", "conan", "one piece"}, "",
                   {Button::Down, Button::Right, Button::Y}, {}, {"naruto", "one piece"}, Screen::Search},
        RecentCase{"UpGoesBackToTheKeys", {"naruto"}, "", {Button::Down, Button::Up, Button::A}, {}, {"naruto"},
                   Screen::Search},
        RecentCase{"NoRecentQueriesDownStays", {}, "", {Button::Down, Button::A}, {}, {}, Screen::Search},
        RecentCase{"ATypedSearchIsRecordedFirst", {"naruto"}, "  bleach ", {Button::Start},
                   {"start_search bleach"}, {"bleach", "naruto"}, Screen::Home},
        RecentCase{"YForgettingTheLastGoesBackToTheKeys", {"naruto"}, "ab",
                   {Button::Down, Button::Y, Button::Y}, {}, {}, Screen::Search}),
    [](const auto& info) { return std::string(info.param.name); });

// Recorded c, b, a, so "a" is newest. Four Rights across three entries stop at index 2. After Up,
// Y on the keys edits the query ("ab" becomes "a") and leaves the stored list untouched.
TEST(RecentSearchKeys, YOnTheKeysStillDeletesAndTheHighlightStaysInTheRow) {
    LibraryLoop loop;
    for (const char* q : {"c", "b", "a"}) record_search(loop.state.library.search_history_path, q);
    load_library(loop.state);
    loop.state.screen = Screen::Search;
    loop.state.search.query = "ab";
    loop.state.search.key_row = 3;
    loop.press({Button::Down, Button::Right, Button::Right, Button::Right, Button::Right});
    EXPECT_EQ(loop.state.search.recent, 2u);
    loop.press({Button::Up, Button::Y});
    EXPECT_EQ(loop.state.search.query, "a");
    EXPECT_EQ(loop.state.library.recent_searches, (std::vector<std::string>{"a", "b", "c"}));
}

// --- a detail that could not be fetched ----------------------------------------

class DetailFailure : public ::testing::TestWithParam<test::ScreenProfile> {};

// The failed fetch is answered through the result channel like a real worker would. It leaves the
// home rows as they were and shows a timed notice.
TEST_P(DetailFailure, NoticeOnTheHomeScreenForItsTimeOnly) {
    LibraryLoop loop(GetParam().width, GetParam().height);
    fill_row(loop, "phim-le", {"a"});
    loop.press({Button::A});
    EXPECT_EQ(loop.workers.calls, (std::vector<std::string>{"fetch_detail slug-a"}));
    loop.results_tx.send(DetailLoaded{std::string("Failed to fetch media metadata")});
    // Capturing must start before the pass that handles the failure, since that pass writes the
    // error line.
    testing::internal::CaptureStderr();
    loop.pass();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Error] Detail load failed: Failed to fetch media metadata\n");
    EXPECT_EQ(loop.state.screen, Screen::Home);
    ASSERT_TRUE(loop.state.notice.has_value());
    EXPECT_EQ(loop.state.notice->text, "Không tải được thông tin phim");
    EXPECT_EQ(loop.row_ids("phim-le"), (Ids{"a"})) << "the row stays as it was";

    // The screens' notice box: centred, its text 15 px high, 108 px above the bottom.
    const int32_t w = int32_t(GetParam().width), h = int32_t(GetParam().height);
    // Centres the notice text. For example, on a 640-pixel-wide screen, a 200-pixel text starts at
    // x = 220. Its baseline sits at h - 93.
    const int32_t text_x = (w - test::text_width("Không tải được thông tin phim", 15.0f)) / 2;
    EXPECT_TRUE(test::text_at(loop.fb, "Không tải được thông tin phim", text_x, h - 108 + 15, 0xffffffff, 15.0f,
                              0xff1d1438));
    // Still there just before its time is up, gone after.
    loop.pass(NOTICE_DURATION - std::chrono::milliseconds(20));
    // After NOTICE_DURATION less 20 ms, the notice survives one more pass and is gone after the
    // next. The final probe checks that the pixels were redrawn, not just that the state was
    // cleared.
    loop.pass();
    EXPECT_TRUE(loop.state.notice.has_value());
    loop.pass();
    EXPECT_FALSE(loop.state.notice.has_value());
    EXPECT_FALSE(test::text_at(loop.fb, "Không tải được thông tin phim", text_x, h - 108 + 15, 0xffffffff, 15.0f,
                               0xff1d1438));
}

INSTANTIATE_TEST_SUITE_P(Profiles, DetailFailure, ::testing::ValuesIn(test::SCREEN_PROFILES),
                         [](const auto& info) { return std::string(info.param.name); });

// An answer for another title, arriving while a detail is open, leaves that
// screen clean.
TEST(DetailFailure, NoNoticeOverAnOpenDetail) {
    // The failure arrives while a detail screen is open. Its stderr line is captured only to keep
    // the output quiet, and no notice may appear over the detail.
    LibraryLoop loop;
    loop.results_tx.send(DetailLoaded{detail_of("m")});
    loop.pass();
    loop.results_tx.send(DetailLoaded{std::string("Failed to fetch media metadata")});
    testing::internal::CaptureStderr();
    loop.pass();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(loop.state.screen, Screen::Detail);
    EXPECT_FALSE(loop.state.notice.has_value());
}

}  // namespace
}  // namespace qz
