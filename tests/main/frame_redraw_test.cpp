// The loop draws only when what it shows has changed. Every case checks the
// screen (the mapped device memory) against a fresh drawing of the current
// state, so a skipped redraw can never leave a stale frame unnoticed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "graphics/text_renderer.h"
#include "main/main_loop.h"
#include "support/env_guard.h"
#include "support/memory_fb_device.h"
#include "support/scripted_workers.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t W = 1280, H = 720;

// Posters that become ready when the test says so; the generation grows
// with each one, as the thumbnail cache's does.
class ScriptedPosters final : public PosterLookup {
public:
    std::shared_ptr<const RgbaBitmap> get(const std::string& url) override {
        ++lookups;
        if (!holding) ++lookups_not_held;
        auto it = ready_.find(url);
        return it == ready_.end() ? nullptr : it->second;
    }
    uint64_t generation() const override { return generation_; }
    void hold_requests() override { holding = true; }
    void release_requests() override {
        holding = false;
        if (on_release) on_release();
    }
    void make_ready(const std::string& url, uint32_t rgba) {
        auto image = std::make_shared<RgbaBitmap>();
        image->width = 24;
        image->height = 36;
        for (uint32_t i = 0; i < image->width * image->height; ++i)
            for (int b = 0; b < 4; ++b)
                image->pixels.push_back(uint8_t(rgba >> (24 - 8 * b)));
        ready_[url] = std::move(image);
        ++generation_;
    }
    void retry_failed_now() override { ++retries_now; }
    int lookups = 0;
    int lookups_not_held = 0;
    int retries_now = 0;
    bool holding = false;
    std::function<void()> on_release;

private:
    std::map<std::string, std::shared_ptr<const RgbaBitmap>> ready_;
    uint64_t generation_ = 0;
};

MediaItem card(int i) {
    MediaItem m;
    m.id = "id-" + std::to_string(i);
    m.title = "Phim " + std::to_string(i);
    m.slug = "phim-" + std::to_string(i);
    m.thumbnail = "http://posters/" + std::to_string(i) + ".png";
    return m;
}

class FrameRedraw : public ::testing::Test {
protected:
    FrameRedraw() : memory_(size_t(W) * H * 4 * 2, 0) {
        simulator_.unset();
        auto s = std::make_shared<test::MemoryFbState>();
        test::describe_panel(*s, W, H, W * 4, uint32_t(memory_.size()));
        s->memory = memory_.data();
        loop_.fb = Framebuffer::open(DeviceProfile::Standard, std::make_unique<test::MemoryFbDevice>(s));
        loop_.state.history_path = dir_ / "history.json";
        loop_.catalog_cache_path = dir_ / "catalog_cache.json";
        build_initial_shelves(loop_.state, {});
        t0_ = Clock::now();
    }

    LoopContext ctx() {
        return LoopContext{loop_.state,  loop_.fb,       posters_,         loop_.workers,
                           loop_.player, loop_.input_rx, loop_.results_rx, [this] { return loop_.catalog_cache_path; }};
    }
    // One pass at t0 + at.
    bool pass_at(std::chrono::milliseconds at) {
        LoopContext c = ctx();
        now_ = at;
        return run_pass(c, t0_ + at);
    }
    // Passes every 16 ms for the span that follows the last pass.
    void passes_for(std::chrono::milliseconds span) {
        const auto end = now_ + span;
        while (now_ + 16ms <= end)
            ASSERT_TRUE(pass_at(now_ + 16ms));
    }
    void fill_shelf(size_t index, int count) {
        std::vector<MediaItem> items;
        for (int i = 0; i < count; ++i)
            items.push_back(card(int(index) * 100 + i));
        loop_.results_tx.send(CatalogLoaded{loop_.state.home.shelves[index].shelf_key, items});
    }

    // What the device shows, as pixels.
    std::vector<Color> screen() const {
        std::vector<Color> out(size_t(W) * H);
        std::memcpy(out.data(), memory_.data(), out.size() * 4);
        return out;
    }
    // The current state drawn from scratch.
    std::vector<Color> fresh() {
        Framebuffer fb = Framebuffer::in_memory(W, H);
        TextRenderer text(fb);
        draw_app_screen(loop_.state, posters_, text);
        return {fb.pixels(), fb.pixels() + size_t(W) * H};
    }
    void expect_screen_current(const char* when) { EXPECT_TRUE(screen() == fresh()) << "stale frame " << when; }
    uint64_t drawn() const { return loop_.state.frame.frames_drawn; }

    test::EnvGuard simulator_{"TRIMUI_SIMULATOR"};
    test::TempDir dir_;
    std::vector<unsigned char> memory_;
    test::ScriptedLoop loop_;
    ScriptedPosters posters_;
    Clock::time_point t0_;
    std::chrono::milliseconds now_{0};
};

TEST_F(FrameRedraw, AQuietSecondDrawsOnceAndPresentsOnlyTheRepair) {
    fill_shelf(0, 6);
    for (int i = 0; i < 6; ++i)
        posters_.make_ready(card(i).thumbnail.value(), 0x406080ffu);
    ASSERT_TRUE(pass_at(0ms));
    expect_screen_current("after the first pass");
    const uint64_t first = drawn();

    // Another program scribbles on the screen; nothing changes in the app.
    std::memset(memory_.data(), 0x5a, 64);
    passes_for(900ms);
    EXPECT_EQ(drawn(), first) << "the idle screen was drawn again";
    EXPECT_EQ(memory_[0], 0x5a) << "an unchanged frame was presented before the repair period";

    passes_for(200ms);  // past one second since the last present
    EXPECT_EQ(drawn(), first);
    expect_screen_current("after the repair present");
}

