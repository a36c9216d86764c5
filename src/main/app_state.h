#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/media_records.h"
#include "catalog/record_reader.h"
#include "download/download_item.h"
#include "history/history.h"
#include "status/status_reading.h"
#include "update/ota_manifest.h"
#include "update/update_state.h"

namespace qz {

// CardMenu: the options of one home card, a panel over the home screen.
enum class Screen { Home, Detail, Search, Update, CardMenu };

// A card of a home row: a catalog title, a watch-history record or a
// downloaded (or downloading) episode.
using ShelfEntry = std::variant<MediaItem, HistoryItem, DownloadItem>;

struct Shelf {
    std::string shelf_key;
    std::string title;
    std::vector<ShelfEntry> entries;
    bool is_history = false;
    bool loading = false;
};

inline constexpr const char* HISTORY_SHELF_KEY = "history";
inline constexpr const char* HISTORY_SHELF_TITLE = "▶ TIẾP TỤC XEM (ĐÃ XEM GẦN ĐÂY)";
inline constexpr const char* SEARCH_SHELF_KEY = "search";
inline constexpr const char* DOWNLOADS_SHELF_KEY = "downloads";
inline constexpr const char* DOWNLOADS_SHELF_TITLE = "ĐÃ TẢI VỀ";
inline constexpr const char* FAVORITES_SHELF_KEY = "favorites";
inline constexpr const char* FAVORITES_SHELF_TITLE = "♥ YÊU THÍCH";

// Nine episode rows fit the detail screen's list.
inline constexpr size_t DETAIL_VISIBLE_EPISODES = 9;

struct HomeState {
    std::vector<Shelf> shelves;
    size_t selected_shelf = 0;
    std::vector<size_t> selected_entry;  // parallel to shelves
    CatalogMap catalog_cache;
};

struct DetailState {
    std::optional<MediaDetail> media;
    std::optional<HistoryItem> history;  // the title's watch-history record
    size_t episode_index = 0;
    size_t episode_top = 0;
    // The slug of the last detail asked for, so a title with downloads can
    // open from its kept copy when the catalog cannot be reached.
    std::string requested_slug;
};

struct SearchState {
    std::string query;
    size_t key_row = 0;
    size_t key_col = 0;
    bool busy = false;
    // The highlighted recent query, when the highlight is below the keyboard.
    std::optional<size_t> recent;
};

// The user's own lists, as their files hold them (read again after every
// change), and where those files are.
struct LibraryState {
    std::string favorites_path;
    std::string search_history_path;
    std::vector<MediaItem> favorites;           // newest first
    std::vector<std::string> recent_searches;  // newest first
};

// What Menu offers for a card: the continue-watching card can leave its row,
// a downloaded episode (a card or a detail row) can be deleted, any other
// card can become a favourite or stop being one.
enum class CardAction { ForgetWatching, AddFavorite, RemoveFavorite, DeleteDownload };

struct CardMenuState {
    CardAction action = CardAction::AddFavorite;
    ShelfEntry entry;  // a copy: the row may be refreshed while the panel is open
    Screen back = Screen::Home;  // the screen under the panel, shown again when it closes
};

struct UpdatePanelState {
    UpdateState state;
    std::optional<OtaManifest> pending_manifest;
    // Shown on the panels: the manifest URL in use and the running version.
    std::string manifest_url;
    std::string app_version;
};

// The download worker's list as the screens show it. commands_sent counts
// the commands handed to the worker, so a list it sent before it saw the
// latest one is not shown over what that command changed.
struct DownloadsView {
    std::vector<DownloadItem> items;
    DiskSpace space;
    uint64_t commands_sent = 0;
    std::string root;  // the downloads folder, under the device root
};

// What the loop knows about the frame on screen, so a still screen is not
// drawn again 60 times a second.
struct FrameRecord {
    bool drawn = false;            // a frame of the current state is in the back buffer
    uint64_t poster_generation = 0;  // the poster lookup's generation it was drawn at
    bool posters_missing = false;  // it shows a placeholder for a poster asked for
    std::chrono::steady_clock::time_point presented_at;
    uint64_t frames_drawn = 0;  // for tests and measurements
};

// A short message over the screen until a moment has passed.
struct ScreenNotice {
    std::string text;
    std::chrono::steady_clock::time_point until;
    bool error = true;  // a red frame; false: the accent colour, for a confirmation
};

// Shown when an episode could not be played at all, instead of a silent
// return to the list.
inline constexpr const char* PLAYBACK_FAILED_NOTICE = "Không phát được tập này. Kiểm tra kết nối mạng rồi thử lại.";
inline constexpr std::chrono::seconds NOTICE_DURATION{4};

// Everything the screens show, grouped by screen. Owned and changed by the
// main thread only.
struct AppState {
    Screen screen = Screen::Home;
    HomeState home;
    DetailState detail;
    SearchState search;
    UpdatePanelState update;
    DownloadsView downloads;
    LibraryState library;
    std::optional<CardMenuState> card_menu;
    // Battery, charger, Wi-Fi and clock as last read by the status monitor.
    StatusReading status;
    std::string history_path;
    std::chrono::steady_clock::time_point frame_mark;  // the instant the current pass runs at
    FrameRecord frame;
    std::optional<ScreenNotice> notice;  // drawn over the current screen while it lasts
};

// The focused card, when the focused shelf has an entry at its index.
const ShelfEntry* focused_entry(const AppState& state);

// Inserts, refreshes in place or removes the continue-watching row so it
// mirrors a freshly loaded history list.
void rebuild_history_shelf(AppState& state, const std::vector<HistoryItem>& history);

// Inserts, refreshes in place or removes the downloads row (right after the
// continue-watching row) so it mirrors state.downloads. The focus stays on
// the row it was on.
void rebuild_downloads_shelf(AppState& state);

// The downloads row's title: "ĐÃ TẢI VỀ • 3.2 GB • còn trống 21 GB", the free
// part only when the card's space is known.
std::string downloads_shelf_title(const DownloadsView& downloads);

// Inserts, refreshes in place or removes the favourites row so it mirrors
// state.library.favorites. An inserted or removed row leaves the focus on
// the row it was on.
void rebuild_favorites_shelf(AppState& state);

// Where the rows of the user's own titles end: the search row and the
// categories come after them.
size_t personal_shelf_end(const AppState& state);

// The index of the row with this key, or nothing.
std::optional<size_t> shelf_position(const AppState& state, const std::string& key);

// The four category rows (after the continue-watching, downloads and
// favourites rows when those have entries), each filled from the cache and
// loading while empty.
void build_initial_shelves(AppState& state, const std::vector<HistoryItem>& history);

}  // namespace qz
