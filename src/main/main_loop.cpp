#include "main/main_loop.h"

#include <algorithm>
#include <thread>

#include "graphics/text_renderer.h"
#include "main/card_menu_screen.h"
#include "main/detail_screen.h"
#include "main/home_screen.h"
#include "main/message_handling.h"
#include "main/screen_notice.h"
#include "main/search_screen.h"
#include "main/update_screen.h"

namespace qz {

namespace {

// What the loop knows of a screen: its keys and its drawing.
struct ScreenRoom {
    KeyResult (*handle_key)(LoopContext& ctx, Button button);
    void (*draw)(const AppState& state, PosterLookup& posters, TextRenderer& text);
};

// The one place that maps a screen to its file pair.
ScreenRoom screen_room(Screen screen) {
    switch (screen) {
        case Screen::Home:
            return {handle_home_key, draw_home};
        case Screen::Detail:
            return {handle_detail_key, draw_detail};
        case Screen::Search:
            return {handle_search_key, draw_search};
        case Screen::Update:
            return {handle_update_key, draw_update};
        case Screen::CardMenu:
            return {handle_card_menu_key, draw_card_menu};
    }
    return {handle_home_key, draw_home};
}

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

KeyResult handle_key(LoopContext& ctx, Button button) { return screen_room(ctx.state.screen).handle_key(ctx, button); }

void draw_app_screen(const AppState& state, PosterLookup& posters, TextRenderer& text) {
    screen_room(state.screen).draw(state, posters, text);
    if (state.notice) draw_screen_notice(*state.notice, text);
}

void draw_screen(LoopContext& ctx) {
    TextRenderer text(ctx.fb);
    MissNotingPosters posters(ctx.posters);
    draw_app_screen(ctx.state, posters, text);
    ctx.state.frame.posters_missing = posters.missed();
}

bool run_pass(LoopContext& ctx) { return run_pass(ctx, std::chrono::steady_clock::now()); }

bool run_pass(LoopContext& ctx, std::chrono::steady_clock::time_point now) {
    ctx.state.frame_mark = now;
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

std::chrono::steady_clock::time_point next_timed_pass(const AppState& state) {
    const auto repair = state.frame.presented_at + FRAME_REPAIR_PERIOD;
    // A notice goes away when its time is up, not at the next repair.
    return state.notice ? std::min(repair, state.notice->until) : repair;
}

void run_main_loop(LoopContext& ctx, const LoopHooks& hooks) {
    using namespace std::chrono;
    for (;;) {
        if (hooks.before_pass && !hooks.before_pass()) break;
        const auto mark = steady_clock::now();
        // What rang before this pass is taken by it.
        if (ctx.wake != nullptr) ctx.wake->take();
        if (!run_pass(ctx, mark)) break;
        if (hooks.after_pass) hooks.after_pass(steady_clock::now() - mark);
        // A burst of buttons or results waits for the next pass and is taken
        // in one, as when the loop passed every 16 ms.
        const auto earliest = mark + FRAME_PERIOD;
        if (ctx.wake != nullptr) {
            auto until = next_timed_pass(ctx.state);
            if (hooks.poll_period) until = std::min(until, mark + *hooks.poll_period);
            ctx.wake->wait_until(std::max(until, earliest));
        }
        if (steady_clock::now() < earliest) std::this_thread::sleep_until(earliest);
    }
}

}  // namespace qz
