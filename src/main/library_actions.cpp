/*
 * Applies changes to the user's own lists. Each function writes through the list's file helper and
 * copies what the helper returns into state.library. It then rebuilds the matching home row and
 * posts a notice when the change could not be made.
 */
#include "main/library_actions.h"

#include <algorithm>
#include <vector>

#include "library/favorites.h"
#include "library/search_history.h"
#include "main/screen_notice.h"

namespace qz {

namespace {

// Keeps the focus on the card at index of the row (clamped to its end).
void focus_card(AppState& state, size_t shelf, size_t index) {
    HomeState& home = state.home;
    const size_t count = home.shelves[shelf].entries.size();
    // Example: a row of 3 cards with index 5 focuses card 2. An empty row stores 0.
    home.selected_entry[shelf] = count == 0 ? 0 : std::min(index, count - 1);
}

// Unchanged, or any outcome not listed, ends in the text saying the list could not be saved.
std::string favorite_notice(FavoriteOutcome outcome) {
    switch (outcome) {
        case FavoriteOutcome::Added:
            return "♥ Đã thêm vào yêu thích";
        case FavoriteOutcome::Removed:
            return "Đã bỏ yêu thích";
        case FavoriteOutcome::Full:
            return "Đã đủ " + std::to_string(FAVORITES_MAX_ENTRIES) + " phim yêu thích, hãy bỏ bớt";
        case FavoriteOutcome::Unstorable:
            return "Không thể lưu phim này vào yêu thích";
        case FavoriteOutcome::Unchanged:
            break;
    }
    return "Không lưu được danh sách yêu thích";
}

}  // namespace

void load_library(AppState& state) {
    state.library.favorites = load_favorites(state.library.favorites_path);
    state.library.recent_searches = load_search_history(state.library.search_history_path);
}

void set_favorite_title(AppState& state, const MediaItem& item, bool favorite, bool confirm) {
    FavoriteChange change = set_favorite(state.library.favorites_path, item, favorite);
    // done is true only when the asked-for change happened. Full, Unstorable and Unchanged all
    // count as not done.
    const bool done = change.outcome == (favorite ? FavoriteOutcome::Added : FavoriteOutcome::Removed);
    // A file that could not be read leaves the list on screen as it was.
    if (change.outcome != FavoriteOutcome::Unchanged) state.library.favorites = std::move(change.items);
    rebuild_favorites_shelf(state);
    // A failure always shows an error notice. A success shows one only when confirm is set.
    if (!done || confirm) post_notice(state, favorite_notice(change.outcome), !done, state.frame_mark);
}

void forget_watching(AppState& state, const HistoryItem& record) {
    const std::optional<size_t> row = shelf_position(state, HISTORY_SHELF_KEY);
    // The index is read before the row is rebuilt. The same index then lands on the card that
    // followed the removed one, or is clamped to the new last card.
    const size_t index = row ? state.home.selected_entry[*row] : 0;
    if (!forget_title(state.history_path, record.movie_id)) {
        post_notice(state, "Không xoá được, hãy thử lại", true, state.frame_mark);
        return;
    }
    rebuild_history_shelf(state, load_history(state.history_path));
    if (const auto now = shelf_position(state, HISTORY_SHELF_KEY)) {
        focus_card(state, *now, index);
    } else if (row && state.home.selected_shelf > *row) {
        // The row is gone: the focus stays on the row it was on.
        --state.home.selected_shelf;
    }
    HomeState& home = state.home;
    // Keeps the focus inside the shelf list when the removed row was the last one.
    if (home.selected_shelf >= home.shelves.size() && !home.shelves.empty()) home.selected_shelf = home.shelves.size() - 1;
    post_notice(state, "Đã xoá khỏi danh sách đang xem", false, state.frame_mark);
}

void remember_search(AppState& state, const std::string& query) {
    // No data folder known (a test's bare state): nothing to remember in.
    if (state.library.search_history_path.empty()) return;
    // When writing fails, record_search gives nothing and the list on screen stays as it was.
    if (auto stored = record_search(state.library.search_history_path, query)) {
        state.library.recent_searches = std::move(*stored);
    }
}

void forget_recent_search(AppState& state, size_t index) {
    auto& recent = state.library.recent_searches;
    // An index past the end is ignored.
    if (index >= recent.size()) return;
    if (auto stored = forget_search(state.library.search_history_path, recent[index])) recent = std::move(*stored);
}

}  // namespace qz
