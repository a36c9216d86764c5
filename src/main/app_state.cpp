/*
 * Maintains the home screen's rows, with the personal rows (continue watching, then favourites) at
 * the top and the category rows after them. Every insert or erase changes shelves and
 * selected_entry together so the two stay parallel. personal_rank and personal_insert_position
 * place a personal row after the leading personal rows ranked no later than it. personal_shelf_end
 * uses the same walk to find where the other rows begin.
 */
#include "main/app_state.h"

#include <algorithm>
#include <iterator>

#include "catalog/categories.h"

namespace qz {

namespace {

// The rows of the user's own titles lead the home screen, in this order. A
// downloads row, when there is one, belongs between these two.
constexpr const char* PERSONAL_SHELF_KEYS[] = {HISTORY_SHELF_KEY, FAVORITES_SHELF_KEY};

// The rank of a personal row's key; nothing for any other row.
std::optional<size_t> personal_rank(const std::string& key) {
    for (size_t r = 0; r < std::size(PERSONAL_SHELF_KEYS); ++r) {
        if (key == PERSONAL_SHELF_KEYS[r]) return r;
    }
    return std::nullopt;
}

// Where a personal row of this rank goes: after the personal rows ranked
// before it.
size_t personal_insert_position(const AppState& state, size_t rank) {
    // Walks the leading rows while they are personal and ranked no later than rank, and stops at
    // the first row that is not. With rows [history, favorites, search], rank 0 gives 1 and rank 1
    // gives 2.
    size_t p = 0;
    const auto& shelves = state.home.shelves;
    while (p < shelves.size()) {
        const auto r = personal_rank(shelves[p].shelf_key);
        if (!r || *r > rank) break;
        ++p;
    }
    return p;
}

void insert_shelf(AppState& state, size_t p, Shelf shelf) {
    HomeState& home = state.home;
    home.shelves.insert(home.shelves.begin() + static_cast<std::ptrdiff_t>(p), std::move(shelf));
    // A new row starts with its first card selected.
    home.selected_entry.insert(home.selected_entry.begin() + static_cast<std::ptrdiff_t>(p), 0);
}

void erase_shelf(AppState& state, size_t p) {
    HomeState& home = state.home;
    home.shelves.erase(home.shelves.begin() + static_cast<std::ptrdiff_t>(p));
    home.selected_entry.erase(home.selected_entry.begin() + static_cast<std::ptrdiff_t>(p));
}

}  // namespace

const ShelfEntry* focused_entry(const AppState& state) {
    // The row's card index comes from selected_entry at the same position, which holds only while
    // the two vectors stay parallel.
    if (state.home.selected_shelf >= state.home.shelves.size()) return nullptr;
    const Shelf& shelf = state.home.shelves[state.home.selected_shelf];
    size_t index = state.home.selected_entry[state.home.selected_shelf];
    if (index >= shelf.entries.size()) return nullptr;
    return &shelf.entries[index];
}

void rebuild_history_shelf(AppState& state, const std::vector<HistoryItem>& history) {
    auto existing =
        std::find_if(state.home.shelves.begin(), state.home.shelves.end(), [](const Shelf& s) { return s.is_history; });
    if (history.empty()) {
        if (existing != state.home.shelves.end()) {
            auto pos = static_cast<size_t>(existing - state.home.shelves.begin());
            state.home.shelves.erase(existing);
            state.home.selected_entry.erase(state.home.selected_entry.begin() + static_cast<std::ptrdiff_t>(pos));
        }
        return;
    }
    std::vector<ShelfEntry> entries(history.begin(), history.end());
    if (existing != state.home.shelves.end()) {
        existing->shelf_key = HISTORY_SHELF_KEY;
        existing->title = HISTORY_SHELF_TITLE;
        existing->entries = std::move(entries);
        return;
    }
    state.home.shelves.insert(state.home.shelves.begin(),
                              Shelf{HISTORY_SHELF_KEY, HISTORY_SHELF_TITLE, std::move(entries), true, false});
    state.home.selected_entry.insert(state.home.selected_entry.begin(), 0);
}

void rebuild_favorites_shelf(AppState& state) {
    HomeState& home = state.home;
    const std::optional<size_t> existing = shelf_position(state, FAVORITES_SHELF_KEY);
    const auto& favorites = state.library.favorites;
    if (favorites.empty()) {
        if (!existing) return;
        erase_shelf(state, *existing);
        // Rows after the removed one move up by one, so the focus follows them. If the focus was
        // on the removed row and it was last, the focus moves to the new last row.
        if (home.selected_shelf > *existing) --home.selected_shelf;
        if (home.selected_shelf >= home.shelves.size() && !home.shelves.empty()) {
            home.selected_shelf = home.shelves.size() - 1;
        }
        return;
    }
    std::vector<ShelfEntry> entries(favorites.begin(), favorites.end());
    if (existing) {
        home.shelves[*existing].entries = std::move(entries);
        size_t& index = home.selected_entry[*existing];
        // The card index is clamped to the new length; favorites is not empty here, so size() - 1
        // does not wrap.
        index = std::min(index, favorites.size() - 1);
        return;
    }
    // The favourites key is in PERSONAL_SHELF_KEYS, so its rank always has a value.
    const size_t p = personal_insert_position(state, *personal_rank(FAVORITES_SHELF_KEY));
    insert_shelf(state, p, Shelf{FAVORITES_SHELF_KEY, FAVORITES_SHELF_TITLE, std::move(entries), false, false});
    // A row inserted at or before the focus pushes the focus down one. When this is the only row,
    // size() > 1 leaves the focus at 0.
    if (home.selected_shelf >= p && home.shelves.size() > 1) ++home.selected_shelf;
}

size_t personal_shelf_end(const AppState& state) {
    // The count of personal keys is one past every real rank, so the walk passes every leading
    // personal row.
    return personal_insert_position(state, std::size(PERSONAL_SHELF_KEYS));
}

std::optional<size_t> shelf_position(const AppState& state, const std::string& key) {
    const auto& shelves = state.home.shelves;
    for (size_t i = 0; i < shelves.size(); ++i) {
        if (shelves[i].shelf_key == key) return i;
    }
    return std::nullopt;
}

void build_initial_shelves(AppState& state, const std::vector<HistoryItem>& history) {
    // Both vectors are cleared together; selected_shelf is left as it was.
    state.home.shelves.clear();
    state.home.selected_entry.clear();
    // History goes first and favourites second, so the favourites row lands after the history row.
    // The categories are appended last.
    rebuild_history_shelf(state, history);
    rebuild_favorites_shelf(state);
    for (const Category& category : CATEGORIES) {
        Shelf shelf{category.key, category.title, {}, false, false};
        if (auto it = state.home.catalog_cache.find(category.key); it != state.home.catalog_cache.end()) {
            shelf.entries.assign(it->second.begin(), it->second.end());
        }
        // A category with cached entries starts filled; otherwise it is marked as loading.
        shelf.loading = shelf.entries.empty();
        state.home.shelves.push_back(std::move(shelf));
        state.home.selected_entry.push_back(0);
    }
}

}  // namespace qz
