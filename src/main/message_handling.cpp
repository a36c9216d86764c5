/*
 * Applies each worker message to the state. handle_message visits the variant and hands each type
 * to its own handler. Catalog and search results fill the home shelf found by key, and a result
 * for a shelf that no longer exists is dropped. Detail results open the detail screen, or fall
 * back to a kept copy when loading failed. Update results set the update panel's state. Error
 * texts are clipped before they are logged or shown.
 */
#include "main/message_handling.h"

#include <algorithm>
#include <variant>

#include "catalog/catalog_cache.h"
#include "common/log.h"
#include "common/utf8.h"
#include "history/history.h"
#include "main/downloads_flow.h"
#include "main/screen_notice.h"

namespace qz {

namespace {

// Merges the lambdas into one visitor for std::visit. The deduction guide below lets it be built
// from lambdas without template arguments.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Error texts come from outside (parser messages quoting what was read,
// server bodies): one 20 MB answer must not flood the log on the card or
// the screen.
constexpr size_t ERROR_TEXT_MAX_CHARS = 200;

std::string error_text(const std::string& error) { return utf8::clip(error, ERROR_TEXT_MAX_CHARS); }

// Returns the first shelf whose key matches, or null when there is none. Callers then drop the
// message.
Shelf* find_shelf(AppState& state, const std::string& key) {
    auto it = std::find_if(state.home.shelves.begin(), state.home.shelves.end(),
                           [&](const Shelf& s) { return s.shelf_key == key; });
    return it == state.home.shelves.end() ? nullptr : &*it;
}

void on_catalog_loaded(LoopContext& ctx, CatalogLoaded& msg) {
    // The catalog answered, so the network is back: posters that failed
    // meanwhile need not wait out their pause.
    if (std::holds_alternative<std::vector<MediaItem>>(msg.result)) ctx.posters.retry_failed_now();
    Shelf* shelf = find_shelf(ctx.state, msg.key);
    if (shelf == nullptr) return;
    // loading is cleared on errors too. A failed load keeps the entries the shelf already showed.
    shelf->loading = false;
    if (auto* error = std::get_if<std::string>(&msg.result)) {
        log::error("Shelf '" + msg.key + "' load failed: " + error_text(*error));
        return;
    }
    // store_shelf keeps the titles in the catalog cache, and the shelf is filled from what it
    // returns. The cache path is asked anew for each write.
    const auto& items = store_shelf(ctx.state.home.catalog_cache, msg.key,
                                    std::move(std::get<std::vector<MediaItem>>(msg.result)), ctx.catalog_cache_path());
    shelf->entries.assign(items.begin(), items.end());
}

void on_search_finished(LoopContext& ctx, SearchFinished& msg) {
    if (Shelf* shelf = find_shelf(ctx.state, SEARCH_SHELF_KEY)) {
        shelf->loading = false;
        if (auto* error = std::get_if<std::string>(&msg.result)) {
            const std::string text = error_text(*error);
            log::error("Search failed for '" + msg.query + "': " + text);
            shelf->title = "LỖI TÌM KIẾM: " + text;
        } else {
            auto& items = std::get<std::vector<MediaItem>>(msg.result);
            sort_newest_first(items);
            // Example: the query abc with no results gives the title KHÔNG TÌM THẤY: "abc".
            shelf->title = (items.empty() ? "KHÔNG TÌM THẤY: \"" : "KẾT QUẢ TÌM KIẾM: \"") + msg.query + "\"";
            shelf->entries.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        }
    }
    // busy is cleared even when the search shelf is missing, so a new search can start.
    ctx.state.search.busy = false;
}

void on_detail_loaded(LoopContext& ctx, DetailLoaded& msg) {
    AppState& state = ctx.state;
    if (auto* error = std::get_if<std::string>(&msg.result)) {
        log::error("Detail load failed: " + error_text(*error));
        // Without the catalog, a title with downloads opens from its copy.
        if (std::optional<MediaDetail> kept = kept_detail(state, state.detail.requested_slug)) {
            log::download("Opening the kept detail of '" + kept->title + "'");
            open_detail(state, std::move(*kept));
            return;
        }
        // A at a card got this answer; say so where the card is. Another
        // title's detail already open keeps its screen clean.
        if (state.screen != Screen::Detail) post_notice(state, DETAIL_FAILED_TEXT, true, state.frame_mark);
        return;
    }
    // A successful load always opens the detail, whichever screen is current.
    open_detail(state, std::move(std::get<MediaDetail>(msg.result)));
}

void on_update_checked(AppState& state, UpdateChecked& msg) {
    // The manifest is copied into UpdateAvailable before it is moved into pending_manifest.
    // Swapping the two steps would store an emptied manifest in the panel state.
    std::visit(Overloaded{[&](OtaManifest& manifest) {
                              state.update.state = UpdateAvailable{manifest};
                              state.update.pending_manifest = std::move(manifest);
                          },
                          [&](NoNewerVersion&) {
                              state.update.state = UpdateUpToDate{};
                              // Any answer other than a manifest drops the pending one.
                              state.update.pending_manifest.reset();
                          },
                          [&](std::string& error) {
                              error = error_text(error);
                              log::error("Update check failed: " + error);
                              state.update.state = UpdateFailed{std::move(error)};
                              state.update.pending_manifest.reset();
                          }},
               msg.result);
}

}  // namespace

void handle_message(LoopContext& ctx, WorkerMessage message) {
    std::visit(Overloaded{[&](CatalogLoaded& m) { on_catalog_loaded(ctx, m); },
                          [&](SearchFinished& m) { on_search_finished(ctx, m); },
                          [&](DetailLoaded& m) { on_detail_loaded(ctx, m); },
                          [&](UpdateChecked& m) { on_update_checked(ctx.state, m); },
                          [&](DownloadsChanged& m) { on_downloads_changed(ctx.state, m); },
                          [&](DownloadProgress& m) { on_download_progress(ctx.state, m); },
                          [&](UpdateStatus& m) {
                              // Install failures reported by the installer are clipped and logged
                              // the same way as check failures.
                              if (auto* failed = std::get_if<UpdateFailed>(&m.state)) {
                                  failed->error = error_text(failed->error);
                                  log::error("Update install failed: " + failed->error);
                              }
                              ctx.state.update.state = std::move(m.state);
                          },
                          [&](StatusUpdated& m) { ctx.state.status = std::move(m.reading); }},
               message);
}

}  // namespace qz
