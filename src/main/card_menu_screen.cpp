/*
 * Runs the options panel for the focused home card. open_card_menu picks the action from the
 * card's kind and favourite state, handle_card_menu_key closes the panel and carries out that
 * action on A, and the draw functions paint the panel centred over the dimmed home screen. The
 * chosen action and the card's entry live in state.card_menu from opening until the panel closes,
 * and the panel's texts are derived from them on every draw.
 */
#include "main/card_menu_screen.h"

#include <string>
#include <variant>

#include "graphics/draw.h"
#include "graphics/palette.h"
#include "graphics/widgets.h"
#include "library/favorites.h"
#include "main/home_screen.h"
#include "main/library_actions.h"

namespace qz {

namespace {

constexpr int32_t PANEL_W = 560;
constexpr int32_t PANEL_H = 220;
constexpr int32_t TEXT_DX = 24;
// Text is inset by TEXT_DX on both sides, giving 560 - 2 * 24 = 512 pixels of line width.
constexpr int32_t TEXT_W = PANEL_W - 2 * TEXT_DX;
constexpr uint32_t DIM_KEEP = 79;
// A removal is confirmed under a red band, like the update panel's failures.
constexpr Color REMOVE_BAND = 0xff991b1b;

struct PanelTexts {
    Color band;
    const char* title;
    std::string name;
    std::string detail;
    const char* keys;
};

// A history entry always gets the removal texts under the red band. Any other entry is read as a
// MediaItem, whose texts follow the action chosen when the menu opened.
PanelTexts panel_texts(const CardMenuState& menu) {
    if (const auto* h = std::get_if<HistoryItem>(&menu.entry)) {
        return {REMOVE_BAND, FORGET_WATCHING_TITLE, h->movie_title,
                "Tập " + std::to_string(h->episode_number) + " • Đã xem " + watched_clock(h->last_pos_secs),
                "[A] Xoá  •  [B] Giữ lại"};
    }
    const auto& m = std::get<MediaItem>(menu.entry);
    if (menu.action == CardAction::RemoveFavorite) {
        return {HEADER_FILL, REMOVE_FAVORITE_TITLE, m.title, "Phim sẽ rời khỏi hàng ♥ YÊU THÍCH",
                "[A] Bỏ yêu thích  •  [B] Đóng"};
    }
    return {HEADER_FILL, ADD_FAVORITE_TITLE, m.title, "Phim sẽ có trong hàng ♥ YÊU THÍCH trên trang chủ",
            "[A] Thêm vào yêu thích  •  [B] Đóng"};
}

void close(AppState& state) {
    state.card_menu.reset();
    state.screen = Screen::Home;
}

void apply(AppState& state, const CardMenuState& menu) {
    switch (menu.action) {
        case CardAction::ForgetWatching:
            forget_watching(state, std::get<HistoryItem>(menu.entry));
            break;
        case CardAction::AddFavorite:
        case CardAction::RemoveFavorite:
            set_favorite_title(state, std::get<MediaItem>(menu.entry), menu.action == CardAction::AddFavorite, true);
            break;
    }
}

}  // namespace

void open_card_menu(AppState& state) {
    const ShelfEntry* entry = focused_entry(state);
    if (entry == nullptr) return;
    // ForgetWatching is the default and is kept only for entries that are not a MediaItem. A
    // MediaItem gets AddFavorite or RemoveFavorite depending on whether its id is already a
    // favourite.
    CardMenuState menu{CardAction::ForgetWatching, *entry};
    if (const auto* m = std::get_if<MediaItem>(entry)) {
        menu.action = is_favorite(state.library.favorites, m->id) ? CardAction::RemoveFavorite : CardAction::AddFavorite;
    }
    state.card_menu = std::move(menu);
    state.screen = Screen::CardMenu;
}

KeyResult handle_card_menu_key(LoopContext& ctx, Button button) {
    AppState& state = ctx.state;
    switch (button) {
        case Button::A:
            if (state.card_menu) {
                // The menu is copied before close resets state.card_menu. It is applied after
                // closing, so anything the action sets on the state is not overwritten by close.
                const CardMenuState menu = *state.card_menu;
                close(state);
                apply(state, menu);
            } else {
                close(state);
            }
            break;
        case Button::B:
        case Button::Menu:
            close(state);
            break;
        default:
            break;
    }
    return KeyResult::Continue;
}

void draw_card_menu_overlay(const AppState& state, TextRenderer& text) {
    if (!state.card_menu) return;
    Framebuffer& fb = text.framebuffer();
    dim_behind_overlay(fb, DIM_KEEP);
    // The panel is centred; on a 1024-pixel-wide framebuffer x0 is (1024 - 560) / 2 = 232.
    const int32_t x0 = (static_cast<int32_t>(fb.width()) - PANEL_W) / 2;
    const int32_t y0 = (static_cast<int32_t>(fb.height()) - PANEL_H) / 2;
    const PanelTexts texts = panel_texts(*state.card_menu);
    fill_rounded_rect(fb, x0, y0, PANEL_W, PANEL_H, 16, PANEL_FILL);
    // A 48-pixel band across the panel's top carries the title, in the colour panel_texts chose
    // for the action.
    fill_rounded_rect(fb, x0, y0, PANEL_W, 48, 12, texts.band);
    text.draw_text_fitted(texts.title, x0 + TEXT_DX, y0 + 14, WHITE, 18.0f, TEXT_W);
    text.draw_text_fitted(texts.name, x0 + TEXT_DX, y0 + 72, WHITE, 18.0f, TEXT_W);
    text.draw_text_fitted(texts.detail, x0 + TEXT_DX, y0 + 106, SECONDARY, 14.0f, TEXT_W);
    text.draw_text_fitted(texts.keys, x0 + TEXT_DX, y0 + 170, HIGHLIGHT, 15.0f, TEXT_W);
}

void draw_card_menu(const AppState& state, PosterLookup& posters, TextRenderer& text) {
    // Home is drawn first because the overlay dims whatever is already in the framebuffer.
    draw_home(state, posters, text);
    draw_card_menu_overlay(state, text);
}

}  // namespace qz
