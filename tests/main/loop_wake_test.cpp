// ctest-labels: threads
// The main loop sleeps between passes until there is news: at rest it passes
// about once a second (the repaint of a still frame), yet a button or a
// worker's message sent from another thread is handled at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/doorbell.h"
#include "main/main_loop.h"
#include "support/build_speed.h"
#include "support/scripted_workers.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LoopWake : public ::testing::Test {
protected:
    LoopWake() {
        loop_.state.history_path = dir_ / "history.json";
        loop_.catalog_cache_path = dir_ / "catalog_cache.json";
        build_initial_shelves(loop_.state, {});
        loop_.input_rx.ring_on_send(bell_);
        loop_.results_rx.ring_on_send(bell_);
    }

    // Runs the loop until done() or the time is up; counts the passes and
    // returns when the first pass after which done() held ended.
    Clock::time_point run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        LoopContext ctx = loop_.ctx();
        ctx.wake = bell_.get();
        Clock::time_point done_at{};
        LoopHooks hooks;
        hooks.before_pass = [&] { return Clock::now() < end && done_at == Clock::time_point{}; };
        hooks.after_pass = [&](Clock::duration) {
            ++passes_;
            if (done()) done_at = Clock::now();
        };
        run_main_loop(ctx, hooks);
        return done_at;
    }

    test::TempDir dir_;
    test::ScriptedLoop loop_;
    std::shared_ptr<Doorbell> bell_ = std::make_shared<Doorbell>();
    int passes_ = 0;
};

TEST_F(LoopWake, AtRestTheLoopPassesAboutOnceASecond) {
    run_until([] { return false; }, 300ms);  // the first frame
    passes_ = 0;
    run_until([] { return false; }, 3000ms);
    // Paced to 16 ms it would pass about 187 times.
    EXPECT_GE(passes_, 2) << "the still frame was never presented again";
    EXPECT_LE(passes_, 6);
}

struct News {
    const char* name;
    std::function<void(test::ScriptedLoop&)> send;
    std::function<bool(const AppState&)> handled;
};

TEST_F(LoopWake, AButtonOrAMessageFromAnotherThreadIsHandledAtOnce) {
    const News news[] = {
        {"button", [](test::ScriptedLoop& l) { l.input_tx.send(Button::Down); },
         [](const AppState& s) { return s.home.selected_shelf == 1; }},
        {"message",
         [](test::ScriptedLoop& l) { l.results_tx.send(UpdateChecked{std::string("offline")}); },
         [](const AppState& s) { return std::holds_alternative<UpdateFailed>(s.update.state); }},
    };
    for (const News& n : news) {
        run_until([] { return false; }, 300ms);  // settled: the loop sleeps
        std::atomic<Clock::rep> sent_at{0};
        std::thread sender([&] {
            std::this_thread::sleep_for(400ms);
            sent_at = Clock::now().time_since_epoch().count();
            n.send(loop_);
        });
        const auto handled_at = run_until([&] { return n.handled(loop_.state); }, 5s);
        sender.join();
        ASSERT_TRUE(n.handled(loop_.state)) << n.name << " never handled";
        const auto delay = handled_at - Clock::time_point(Clock::duration(sent_at.load()));
        // Under ThreadSanitizer the pass that handles it (a whole frame drawn)
        // alone can take longer; there the test looks for races only.
        if (test::SHORT_TIMINGS_HOLD) {
            EXPECT_LT(delay, 200ms) << n.name << " waited for the timed pass";
        }
    }
}

}  // namespace
}  // namespace qz
