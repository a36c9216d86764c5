/*
 * Runs the panel that confirms deleting a download. On A it removes the download from the listed
 * items, tells the download worker and rebuilds the downloads shelf; both A and B then return to
 * the screen stored in state.confirm. Drawing repaints that screen underneath, dims it, and puts
 * the question, the shortened subject and the key hints on a centred panel.
 */
#include "main/confirm_screen.h"

#include <algorithm>

#include "common/utf8.h"
#include "graphics/draw.h"
#include "graphics/palette.h"
#include "graphics/widgets.h"
#include "main/detail_screen.h"
#include "main/downloads_flow.h"
#include "main/home_screen.h"

namespace qz {

namespace {

constexpr int32_t PANEL_W = 520;
constexpr int32_t PANEL_H = 210;
constexpr uint32_t DIM_KEEP = 79;
constexpr Color BAND = 0xff991b1b;

void close_panel(AppState& state) {
    // back is read before reset clears the panel; with no panel open, the way out is Home.
    state.screen = state.confirm ? state.confirm->back : Screen::Home;
    state.confirm.reset();
}

// The local list is pruned at once, removing every item with this key, so the shelf rebuilt below
// no longer shows it. The worker is asked to remove it as well.
void remove(LoopContext& ctx, const DownloadKey& key) {
    auto& items = ctx.state.downloads.items;
    items.erase(std::remove_if(items.begin(), items.end(), [&](const DownloadItem& d) { return d.key() == key; }),
                items.end());
    send_download_command(ctx, RemoveDownload{key});
    rebuild_downloads_shelf(ctx.state);
}

}  // namespace

KeyResult handle_confirm_key(LoopContext& ctx, Button button) {
    AppState& state = ctx.state;
    switch (button) {
        case Button::A:
            if (state.confirm) {
                // The confirm action must hold a DownloadKey, since std::get throws on any other
                // alternative.
                const DownloadKey key = std::get<DownloadKey>(state.confirm->action);
                remove(ctx, key);
            }
            close_panel(state);
            break;
        case Button::B:
            close_panel(state);
            break;
        default:
            break;
    }
    return KeyResult::Continue;
}

void draw_confirm(const AppState& state, PosterLookup& posters, TextRenderer& text) {
    // The background follows back: the detail screen only when the panel was asked from there,
    // otherwise home, including when no panel is open.
    if (state.confirm && state.confirm->back == Screen::Detail) {
        draw_detail(state, posters, text);
    } else {
        draw_home(state, posters, text);
    }
    if (!state.confirm) return;
    Framebuffer& fb = text.framebuffer();
    dim_behind_overlay(fb, DIM_KEEP);
    const int32_t x0 = (static_cast<int32_t>(fb.width()) - PANEL_W) / 2;
    const int32_t y0 = (static_cast<int32_t>(fb.height()) - PANEL_H) / 2;
    fill_rounded_rect(fb, x0, y0, PANEL_W, PANEL_H, 16, PANEL_FILL);
    fill_rounded_rect(fb, x0, y0, PANEL_W, 48, 12, BAND);
    text.draw_text(state.confirm->question, x0 + 24, y0 + 14, WHITE, 18.0f);
    text.draw_text(utf8::shorten(state.confirm->subject, 45, 42), x0 + 24, y0 + 70, WHITE, 15.0f);
    text.draw_text("Các tệp của tập này trên thẻ nhớ sẽ bị xoá.", x0 + 24, y0 + 104, SECONDARY, 13.0f);
    text.draw_text("[A] Xoá   •   [B] Giữ lại", x0 + 24, y0 + 160, HIGHLIGHT, 15.0f);
}

}  // namespace qz