TEST_F(FrameRedraw, APosterArrivingForAVisibleCardIsShown) {
    fill_shelf(0, 6);
    ASSERT_TRUE(pass_at(0ms));
    passes_for(100ms);
    const auto before = screen();
    const uint64_t drawn_before = drawn();

    posters_.make_ready(card(0).thumbnail.value(), 0x2050e0ffu);
    ASSERT_TRUE(pass_at(now_ + 16ms));
    EXPECT_EQ(drawn(), drawn_before + 1);
    EXPECT_FALSE(screen() == before) << "the poster did not reach the screen";
    expect_screen_current("after a poster arrived");
}

TEST_F(FrameRedraw, AFrameWithPlaceholdersAsksForItsPostersAgainNowAndThen) {
    fill_shelf(0, 6);
    ASSERT_TRUE(pass_at(0ms));
    const int asked = posters_.lookups;
    ASSERT_GT(asked, 0);
    passes_for(500ms);
    EXPECT_EQ(posters_.lookups, asked) << "a still frame looked its posters up every pass";
    passes_for(600ms);
    // A failed poster is only asked for again when drawn: about once a second.
    EXPECT_GT(posters_.lookups, asked);
    EXPECT_LE(posters_.lookups, 2 * asked);
}

// A shelf that arrives says the network is back: the posters that failed
// meanwhile are asked for again without waiting out their pause. A failed
// shelf says nothing of the kind.
TEST_F(FrameRedraw, OnlyAShelfThatArrivedEndsThePosterPauses) {
    loop_.results_tx.send(CatalogLoaded{loop_.state.home.shelves[0].shelf_key, std::string("connection refused")});
    ASSERT_TRUE(pass_at(0ms));
    EXPECT_EQ(posters_.retries_now, 0) << "a failed shelf ended the pauses";
    fill_shelf(0, 2);
    ASSERT_TRUE(pass_at(16ms));
    EXPECT_EQ(posters_.retries_now, 1);
}

// Posters asked for while a frame is drawn are loaded only once it is on
// screen, so the loads do not slow the frame down.
TEST_F(FrameRedraw, PosterRequestsAreReleasedAfterThePresent) {
    fill_shelf(0, 6);
    int releases = 0, asked = 0, asked_not_held = 0;
    posters_.on_release = [&] {
        ++releases;
        asked = posters_.lookups;
        asked_not_held = posters_.lookups_not_held;
        EXPECT_TRUE(screen() == fresh()) << "released before the frame was presented";
    };
    ASSERT_TRUE(pass_at(0ms));
    EXPECT_EQ(releases, 1);
    EXPECT_GT(asked, 0);
    EXPECT_EQ(asked_not_held, 0) << "posters asked for while not held";
    EXPECT_FALSE(posters_.holding);
}

TEST_F(FrameRedraw, ResultsArrivingWhileNothingIsPressedAreShown) {
    ASSERT_TRUE(pass_at(0ms));
    passes_for(100ms);

    // A shelf while the user does nothing.
    auto before = screen();
    fill_shelf(1, 5);
    ASSERT_TRUE(pass_at(now_ + 16ms));
    EXPECT_FALSE(screen() == before) << "the shelf result was not drawn";
    expect_screen_current("after a shelf result");

    // A search result behind the open keyboard.
    loop_.state.search.query = "mat biec";
    loop_.input_tx.send(Button::Select);
    loop_.input_tx.send(Button::Start);   // searches and returns home
    loop_.input_tx.send(Button::Select);  // the keyboard again, while it runs
    ASSERT_TRUE(pass_at(now_ + 16ms));
    ASSERT_EQ(loop_.state.screen, Screen::Search);
    ASSERT_EQ(loop_.workers.calls.back(), "start_search mat biec");
    passes_for(100ms);
    before = screen();
    loop_.results_tx.send(SearchFinished{std::vector<MediaItem>{card(900), card(901)}, "mat biec"});
    ASSERT_TRUE(pass_at(now_ + 16ms));
    EXPECT_FALSE(screen() == before) << "the search result behind the keyboard was not drawn";
    expect_screen_current("after a search result");

    // The update screen's progress.
    loop_.input_tx.send(Button::B);
    loop_.input_tx.send(Button::Start);
    ASSERT_TRUE(pass_at(now_ + 16ms));
    ASSERT_EQ(loop_.state.screen, Screen::Update);
    passes_for(100ms);
    before = screen();
    loop_.results_tx.send(UpdateStatus{UpdateDownloading{}});
    ASSERT_TRUE(pass_at(now_ + 16ms));
    EXPECT_FALSE(screen() == before) << "the update progress was not drawn";
    expect_screen_current("after an update status");
    loop_.results_tx.send(UpdateStatus{UpdateFailed{"Failed to download update package"}});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pass_at(now_ + 16ms));
    testing::internal::GetCapturedStderr();
    expect_screen_current("after an update failure");
}

TEST_F(FrameRedraw, EveryHandledButtonIsDrawn) {
    fill_shelf(0, 8);
    fill_shelf(1, 3);
    ASSERT_TRUE(pass_at(0ms));
    const Button presses[] = {Button::Right, Button::Right, Button::Down, Button::Left, Button::Up, Button::R1};
    for (Button b : presses) {
        passes_for(50ms);
        const uint64_t n = drawn();
        loop_.input_tx.send(b);
        ASSERT_TRUE(pass_at(now_ + 16ms));
        EXPECT_EQ(drawn(), n + 1);
        expect_screen_current("after a button");
    }
}

}  // namespace
}  // namespace qz
