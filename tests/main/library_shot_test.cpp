// The favourites, recent searches and card options as drawn, at both screen
// sizes: the detail header's state, the favourites row, the recent queries
// under the keyboard and the confirm panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/card_menu_screen.h"
#include "main/detail_screen.h"
#include "main/home_screen.h"
#include "main/search_screen.h"
#include "support/child.h"
#include "support/pixel_probe.h"
#include "support/screen_colors.h"

namespace qz {
namespace {

using test::text_at;
using test::text_width;
using namespace test::screen_colors;

// Each of these colors is passed to text_at as the fill expected behind a label. It must equal the
// fill the screen paints there, or the probe fails even when the text itself is placed right.
constexpr Color FAVOURITE_PILL = 0xffbe185d;
constexpr Color CHIP = 0xff2a1c50;
constexpr Color KEY_FILL = 0xff231742;
constexpr Color KEY_LABEL = 0xffcbd5e1;
constexpr Color PANEL = 0xff1d1438;
constexpr Color REMOVE_BAND = 0xff991b1b;
constexpr Color HEADER_BAND = 0xff6a38b3;

// Builds a bare catalog entry whose title and slug come from the id: "a" gives the title "Phim a",
// which the confirm panel is expected to draw, and the slug "slug-a".
MediaItem title(const std::string& id) {
    MediaItem m;
    m.id = id;
    m.title = "Phim " + id;
    m.slug = "slug-" + id;
    return m;
}

// Every test runs once for each entry of SCREEN_PROFILES. Probes are therefore either fixed
// offsets from the top-left or derived from w() and h(), so they hold at both sizes.
class LibraryShot : public ::testing::TestWithParam<test::ScreenProfile> {
protected:
    int32_t w() const { return int32_t(GetParam().width); }
    int32_t h() const { return int32_t(GetParam().height); }
    // Draws one screen into an in-memory frame of the profile's size. NoPosters leaves every
    // poster slot without an image. The frame is handed to maybe_write_png under the given name
    // plus "_" and the profile name, e.g. "detail_favourite_" followed by the profile.
    Framebuffer draw(const AppState& state, void (*screen)(const AppState&, PosterLookup&, TextRenderer&),
                     const std::string& name) {
        Framebuffer fb = Framebuffer::in_memory(GetParam().width, GetParam().height);
        TextRenderer text(fb);
        NoPosters posters;
        screen(state, posters, text);
        test::maybe_write_png(fb, name + "_" + GetParam().name);
        return fb;
    }
};

TEST_P(LibraryShot, DetailHeaderShowsTheFavouriteStateAndTheFooterNamesY) {
    // The two states are equal except that the favourite case puts a "m" item into
    // library.favorites, so any difference in the header comes from that alone.
    for (const bool favourite : {false, true}) {
        SCOPED_TRACE(favourite);
        AppState state;
        state.screen = Screen::Detail;
        MediaDetail d;
        d.id = "m";
        d.slug = "m";
        d.title = "Phim m";
        state.detail.media = d;
        if (favourite) state.library.favorites.push_back(title("m"));
        const Framebuffer f = draw(state, draw_detail, favourite ? "detail_favourite" : "detail_not_favourite");
        // The pill starts 20 pixels after the measured end of the header title, which begins at x
        // 24. Its label is inset 14 further, so both pill variants are probed at the same x
        // whichever label they carry.
        const int32_t pill_x = 24 + text_width("◀ THÔNG TIN PHIM & TẬP PHÁT", 18.0f) + 20;
        EXPECT_TRUE(text_at(f, "◀ THÔNG TIN PHIM & TẬP PHÁT", 24, 16, WHITE, 18.0f, BAR));
        if (favourite) {
            EXPECT_TRUE(text_at(f, "♥ Đã yêu thích", pill_x + 14, 18, WHITE, 13.0f, FAVOURITE_PILL));
        } else {
            EXPECT_TRUE(text_at(f, "[Y] Yêu thích", pill_x + 14, 18, SECONDARY, 13.0f, CHIP));
        }
        // The footer is probed 30 pixels above the bottom edge, so its y follows the profile's
        // height.
        EXPECT_TRUE(text_at(f,
                            "[A] Bắt đầu phát video   [D-Pad Lên/Xuống] Chọn tập   [Y] Yêu thích   [B] Quay lại "
                            "danh mục",
                            24, h() - 30, WHITE, 14.0f, BAR));
    }
}

TEST_P(LibraryShot, FavouritesRowWithItsTitleOnTheBarAndItsCount) {
    AppState state;
    // With favourites present, build_initial_shelves puts their row first. The ASSERT checks this
    // before drawing, so a wrong row order fails there and not as a pixel mismatch.
    state.library.favorites = {title("f"), title("g")};
    build_initial_shelves(state, {});
    ASSERT_EQ(state.home.shelves[0].shelf_key, "favorites");
    const Framebuffer f = draw(state, draw_home, "home_favourites_row");
    EXPECT_TRUE(text_at(f, "♥ YÊU THÍCH", 36, 230, WHITE, 15.0f, BACKGROUND));
    // The count sits 8 pixels after the title's measured width and 3 pixels lower in a smaller
    // size. With two favourites it reads "(2 phim)".
    EXPECT_TRUE(text_at(f, "(2 phim)", 36 + text_width("♥ YÊU THÍCH", 15.0f) + 8, 233, SECONDARY, 12.0f, BACKGROUND));
    // The next row's title, unfocused, one row step lower.
    EXPECT_TRUE(text_at(f, state.home.shelves[1].title, 24, 288 + 231, SECONDARY, 14.0f, BACKGROUND));
}

TEST_P(LibraryShot, RecentQueriesUnderTheKeyboard) {
    for (const bool on_recent : {false, true}) {
        SCOPED_TRACE(on_recent);
        AppState state;
        state.screen = Screen::Search;
        state.library.recent_searches = {"naruto", "conan"};
        // Setting search.recent moves the highlight onto the recent row; 1 is the second query,
        // "conan".
        if (on_recent) state.search.recent = 1;
        const Framebuffer f = draw(state, draw_search, on_recent ? "search_recent_lit" : "search_recent");
        // The search panel is 720 by 420 and centered, so every probe is an offset from its
        // top-left corner (x0, y0).
        const int32_t x0 = (w() - 720) / 2, y0 = (h() - 420) / 2;
        const int32_t label_w = text_width("Gần đây:", 13.0f);
        EXPECT_TRUE(text_at(f, "Gần đây:", x0 + 24, y0 + 350, SECONDARY, 13.0f, BAR));
        // Chips run left to right, the first one 12 pixels after the "Gần đây:" label. Each chip
        // is its text width plus 24 of padding, with the label 12 inside, and chips are 8 apart.
        // So the second chip starts at first + width("naruto") + 32.
        const int32_t first = x0 + 24 + label_w + 12;
        const int32_t second = first + text_width("naruto", 13.0f) + 24 + 8;
        EXPECT_TRUE(text_at(f, "naruto", first + 12, y0 + 350, KEY_LABEL, 13.0f, KEY_FILL));
        if (on_recent) {
            // Only the highlighted chip changes to the accent fill; "naruto" is drawn as a plain
            // key in both cases.
            EXPECT_TRUE(text_at(f, "conan", second + 12, y0 + 350, WHITE, 13.0f, ACCENT));
            // No key is lit while the highlight is on the row.
            EXPECT_TRUE(text_at(f, "1", x0 + 20 + (66 - text_width("1", 14.0f)) / 2, y0 + 146, KEY_LABEL, 14.0f,
                                KEY_FILL));
        } else {
            EXPECT_TRUE(text_at(f, "conan", second + 12, y0 + 350, KEY_LABEL, 13.0f, KEY_FILL));
        }
        // The hint follows the focus. On the recent row, A searches again and Y removes the query.
        // On the keyboard, Y deletes backwards and X types a space.
        const std::string hint =
            on_recent ? "[D-PAD] Di chuyển  •  [A] Tìm lại  •  [Y] Xóa khỏi gần đây  •  [START] Tìm ngay  •  [B] Đóng"
                      : "[D-PAD] Di chuyển  •  [A] Chọn  •  [Y] Xóa lùi  •  [X] Dấu cách  •  [START] Tìm ngay  •  "
                        "[B] Đóng";
        // The hint is centered in the 720-pixel panel width at 12.5 points.
        EXPECT_TRUE(text_at(f, hint, x0 + (720 - text_width(hint, 12.5f)) / 2, y0 + 398, SECONDARY, 12.5f, BAR));
    }
}

// Eight long queries: the row ends inside the panel, and the highlighted
// last one is on it.
TEST_P(LibraryShot, RecentRowStaysInsideThePanel) {
    AppState state;
    state.screen = Screen::Search;
    // Each query is a digit followed by 60 'W's, so the eight together are far wider than the
    // panel. Index 7 lights the last one.
    for (int i = 0; i < 8; ++i) state.library.recent_searches.push_back(std::to_string(i) + std::string(60, 'W'));
    state.search.recent = 7;
    const Framebuffer f = draw(state, draw_search, "search_recent_long");
    const int32_t x0 = (w() - 720) / 2, y0 = (h() - 420) / 2;
    // The strip from x0 + 696 to the panel's edge must hold only bar color, while the wide region
    // from x0 + 100 must hold something else. Together they show the row is drawn but stops short
    // of the margin.
    EXPECT_TRUE(test::region_is(f, x0 + 696, y0 + 336, 22, 42, BAR)) << "right margin of the panel";
    EXPECT_TRUE(test::region_has_other(f, x0 + 100, y0 + 340, 590, 34, BAR));
}

// One confirm-panel variant: the entry and action put into card_menu, plus the band color, heading
// and key line expected for them.
struct PanelCase {
    const char* name;
    ShelfEntry entry;
    CardAction action;
    Color band;
    std::string heading, keys;
};

TEST_P(LibraryShot, ConfirmPanelOverTheDimmedHome) {
    // The stored position of 754 seconds is what the panel shows as "Đã xem 12:34", since 754 = 12
    // × 60 + 34.
    HistoryItem watched{"h", "Phim đang xem", "", "Server 1", 3, "Tập 3", "http://v", 754, 1400, 1};
    // Forgetting a watched item uses the remove band, while adding and removing a favourite share
    // the header band and differ only in heading and keys.
    const PanelCase cases[] = {
        {"forget", watched, CardAction::ForgetWatching, REMOVE_BAND, "Xoá khỏi danh sách đang xem?",
         "[A] Xoá  •  [B] Giữ lại"},
        {"add", title("a"), CardAction::AddFavorite, HEADER_BAND, "Thêm vào yêu thích",
         "[A] Thêm vào yêu thích  •  [B] Đóng"},
        {"remove", title("a"), CardAction::RemoveFavorite, HEADER_BAND, "Bỏ yêu thích",
         "[A] Bỏ yêu thích  •  [B] Đóng"},
    };
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        // The home rows are built first, so the dimmed screen behind the panel has its usual
        // content.
        build_initial_shelves(state, {});
        state.screen = Screen::CardMenu;
        state.card_menu = CardMenuState{c.action, c.entry};
        const Framebuffer f = draw(state, draw_card_menu, std::string("card_menu_") + c.name);
        // The confirm panel is 560 by 220 and centered.
        const int32_t x0 = (w() - 560) / 2, y0 = (h() - 220) / 2;
        EXPECT_TRUE(text_at(f, c.heading, x0 + 24, y0 + 14, WHITE, 18.0f, c.band));
        EXPECT_TRUE(text_at(f, c.keys, x0 + 24, y0 + 170, HIGHLIGHT, 15.0f, PANEL));
        // The expected name depends on the entry kind: the history record's movie title, or the
        // catalog item's "Phim a".
        const std::string name = std::holds_alternative<HistoryItem>(c.entry) ? "Phim đang xem" : "Phim a";
        EXPECT_TRUE(text_at(f, name, x0 + 24, y0 + 72, WHITE, 18.0f, PANEL));
        // Only the forget panel draws the episode and watched-position line.
        if (c.action == CardAction::ForgetWatching) {
            EXPECT_TRUE(text_at(f, "Tập 3 • Đã xem 12:34", x0 + 24, y0 + 106, SECONDARY, 14.0f, PANEL));
        }
        // The home screen behind is dimmed: its background keeps 79/255.
        EXPECT_EQ(f.at(4, uint32_t(h() / 2)), test::dimmed(BACKGROUND, 79));
    }
}

// Each instantiation is named after its profile, which is also the suffix of the image files
// written by draw.
INSTANTIATE_TEST_SUITE_P(Profiles, LibraryShot, ::testing::ValuesIn(test::SCREEN_PROFILES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
