#include "main/app_state.h"

#include <algorithm>

#include "catalog/categories.h"

namespace qz {

const ShelfEntry* focused_entry(const AppState& state) {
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

namespace {

std::vector<Shelf>::iterator find_downloads_shelf(HomeState& home) {
    return std::find_if(home.shelves.begin(), home.shelves.end(),
                        [](const Shelf& s) { return s.shelf_key == DOWNLOADS_SHELF_KEY; });
}

void remove_shelf_at(HomeState& home, size_t pos) {
    home.shelves.erase(home.shelves.begin() + static_cast<std::ptrdiff_t>(pos));
    home.selected_entry.erase(home.selected_entry.begin() + static_cast<std::ptrdiff_t>(pos));
    if (pos < home.selected_shelf) --home.selected_shelf;
    if (home.selected_shelf >= home.shelves.size() && !home.shelves.empty()) {
        home.selected_shelf = home.shelves.size() - 1;
    }
}

void place_downloads_shelf(AppState& state, bool keep_focus) {
    HomeState& home = state.home;
    std::vector<ShelfEntry> entries(state.downloads.items.begin(), state.downloads.items.end());
    std::string title = downloads_shelf_title(state.downloads);
    auto existing = find_downloads_shelf(home);
    if (existing != home.shelves.end()) {
        const auto pos = static_cast<size_t>(existing - home.shelves.begin());
        existing->title = std::move(title);
        existing->entries = std::move(entries);
        size_t& selected = home.selected_entry[pos];
        if (selected >= existing->entries.size()) selected = existing->entries.size() - 1;
        return;
    }
    auto history = std::find_if(home.shelves.begin(), home.shelves.end(), [](const Shelf& s) { return s.is_history; });
    const size_t pos = history == home.shelves.end() ? 0 : static_cast<size_t>(history - home.shelves.begin()) + 1;
    const bool had_shelves = !home.shelves.empty();
    home.shelves.insert(home.shelves.begin() + static_cast<std::ptrdiff_t>(pos),
                        Shelf{DOWNLOADS_SHELF_KEY, std::move(title), std::move(entries), false, false});
    home.selected_entry.insert(home.selected_entry.begin() + static_cast<std::ptrdiff_t>(pos), 0);
    if (keep_focus && had_shelves && pos <= home.selected_shelf) ++home.selected_shelf;
}

}  // namespace

std::string downloads_shelf_title(const DownloadsView& downloads) {
    uint64_t used = 0;
    for (const DownloadItem& item : downloads.items)
        used += item.bytes_done;
    std::string title = std::string(DOWNLOADS_SHELF_TITLE) + " • " + size_text(used);
    if (downloads.space.known) title += " • còn trống " + size_text(downloads.space.free_bytes);
    return title;
}

void rebuild_downloads_shelf(AppState& state) {
    HomeState& home = state.home;
    if (state.downloads.items.empty()) {
        auto existing = find_downloads_shelf(home);
        if (existing != home.shelves.end()) remove_shelf_at(home, static_cast<size_t>(existing - home.shelves.begin()));
        return;
    }
    place_downloads_shelf(state, true);
}

void build_initial_shelves(AppState& state, const std::vector<HistoryItem>& history) {
    state.home.shelves.clear();
    state.home.selected_entry.clear();
    rebuild_history_shelf(state, history);
    if (!state.downloads.items.empty()) place_downloads_shelf(state, false);
    for (const Category& category : CATEGORIES) {
        Shelf shelf{category.key, category.title, {}, false, false};
        if (auto it = state.home.catalog_cache.find(category.key); it != state.home.catalog_cache.end()) {
            shelf.entries.assign(it->second.begin(), it->second.end());
        }
        shelf.loading = shelf.entries.empty();
        state.home.shelves.push_back(std::move(shelf));
        state.home.selected_entry.push_back(0);
    }
}

}  // namespace qz
