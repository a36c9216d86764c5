// ctest-labels: threads
// The real executable with its desktop window, under SDL's offscreen video
// driver. Keys go into SDL's event queue from the program's scripted-input
// hook (QZ_WINDOW_SCRIPT) and take the real path from there: SDL's queue,
// the key map, the input channel, the main loop. What the window shows is
// read back from the window's surface into PNG files.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "build_config.h"
#include "support/child.h"
#include "support/evdev_fifo.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/pixel_probe.h"
#include "support/screen_colors.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using namespace test::screen_colors;

const std::string EXIT_LINE = "Exiting QZ-Nuvalto...\n";
const char* const APP_DIR = "root/mnt/SDCARD/Apps/qz-nuvalto";
constexpr int32_t CARD_TOP = 260;
constexpr int32_t FIRST_CARD_X = 24, SECOND_CARD_X = 208;

std::string cached_item(const std::string& id, const std::string& title) {
    return R"({"id":")" + id + R"(","title":")" + title + R"(","slug":")" + id +
           R"(","thumbnail":null,"backdrop":null,"year":2024,"quality":"HD","time":null,"lang":null,"category":null})";
}

// The focused card's frame: an accent ring outside a white one.
testing::AssertionResult focus_ring_at(const Framebuffer& f, int32_t x) {
    if (auto r = test::region_is(f, x - 3, CARD_TOP - 3, 174, 2, ACCENT); !r) return r << " (outer ring, top)";
    if (auto r = test::region_is(f, x - 3, CARD_TOP - 3, 2, 246, ACCENT); !r) return r << " (outer ring, left)";
    if (auto r = test::region_is(f, x + 169, CARD_TOP - 3, 2, 246, ACCENT); !r) return r << " (outer ring, right)";
    return test::region_is(f, x - 1, CARD_TOP - 1, 170, 1, WHITE) << " (inner ring, top)";
}

class WindowProgram : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_dirs(dir_ / APP_DIR);
        test::make_dirs(dir_ / "work");
        // Three cached titles on the first shelf; the catalog server never
        // answers, so they stay on screen for the whole run.
        test::write_file(dir_ / APP_DIR + "/catalog_cache.json", R"({"phim-le":[)" + cached_item("le-1", "Mắt Biếc") +
                                                                     "," + cached_item("le-2", "Bố Già") + "," +
                                                                     cached_item("le-3", "Hai Phượng") + "]}");
    }

    test::ChildOptions window_options(const std::string& script) const {
        test::ChildOptions o = test::options_under_root(test::program_path(), dir_.path());
        o.env["SDL_VIDEODRIVER"] = "offscreen";
        o.env["QZ_WINDOW_SCRIPT"] = script;
        o.env["QZ_WINDOW"] = std::nullopt;
        return o;
    }

    // Runs the program to its end; its exit status, nullopt when it did not
    // end within the time.
    std::optional<int> run(const test::ChildOptions& options) {
        child_ = std::make_unique<test::Child>(options);
        return child_->wait_exit(20s);
    }

    std::string log() const { return child_ ? child_->stderr_text() : ""; }
    std::string shot(const std::string& name) const { return dir_ / (name + ".png"); }

    test::TempDir dir_;
    std::unique_ptr<test::Child> child_;
};

class WindowProfiles : public WindowProgram, public ::testing::WithParamInterface<test::ScreenProfile> {};

