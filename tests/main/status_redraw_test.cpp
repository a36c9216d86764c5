// ctest-labels: threads
// The real start-up and main loop with the real status thread, under a device
// root holding the battery, charger and Wi-Fi files: a file that changes
// reaches the screen within one reading (5 s) with exactly one redraw, files
// that stay as they are cause none, and meanwhile the loop sleeps instead of
// passing every 16 ms.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/text_renderer.h"
#include "main/main_loop.h"
#include "main/startup.h"
#include "support/env_guard.h"
#include "support/files.h"
#include "support/scripted_workers.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StatusRedraw : public ::testing::Test {
protected:
    void SetUp() override {
        put_capacity("50\n");
        test::write_file(dir_ / "root/sys/class/power_supply/axp2202-usb/online", "0\n");
        test::write_file(dir_ / "root/sys/class/net/wlan0/operstate", "up\n");
        test::make_dirs(dir_ / "root/mnt/SDCARD/Apps/qz-nuvalto");
        StartupOptions options;
        options.config = build_app_config();
        options.config.catalog_base_url = "file:///nonexistent";  // every shelf fails at once, without curl
        options.screen_size = ScreenSize{1280, 720};
        options.external_input = true;
        options.player = std::make_shared<test::ScriptedPlayer>();
        options.local_clock = fixed_local_clock({10, 0, 0});
        ctx_ = start_up(options);
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override {
        if (ctx_) shut_down(std::move(ctx_));
    }

    void put_capacity(const std::string& text) {
        test::write_file(dir_ / "root/sys/class/power_supply/axp2202-battery/capacity", text);
    }

    // Runs the main loop until done() holds or the time is up; counts passes.
    void run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        LoopHooks hooks;
        hooks.before_pass = [&] { return Clock::now() < end && !done(); };
        hooks.after_pass = [&](Clock::duration) { ++passes_; };
        LoopContext loop = ctx_->loop_context();
        run_main_loop(loop, hooks);
    }
    void run_for(std::chrono::milliseconds span) {
        run_until([] { return false; }, span);
    }
    uint64_t drawn() const { return ctx_->state.frame.frames_drawn; }

    // The back buffer holds the current state's frame.
    bool screen_current() {
        Framebuffer fresh = Framebuffer::in_memory(1280, 720);
        TextRenderer text(fresh);
        NoPosters posters;
        draw_app_screen(ctx_->state, posters, text);
        return std::memcmp(fresh.pixels(), ctx_->framebuffer.pixels(), size_t(1280) * 720 * 4) == 0;
    }

    test::TempDir dir_;
    test::EnvGuard root_{"QZ_DEVICE_ROOT", dir_ / "root"};
    test::EnvGuard simulator_{"TRIMUI_SIMULATOR", std::nullopt};
    std::unique_ptr<StartupContext> ctx_;
    int passes_ = 0;
};

TEST_F(StatusRedraw, AChangedFileIsDrawnOnceWithinOneReadingAnUnchangedOneNever) {
    // Start-up: the first reading, and the four shelves failing.
    run_until([&] { return ctx_->state.status.battery_percent == 50; }, 5s);
    ASSERT_EQ(ctx_->state.status, (StatusReading{50, false, true, "10:00"}));
    run_for(1500ms);
    ASSERT_TRUE(screen_current());

    const uint64_t settled = drawn();
    passes_ = 0;
    run_for(5500ms);  // more than one reading, all alike
    EXPECT_EQ(drawn(), settled) << "unchanged files drew a frame";
    EXPECT_LE(passes_, 15) << "the loop did not sleep at rest";

    put_capacity("49\n");
    const auto changed_at = Clock::now();
    run_until([&] { return drawn() > settled; }, 7s);
    const auto delay = Clock::now() - changed_at;
    ASSERT_EQ(drawn(), settled + 1) << "the change was not drawn";
    EXPECT_LE(delay, 6s);
    run_for(1s);
    EXPECT_EQ(drawn(), settled + 1) << "one change drew more than one frame";
    EXPECT_EQ(ctx_->state.status.battery_percent, 49);
    EXPECT_TRUE(screen_current());
}

}  // namespace
}  // namespace qz
