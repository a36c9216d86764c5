#include "main/main_loop.h"

#include <thread>

#include "graphics/text_renderer.h"
#include "main/card_menu_screen.h"
#include "main/detail_screen.h"
#include "main/home_screen.h"
#include "main/message_handling.h"
#include "main/notice.h"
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
}

void draw_screen(LoopContext& ctx) {
    TextRenderer text(ctx.fb);
    MissNotingPosters posters(ctx.posters);
    draw_app_screen(ctx.state, posters, text);
    ctx.state.frame.posters_missing = posters.missed();
}

bool run_pass(LoopContext& ctx) { return run_pass(ctx, std::chrono::steady_clock::now()); }

bool run_pass(LoopContext& ctx, std::chrono::steady_clock::time_point now) {
    bool changed = false;
    while (auto message = ctx.results.try_recv()) {
        handle_message(ctx, std::move(*message));
        changed = true;
    }
    while (auto button = ctx.input.try_recv()) {
        if (handle_key(ctx, *button) == KeyResult::ExitProgram) return false;
        changed = true;
    }
    if (age_notice(ctx.state, now)) changed = true;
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