TEST_P(WindowProfiles, RightMovesTheHomeFocusAndEscapeLeavesWithStatusZero) {
    const test::ScreenProfile& p = GetParam();
    const auto catalog = test::fixed_port_catalog(CATALOG_BASE_URL, {"--mode", "hang"});
    REQUIRE_FIXED_PORT_SERVER(*catalog);
    test::ChildOptions options =
        window_options("wait:300;shot:" + shot("before") + ";Right;wait:400;shot:" + shot("after") + ";Escape");
    options.args = {"--window"};
    if (p.height == 768) options.env["TRIMUI_DEVICE"] = "TrimUI Brick";
    ASSERT_EQ(run(options), 0) << log();

    const std::string err = log();
    const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
    EXPECT_NE(
        err.find("[Framebuffer] Mapped SDL window: " + size + " stride: " + std::to_string(p.width * 4) + " bytes\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(test::count_of(err, EXIT_LINE), 1u) << err;
    EXPECT_TRUE(err.ends_with(EXIT_LINE)) << err;

    const auto before = test::read_png_frame(shot("before"));
    const auto after = test::read_png_frame(shot("after"));
    ASSERT_TRUE(before && after) << err;
    ASSERT_EQ(before->width(), p.width);
    ASSERT_EQ(before->height(), p.height);
    test::maybe_write_png(*after, std::string("window-after-right-") + p.name);
    EXPECT_TRUE(focus_ring_at(*before, FIRST_CARD_X));
    // The row title's last glyphs reach down to the ring's top: look below them.
    EXPECT_TRUE(test::region_is(*before, SECOND_CARD_X - 3, CARD_TOP, 2, 240, BACKGROUND));
    EXPECT_TRUE(focus_ring_at(*after, SECOND_CARD_X));
    EXPECT_TRUE(test::region_is(*after, FIRST_CARD_X - 3, CARD_TOP, 2, 240, BACKGROUND));
}

INSTANTIATE_TEST_SUITE_P(Profiles, WindowProfiles, ::testing::ValuesIn(test::SCREEN_PROFILES),
                         [](const auto& info) { return std::string(info.param.name); });

// Closing the window leaves from any screen, as B does on the home screen:
// here from the search keyboard, where B would only close the keyboard.
TEST_F(WindowProgram, ClosingTheWindowOnTheSearchScreenEndsTheProgram) {
    const auto catalog = test::fixed_port_catalog(CATALOG_BASE_URL, {"--mode", "hang"});
    REQUIRE_FIXED_PORT_SERVER(*catalog);
    test::ChildOptions options =
        window_options("wait:300;shot:" + shot("home") + ";Tab;wait:400;shot:" + shot("search") + ";close");
    options.env["QZ_WINDOW"] = "1";  // asked for without the argument
    ASSERT_EQ(run(options), 0) << log();
    const std::string err = log();
    EXPECT_NE(err.find("[Framebuffer] Mapped SDL window: 1280x720"), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with(EXIT_LINE)) << err;
    const auto home = test::read_png_frame(shot("home"));
    const auto search = test::read_png_frame(shot("search"));
    ASSERT_TRUE(home && search) << err;
    // Tab is Select: the keyboard covers the home screen, the focus ring is gone.
    EXPECT_TRUE(focus_ring_at(*home, FIRST_CARD_X));
    EXPECT_FALSE(focus_ring_at(*search, FIRST_CARD_X));
}

// Without a display the program runs as it does without --window: in
// memory, with the handheld's buttons when their nodes exist.
TEST_F(WindowProgram, NoDisplayRunsWithoutAWindowAndTheButtonsStillWork) {
    const auto catalog = test::fixed_port_catalog(CATALOG_BASE_URL, {"--mode", "hang"});
    REQUIRE_FIXED_PORT_SERVER(*catalog);
    test::write_file(dir_ / "root/dev/fb0", "");
    const test::AppEventFifos fifos = test::make_app_event_fifos(dir_ / "root");
    test::ChildOptions options = window_options("");
    options.args = {"--window"};
    options.env["SDL_VIDEODRIVER"] = "no-such-driver";
    ASSERT_TRUE(test::start_past_flush(child_, options, fifos));
    fifos[0]->press(304);  // BTN_SOUTH: B
    ASSERT_EQ(child_->wait_exit(), 0) << log();
    const std::string err = log();
    EXPECT_NE(err.find("[Framebuffer] Notice: Could not open SDL window ("), std::string::npos) << err;
    EXPECT_EQ(err.find("Mapped"), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with(EXIT_LINE)) << err;
}

}  // namespace
}  // namespace qz
