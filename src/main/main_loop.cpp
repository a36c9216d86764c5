#include "main/main_loop.h"

#include <algorithm>
#include <thread>

#include "catalog/catalog_cache.h"
#include "common/log.h"
#include "common/utf8.h"
#include "graphics/text_renderer.h"
#include "history/history.h"
#include "main/detail_screen.h"
#include "main/home_screen.h"
#include "main/screen_notice.h"
#include "main/search_screen.h"
#include "main/update_screen.h"

namespace qz {

namespace {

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

Shelf* find_shelf(AppState& state, const std::string& key) {
    auto it = std::find_if(state.home.shelves.begin(), state.home.shelves.end(),
                           [&](const Shelf& s) { return s.shelf_key == key; });
    return it == state.home.shelves.end() ? nullptr : &*it;
}

void on_catalog_loaded(LoopContext& ctx, CatalogLoaded& msg) {
    Shelf* shelf = find_shelf(ctx.state, msg.key);
    if (shelf == nullptr) return;
    shelf->loading = false;
    if (auto* error = std::get_if<std::string>(&msg.result)) {
        log::error("Shelf '" + msg.key + "' load failed: " + error_text(*error));
        return;
    }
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
            shelf->title = (items.empty() ? "KHÔNG TÌM THẤY: \"" : "KẾT QUẢ TÌM KIẾM: \"") + msg.query + "\"";
            shelf->entries.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        }
    }
    ctx.state.search.busy = false;
}

void on_detail_loaded(LoopContext& ctx, DetailLoaded& msg) {
    if (auto* error = std::get_if<std::string>(&msg.result)) {
        log::error("Detail load failed: " + error_text(*error));
        return;
    }
    AppState& state = ctx.state;
    auto& detail = std::get<MediaDetail>(msg.result);
    std::vector<HistoryItem> history = load_history(state.history_path);
    auto record = std::find_if(history.begin(), history.end(), [&](const HistoryItem& h) {
        return h.movie_id == detail.id || h.movie_id == detail.slug;
    });
    state.detail.episode_index = 0;
    state.detail.episode_top = 0;
    state.detail.history.reset();
    if (record != history.end()) {
        const auto& episodes = detail.episodes;
        if (episodes) {
            for (size_t i = 0; i < episodes->size(); ++i) {
                if ((*episodes)[i].number == record->episode_number) {
                    state.detail.episode_index = i;
                    state.detail.episode_top = i < DETAIL_VISIBLE_EPISODES ? 0 : i - 4;
                    break;
                }
            }
        }
        state.detail.history = *record;
    }
    state.detail.media = std::move(detail);
    state.screen = Screen::Detail;
}

void on_update_checked(AppState& state, UpdateChecked& msg) {
    std::visit(Overloaded{[&](OtaManifest& manifest) {
                              state.update.state = UpdateAvailable{manifest};
                              state.update.pending_manifest = std::move(manifest);
                          },
                          [&](NoNewerVersion&) {
                              state.update.state = UpdateUpToDate{};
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
                          [&](UpdateStatus& m) {
                              if (auto* failed = std::get_if<UpdateFailed>(&m.state)) {
                                  failed->error = error_text(failed->error);
                                  log::error("Update install failed: " + failed->error);
                              }
                              ctx.state.update.state = std::move(m.state);
                          }},
               message);
}

void draw_app_screen(const AppState& state, PosterLookup& posters, TextRenderer& text) {
    switch (state.screen) {
        case Screen::Home:
            draw_home(state, posters, text);
            break;
        case Screen::Search:
            draw_home(state, posters, text);
            draw_search_overlay(state, text);
            break;
        case Screen::Update:
            draw_home(state, posters, text);
            draw_update_overlay(state, text);
            break;
        case Screen::Detail:
            draw_detail(state, posters, text);
            break;
    }
    if (state.notice) draw_screen_notice(*state.notice, text);
}

namespace {

// Passes the lookups on and notes whether any poster was missing.
class MissNotingPosters final : public PosterLookup {
public:
    explicit MissNotingPosters(PosterLookup& posters) : posters_(posters) {}
    std::shared_ptr<const RgbaBitmap> get(const std::string& url) override {
        auto image = posters_.get(url);
        missed_ = missed_ || !image;
        return image;
    }
    bool missed() const { return missed_; }

private:
    PosterLookup& posters_;
    bool missed_ = false;
};

}  // namespace

void draw_screen(LoopContext& ctx) {
    TextRenderer text(ctx.fb);
    MissNotingPosters posters(ctx.posters);
    draw_app_screen(ctx.state, posters, text);
    ctx.state.frame.posters_missing = posters.missed();
}

bool run_pass(LoopContext& ctx) { return run_pass(ctx, std::chrono::steady_clock::now()); }

bool run_pass(LoopContext& ctx, std::chrono::steady_clock::time_point now) {
    bool changed = false;
    if (ctx.state.notice && now >= ctx.state.notice->until) {
        ctx.state.notice.reset();
        changed = true;
    }
    while (auto message = ctx.results.try_recv()) {
        handle_message(ctx, std::move(*message));
        changed = true;
    }
    while (auto button = ctx.input.try_recv()) {
        if (handle_key(ctx, *button) == KeyResult::ExitProgram) return false;
        changed = true;
    }
    FrameRecord& frame = ctx.state.frame;
    // Read before drawing: a poster that lands during the draw makes the
    // next pass draw again.
    const uint64_t posters = ctx.posters.generation();
    const bool repair_due = now - frame.presented_at >= FRAME_REPAIR_PERIOD;
    // A frame with placeholders is drawn again now and then too: a poster
    // whose download failed is only asked for again when it is drawn.
    if (changed || !frame.drawn || posters != frame.poster_generation || (repair_due && frame.posters_missing)) {
        ctx.posters.hold_requests();
        draw_screen(ctx);
        frame.drawn = true;
        frame.poster_generation = posters;
        ++frame.frames_drawn;
    } else if (!repair_due) {
        return true;
    }
    // The unchanged frame is presented again now and then, so whatever
    // another program drew on the screen does not stay.
    ctx.fb.present();
    ctx.posters.release_requests();
    frame.presented_at = now;
    return true;
}

void run_main_loop(LoopContext& ctx, const LoopHooks& hooks) {
    using namespace std::chrono;
    constexpr auto PERIOD = milliseconds(16);
    ctx.state.frame_mark = steady_clock::now();
    for (;;) {
        if (hooks.before_pass && !hooks.before_pass()) break;
        const auto pass_start = steady_clock::now();
        if (!run_pass(ctx)) break;
        if (hooks.after_pass) hooks.after_pass(steady_clock::now() - pass_start);
        auto elapsed = steady_clock::now() - ctx.state.frame_mark;
        if (elapsed < PERIOD) std::this_thread::sleep_for(PERIOD - elapsed);
        ctx.state.frame_mark = steady_clock::now();
    }
}

}  // namespace qz
