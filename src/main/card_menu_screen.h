#pragma once

#include "graphics/text_renderer.h"
#include "input/button.h"
#include "main/app_state.h"
#include "main/loop_context.h"
#include "main/poster_lookup.h"

namespace qz {

inline constexpr const char* FORGET_WATCHING_TITLE = "Xoá khỏi danh sách đang xem?";
inline constexpr const char* ADD_FAVORITE_TITLE = "Thêm vào yêu thích";
inline constexpr const char* REMOVE_FAVORITE_TITLE = "Bỏ yêu thích";

// Opens the options of the focused home card (Menu): removing a
// continue-watching card, or adding or removing any other card's title as a
// favourite. Nothing without a focused card.
void open_card_menu(AppState& state);

// Keys on the panel: A does what it offers, B (or Menu again) closes it.
KeyResult handle_card_menu_key(LoopContext& ctx, Button button);

// The panel over the dimmed home screen (which must already be drawn).
void draw_card_menu_overlay(const AppState& state, TextRenderer& text);

// The whole screen: the home screen, dimmed, under the panel.
void draw_card_menu(const AppState& state, PosterLookup& posters, TextRenderer& text);

}  // namespace qz
