/*
 * An on-screen keyboard over the home screen for typing a search query and re-running recent ones.
 * handle_search_key first offers each button to handle_recent_key, which takes it while a recent
 * chip is highlighted (search.recent holds its index). Otherwise the button moves key_row/key_col
 * or edits search.query through activate_key. A search trims the query, finds or inserts the
 * search shelf, marks it loading, asks the workers, records the query and returns to Home.
 * draw_search paints the home screen first, then dims it and draws the panel, keys and chips over
 * it.
 */
#include "main/search_screen.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "graphics/draw.h"
#include "graphics/palette.h"
#include "graphics/widgets.h"
#include "main/home_screen.h"
#include "main/library_actions.h"

namespace qz {

namespace {

constexpr Color BOX_FILL = 0xff231742;
constexpr Color BOX_OUTLINE = 0xff4a3482;
constexpr Color KEY_LABEL = 0xffcbd5e1;

constexpr int32_t PANEL_W = 720;
constexpr int32_t PANEL_H = 420;
constexpr int32_t KEY_W = 66;
constexpr int32_t KEY_H = 42;
constexpr uint32_t DIM_KEEP = 47;
// The input box is 672 wide and its text starts 14 pixels in.
constexpr int32_t QUERY_BOX_TEXT_W = 672 - 28;
// The recent queries: one row of chips under the keyboard, inside the
// panel's 24-pixel margins.
constexpr int32_t RECENT_Y = 340;
constexpr int32_t RECENT_H = 34;
constexpr int32_t RECENT_PAD = 12;
constexpr int32_t RECENT_GAP = 8;
constexpr int32_t RECENT_TEXT_MAX_W = 180;
constexpr float RECENT_SIZE = 13.0f;

void append_character(std::string& query, char c) {
    // The cap counts bytes, not characters; the keyboard only appends single bytes here, so typing
    // stops at QUERY_MAX_BYTES bytes.
    if (query.size() < QUERY_MAX_BYTES) query.push_back(c);
}

// No two spaces in a row; a leading one is allowed (trimmed when searching).
void append_space(std::string& query) {
    if (query.size() >= QUERY_MAX_BYTES) return;
    if (!query.empty() && query.back() == ' ') return;
    query.push_back(' ');
}

// Removes the last character as the screen draws it: a whole UTF-8 sequence,
// or one stray byte of a malformed one.
void delete_last_character(std::string& query) {
    // Walks forward with utf8::next and remembers where the last step began. For "aé" (bytes 61 C3
    // A9) the loop starts steps at 0 and 1, so erase(1) leaves "a". On an empty query last_start
    // stays 0 and nothing is removed.
    size_t last_start = 0;
    size_t pos = 0;
    while (pos < query.size()) {
        last_start = pos;
        utf8::next(query, pos);
    }
    query.erase(last_start);
}

// Returns the index of the search shelf, creating an empty one when it is absent. selected_entry
// gets a 0 inserted at the same place, clamped to its size, so each shelf's cursor stays aligned
// with its shelf.
size_t search_shelf_position(AppState& state) {
    auto& shelves = state.home.shelves;
    auto found = std::find_if(shelves.begin(), shelves.end(),
                              [](const Shelf& s) { return s.shelf_key == SEARCH_SHELF_KEY; });
    if (found != shelves.end()) return static_cast<size_t>(found - shelves.begin());
    // After the rows of the user's own titles (continue-watching, favourites).
    const size_t p = personal_shelf_end(state);
    shelves.insert(shelves.begin() + static_cast<std::ptrdiff_t>(p), Shelf{SEARCH_SHELF_KEY, "", {}, false, false});
    state.home.selected_entry.insert(
        state.home.selected_entry.begin() + static_cast<std::ptrdiff_t>(std::min(p, state.home.selected_entry.size())),
        0);
    return p;
}

// A blank or all-space query does nothing. The shelf is emptied and marked loading before the
// worker request, so Home shows the waiting title until results arrive. Selection jumps to that
// shelf, and the chip highlight is dropped because the screen switches to Home.
void start_search(LoopContext& ctx) {
    AppState& state = ctx.state;
    const std::string q = utf8::trim(state.search.query);
    if (q.empty()) return;
    const size_t p = search_shelf_position(state);
    Shelf& shelf = state.home.shelves[p];
    shelf.title = "ĐANG TÌM: \"" + q + "\"...";
    shelf.entries.clear();
    shelf.loading = true;
    // Keep the index list parallel even if it was ever short.
    if (state.home.selected_entry.size() < state.home.shelves.size())
        state.home.selected_entry.resize(state.home.shelves.size(), 0);
    // Safe to index after the resize above, which makes p < selected_entry.size().
    state.home.selected_entry[p] = 0;
    state.home.selected_shelf = p;
    ctx.workers.start_search(q);
    remember_search(state, q);
    state.search.busy = true;
    state.search.recent.reset();
    state.screen = Screen::Home;
}

// The word keys are matched first. Any other one-byte label types itself, and a longer label that
// matches no word key does nothing.
void activate_key(LoopContext& ctx, std::string_view key) {
    std::string& query = ctx.state.search.query;
    if (key == KEY_DELETE) {
        delete_last_character(query);
    } else if (key == KEY_SPACE) {
        append_space(query);
    } else if (key == KEY_SEARCH) {
        start_search(ctx);
    } else if (key == KEY_CLEAR) {
        query.clear();
    } else if (key.size() == 1) {
        append_character(query, key.front());
    }
}

void activate_highlighted(LoopContext& ctx) {
    const AppState& state = ctx.state;
    // Refuses a highlight outside the 4x10 layout rather than indexing past it.
    if (state.search.key_row >= KEYBOARD_ROWS || state.search.key_col >= KEYBOARD_COLS) return;
    activate_key(ctx, KEYBOARD_LAYOUT[state.search.key_row][state.search.key_col]);
}

// Keys while a recent query is highlighted: the d-pad moves along the row
// or back up to the keyboard, A runs the query, Y forgets it.
bool handle_recent_key(LoopContext& ctx, Button button) {
    SearchState& search = ctx.state.search;
    const auto& recent = ctx.state.library.recent_searches;
    // Drops a stale highlight when the list has emptied, so the keyboard takes the button instead.
    if (!search.recent || recent.empty()) {
        search.recent.reset();
        return false;
    }
    // i refers into the optional, so changing it moves the highlight. It is clamped first because
    // the list may have shrunk since the highlight was set.
    size_t& i = *search.recent;
    i = std::min(i, recent.size() - 1);
    switch (button) {
        case Button::Up:
            search.recent.reset();
            return true;
        case Button::Down:
            // There is only one chip row, so Down is swallowed and stays put.
            return true;
        case Button::Left:
            if (i > 0) --i;
            return true;
        case Button::Right:
            if (i + 1 < recent.size()) ++i;
            return true;
        case Button::A:
            search.query = recent[i];
            start_search(ctx);
            return true;
        case Button::Y:
            // recent refers to the library's list, so it sees the shortened list. Forgetting chip
            // 2 of 3 clamps i to 1; forgetting chip 0 leaves i on the chip that slid into place.
            forget_recent_search(ctx.state, i);
            if (recent.empty()) {
                search.recent.reset();
            } else {
                i = std::min(i, recent.size() - 1);
            }
            return true;
        default:
            return false;  // X, Start and B act as on the keyboard
    }
}

void draw_keys(const AppState& state, TextRenderer& text, int32_t x0, int32_t y0) {
    Framebuffer& fb = text.framebuffer();
    for (size_t r = 0; r < KEYBOARD_ROWS; ++r) {
        for (size_t k = 0; k < KEYBOARD_COLS; ++k) {
            // Keys sit 68 px apart across and 50 px apart down, leaving gaps of 2 and 8 px around
            // the 66x42 keys. The tenth column ends at 20 + 612 + 66 = 698, inside the 720-px
            // panel.
            const int32_t bx = x0 + 20 + 68 * static_cast<int32_t>(k);
            const int32_t by = y0 + 134 + 50 * static_cast<int32_t>(r);
            // No key is lit while a chip is highlighted, so only one highlight shows at a time.
            const bool lit = !state.search.recent && r == state.search.key_row && k == state.search.key_col;
            fill_rounded_rect(fb, bx, by, KEY_W, KEY_H, 6, lit ? ACCENT : BOX_FILL);
            if (lit) draw_rect(fb, bx, by, KEY_W, KEY_H, 2, WHITE);
            const std::string_view label = keyboard_label(KEYBOARD_LAYOUT[r][k]);
            const int32_t w = text.text_width(label, 14.0f);
            text.draw_text(label, bx + (KEY_W - w) / 2, by + 12, lit ? WHITE : KEY_LABEL, 14.0f);
        }
    }
}

// The chips of the recent queries from the first one on, or from the one
// that keeps the highlighted chip on the row; the others wait off the row.
void draw_recent(const AppState& state, TextRenderer& text, int32_t x0, int32_t y0) {
    const auto& recent = state.library.recent_searches;
    if (recent.empty()) return;
    Framebuffer& fb = text.framebuffer();
    text.draw_text(RECENT_LABEL, x0 + 24, y0 + RECENT_Y + 10, SECONDARY, RECENT_SIZE);
    const int32_t left = x0 + 24 + text.text_width(RECENT_LABEL, RECENT_SIZE) + 12;
    const int32_t right = x0 + PANEL_W - 24;
    std::vector<std::string> labels;
    std::vector<int32_t> widths;
    for (const std::string& q : recent) {
        labels.push_back(text.fit_text(q, RECENT_TEXT_MAX_W, RECENT_SIZE));
        widths.push_back(text.text_width(labels.back(), RECENT_SIZE) + 2 * RECENT_PAD);
    }
    // With no chip highlighted, lit equals the count and matches no chip, so drawing starts at
    // chip 0.
    const size_t lit = state.search.recent.value_or(recent.size());
    size_t first = 0;
    if (lit < recent.size()) {
        int32_t span = widths[lit];
        first = lit;
        // Steps left from the lit chip while the growing span still fits, so the lit chip stays on
        // the row. With chips 100 wide, gaps of 8 and 320 px of room, lit = 5 gives 100 + 108 +
        // 108 = 316; a fourth chip would need 424, so first = 3.
        while (first > 0 && span + RECENT_GAP + widths[first - 1] <= right - left) {
            --first;
            span += RECENT_GAP + widths[first];
        }
    }
    int32_t x = left;
    // Stops at the first chip that would cross the right edge, even if a later, narrower one would
    // fit.
    for (size_t i = first; i < recent.size() && x + widths[i] <= right; ++i) {
        const bool on = i == lit;
        fill_rounded_rect(fb, x, y0 + RECENT_Y, widths[i], RECENT_H, 8, on ? ACCENT : BOX_FILL);
        if (on) draw_rect(fb, x, y0 + RECENT_Y, widths[i], RECENT_H, 2, WHITE);
        text.draw_text(labels[i], x + RECENT_PAD, y0 + RECENT_Y + 10, on ? WHITE : KEY_LABEL, RECENT_SIZE);
        x += widths[i] + RECENT_GAP;
    }
}

}  // namespace

std::string_view keyboard_label(std::string_view key) { return key == KEY_DELETE ? "DEL" : key; }

// Every path returns Continue. B only switches to Home and keeps the typed query.
KeyResult handle_search_key(LoopContext& ctx, Button button) {
    AppState& state = ctx.state;
    if (handle_recent_key(ctx, button)) return KeyResult::Continue;
    switch (button) {
        case Button::Up:
            if (state.search.key_row > 0) --state.search.key_row;
            break;
        case Button::Down:
            if (state.search.key_row + 1 < KEYBOARD_ROWS) {
                ++state.search.key_row;
            } else if (!state.library.recent_searches.empty()) {
                // Down from the bottom row reaches chip 0 only when there are recent queries;
                // otherwise the highlight stays.
                state.search.recent = 0;
            }
            break;
        case Button::Left:
            if (state.search.key_col > 0) --state.search.key_col;
            break;
        case Button::Right:
            if (state.search.key_col + 1 < KEYBOARD_COLS) ++state.search.key_col;
            break;
        case Button::A:
            activate_highlighted(ctx);
            break;
        case Button::X:
            activate_key(ctx, KEY_SPACE);
            break;
        case Button::Y:
            activate_key(ctx, KEY_DELETE);
            break;
        case Button::Start:
            activate_key(ctx, KEY_SEARCH);
            break;
        case Button::B:
            state.screen = Screen::Home;
            break;
        default:
            break;
    }
    return KeyResult::Continue;
}

void draw_search_overlay(const AppState& state, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    dim_behind_overlay(fb, DIM_KEEP);
    // The panel is centred: on a 1280x720 screen x0 = 280 and y0 = 150.
    const int32_t x0 = (static_cast<int32_t>(fb.width()) - PANEL_W) / 2;
    const int32_t y0 = (static_cast<int32_t>(fb.height()) - PANEL_H) / 2;
    fill_rounded_rect(fb, x0, y0, PANEL_W, PANEL_H, 16, BAR_FILL);
    draw_rect(fb, x0, y0, PANEL_W, PANEL_H, 2, ACCENT);
    fill_rounded_rect(fb, x0, y0, PANEL_W, 48, 12, HEADER_FILL);
    text.draw_text("TÌM KIẾM PHIM TRÊN NUVALTO", x0 + 24, y0 + 14, WHITE, 18.0f);

    fill_rounded_rect(fb, x0 + 24, y0 + 64, 672, 46, 8, BOX_FILL);
    draw_rect(fb, x0 + 24, y0 + 64, 672, 46, 1, BOX_OUTLINE);
    if (state.search.query.empty()) {
        text.draw_text("Nhập tên phim cần tìm (Anime, Phim lẻ, Phim bộ)...", x0 + 38, y0 + 78, SECONDARY, 16.0f);
    } else {
        // A query wider than the box shows its end, where the typing happens.
        const std::string shown = text.fit_text_end(state.search.query + "▌", QUERY_BOX_TEXT_W, 16.0f);
        // Clipping to the box's text columns keeps the drawn text from running past the input box.
        text.draw_text_clipped(shown, x0 + 38, y0 + 78, WHITE, 16.0f, ClipRect::columns(x0 + 38, QUERY_BOX_TEXT_W));
    }
    if (state.search.busy) text.draw_text(SEARCH_BUSY_TEXT, x0 + 38, y0 + 122, HIGHLIGHT, 14.0f);

    draw_keys(state, text, x0, y0);
    draw_recent(state, text, x0, y0);

    // The hint changes with the highlight so it names what A and Y do now.
    const char* hint = state.search.recent ? RECENT_HINT : SEARCH_HINT;
    const int32_t hint_w = text.text_width(hint, 12.5f);
    text.draw_text(hint, x0 + (PANEL_W - hint_w) / 2, y0 + 398, SECONDARY, 12.5f);
}

void draw_search(const AppState& state, PosterLookup& posters, TextRenderer& text) {
    // The home screen must be drawn first, because the overlay dims whatever is already in the
    // framebuffer.
    draw_home(state, posters, text);
    draw_search_overlay(state, text);
    // The status stays readable over the dimmed home screen.
    draw_home_status(state, text);
    // The banner is drawn after the overlay too, so it is not dimmed.
    draw_home_banner(state, text);
}

}  // namespace qz
