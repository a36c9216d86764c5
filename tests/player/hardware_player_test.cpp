// ctest-labels: threads
// ctest-labels: host
#include "player/hardware_player.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "graphics/text_renderer.h"
#include "input/evdev.h"
#include "player/button_reader.h"
#include "player/overlay.h"
#include "support/env_guard.h"
#include "support/evdev_fifo.h"
#include "support/files.h"
#include "support/fw_device.h"
#include "support/child.h"
#include "support/stderr_capture.h"
#include "support/wakeups.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using namespace evdev;

// The commands the scripted player heard, in order.
std::vector<std::string> commands(const std::string& player_log) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < player_log.size()) {
        size_t end = player_log.find('\n', start);
        if (end == std::string::npos) end = player_log.size();
        const std::string line = player_log.substr(start, end - start);
        if (line.rfind("cmd ", 0) == 0) out.push_back(line.substr(4));
        start = end + 1;
    }
    return out;
}

// A hardware session on its own thread (the way the main thread runs it),
// under a device root with the scripted player and a button node the
// player's reader opens (event4, which the application's input thread never
// reads).
class HardwareSession : public ::testing::Test {
protected:
    // A test that failed half-way still ends its session.
    ~HardwareSession() override {
        if (session_.valid() && session_.wait_for(0s) != std::future_status::ready && buttons_) press(BTN_SOUTH);
    }
    void start(std::optional<int64_t> resume, uint32_t width = 1024, uint32_t height = 768) {
        buttons_.reset();
        buttons_ = std::make_unique<test::EventFifo>(dev_.path("dev/input/event4"));
        session_ = std::async(std::launch::async, [this, resume, width, height] {
            ::pthread_setname_np(::pthread_self(), SESSION_THREAD);
            Framebuffer fb = Framebuffer::in_memory(width, height);
            PlayRequest request{"http://cdn.example/v/1.mp4", TITLE, LABEL, resume};
            request.status = status_;
            request.checkpoint = checkpoint_;
            return run_hardware_player(
                fb, request,
                [this](Framebuffer&, const PlayRequest&) {
                    fallback_used_ = true;
                    return PlaybackOutcome{};
                },
                [this](const Framebuffer& frame) {
                    if (observe_) observe_(frame);
                });
        });
    }
    // Waits for the scripted player to have heard a command.
    bool heard(const std::string& command, std::chrono::milliseconds timeout = 10s) {
        return test::fw_wait_until(
            [&] {
                for (const auto& c : commands(dev_.player_log())) {
                    if (c == command) return true;
                }
                return false;
            },
            timeout);
    }
    // The reader ignores its first 800 ms: presses before that are lost.
    void past_warmup() { std::this_thread::sleep_for(1100ms); }
    void press(uint16_t code) {
        buttons_->press(code);
        buttons_->release(code);
    }
    PlaybackOutcome finish(std::chrono::seconds timeout = 20s) {
        if (session_.wait_for(timeout) != std::future_status::ready) {
            ADD_FAILURE() << "the session did not end\n" << dev_.player_log();
            press(BTN_SOUTH);
        }
        return session_.get();
    }

    // The thread the session runs on, named so its wake-ups can be counted
    // apart from a sanitizer's or an emulator's own threads.
    static constexpr const char* SESSION_THREAD = "qz-test-session";
    static constexpr const char* TITLE = "Phim";
    static constexpr const char* LABEL = "Tập 1 [S1]";
    test::FwDevice dev_;
    // Runs on the session's thread for every overlay frame it presents.
    std::function<void(const Framebuffer&)> observe_;
    StatusSource status_;
    ProgressCheckpoint checkpoint_;
    std::unique_ptr<test::EventFifo> buttons_;
    std::future<PlaybackOutcome> session_;
    bool fallback_used_ = false;
};

// The overlay as it must look right after the resume: the notice in the
// centre box, the position at the resume point (status positions are not
// believed for 1.5 s), the duration not known yet or known.
std::vector<Framebuffer> resume_notice_frames(uint32_t width, uint32_t height, const char* title, const char* label) {
    std::vector<Framebuffer> frames;
    for (int64_t duration_ms : {int64_t{0}, int64_t{1500000}}) {
        Framebuffer fb = Framebuffer::in_memory(width, height);
        TextRenderer text(fb);
        draw_playback_overlay(fb, text, OverlayView{title, label, 754000, duration_ms, false, "▶ TIẾP TỤC TẠI 12:34"});
        frames.push_back(std::move(fb));
    }
    return frames;
}

bool same_pixels(const Framebuffer& a, const Framebuffer& b) {
    for (uint32_t y = 0; y < a.height(); ++y) {
        for (uint32_t x = 0; x < a.width(); ++x) {
            if (a.at(x, y) != b.at(x, y)) return false;
        }
    }
    return true;
}

TEST_F(HardwareSession, ResumeSeeksFirstAndCompletedAsksForTheNextEpisode) {
    test::EnvGuard mode("QZ_FAKE_PLAYER_MODE", "complete");
    test::EnvGuard after("QZ_FAKE_PLAYER_AFTER", "1.5");
    test::StderrCapture log;
    const std::vector<Framebuffer> notice = resume_notice_frames(1024, 768, TITLE, LABEL);
    bool notice_shown = false;  // written on the session's thread, read after it ended
    observe_ = [&](const Framebuffer& frame) {
        for (const Framebuffer& want : notice) notice_shown = notice_shown || same_pixels(frame, want);
    };
    start(754);
    const PlaybackOutcome outcome = finish();
    EXPECT_TRUE(notice_shown) << "no frame showed the resume notice at 12:34";
    const auto heard = commands(dev_.player_log());
    ASSERT_FALSE(heard.empty()) << dev_.player_log();
    EXPECT_EQ(heard.front(), "seek 754000");
    EXPECT_EQ(outcome.action, PlaybackAction::NextEpisode);
    EXPECT_GE(outcome.position_secs, 754);
    EXPECT_EQ(outcome.duration_secs, 1500);
    const std::string text = log.text();
    EXPECT_NE(text.find("[Player] Auto-resumed playback at 754 seconds (754000 ms)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Player] Playback completed automatically.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Player] Playback session ended cleanly with action: NextEpisode"), std::string::npos);
    EXPECT_NE(text.find("[Player] Spawning CedarX Hardware Video Player: /usr/bin/tplayerslave "
                        "(http://cdn.example/v/1.mp4)\n"),
              std::string::npos)
        << text;
}

// The rows above the footer (header and centre box) are what the frame
// drawn from this view shows: the footer's position moves on its own.
bool same_above_footer(const Framebuffer& frame, const OverlayView& view) {
    Framebuffer want = Framebuffer::in_memory(frame.width(), frame.height());
    TextRenderer text(want);
    draw_playback_overlay(want, text, view);
    for (uint32_t y = 0; y + 105 < frame.height(); ++y) {
        for (uint32_t x = 0; x < frame.width(); ++x) {
            if (frame.at(x, y) != want.at(x, y)) return false;
        }
    }
    return true;
}

// A low battery brings the overlay up with its warning, the header shows the
// status, and the position is saved: at once, then only after a further drop
// of two percent.
TEST_F(HardwareSession, LowBatteryWarnsAndSavesThePositionAtEachFurtherDrop) {
    std::atomic<int> level{9};
    status_ = [&] { return StatusReading{level.load(), false, true, "21:05"}; };
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> saved;
    checkpoint_ = [&](int64_t position, int64_t duration) {
        std::lock_guard lock(mutex);
        saved.emplace_back(position, duration);
    };
    const auto saves = [&] {
        std::lock_guard lock(mutex);
        return saved.size();
    };
    std::atomic<bool> nine_shown{false}, seven_shown{false};
    observe_ = [&](const Framebuffer& frame) {
        for (int percent : {9, 7}) {
            OverlayView view{TITLE, LABEL, 0, 0, false, low_battery_text(percent), {}};
            view.status = StatusReading{percent, false, true, "21:05"};
            if (same_above_footer(frame, view)) (percent == 9 ? nine_shown : seven_shown) = true;
        }
    };
    test::StderrCapture log;
    start(754);
    ASSERT_TRUE(test::fw_wait_until([&] { return saves() >= 1; }, 10s)) << "no position saved at 9 %";
    level = 8;
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(saves(), 1u) << "a drop of one percent saved again";
    level = 7;
    ASSERT_TRUE(test::fw_wait_until([&] { return saves() >= 2; }, 10s)) << "no position saved at 7 %";
    past_warmup();
    press(BTN_SOUTH);
    finish();
    EXPECT_TRUE(nine_shown) << "no frame warned at 9 % with the status in the header";
    EXPECT_TRUE(seven_shown) << "no frame warned at 7 %";
    ASSERT_EQ(saved.size(), 2u);
    for (const auto& [position, duration] : saved) EXPECT_GE(position, 1) << "a position of nothing was saved";
    const std::string text = log.text();
    EXPECT_EQ(test::count_of(text, "[Player] Low battery: "), 2u) << text;
}

// Once the overlay has gone and nothing is pressed, the session passes only
// every 200 ms and the button reader sleeps in poll: together they wake
// about five times a second, where the 40 ms pace and the reader's 30 ms
// naps woke about sixty. Only those two threads are counted.
TEST_F(HardwareSession, WithTheOverlayGoneTheSessionWakesSeldom) {
    start(std::nullopt);
    std::this_thread::sleep_for(4500ms);  // the first overlay lasts 4 s
    const auto session_switches = [] {
        const long loop = test::named_threads_switches(SESSION_THREAD);
        const long reader = test::named_threads_switches(PLAYER_READER_THREAD_NAME);
        return loop < 0 || reader < 0 ? -1 : loop + reader;
    };
    const long before = session_switches();
    ASSERT_GE(before, 0) << "the session's threads were not found";
    std::this_thread::sleep_for(2s);
    const long woke = session_switches() - before;
    EXPECT_LE(woke, 20) << "more than 10 wake-ups a second";
    EXPECT_GE(woke, 2) << "the session did not pass at all";
    press(BTN_SOUTH);
    EXPECT_EQ(finish().action, PlaybackAction::Exited) << "a press after the rest was not taken";
}

TEST_F(HardwareSession, NoResumeSendsNoSeek) {
    test::EnvGuard mode("QZ_FAKE_PLAYER_MODE", "self-exit");
    test::EnvGuard after("QZ_FAKE_PLAYER_AFTER", "1.0");
    start(std::nullopt);
    const PlaybackOutcome outcome = finish();
    for (const auto& c : commands(dev_.player_log())) EXPECT_NE(c.rfind("seek", 0), 0u) << c;
    // A player that leaves without "completed" ends the session as an exit.
    EXPECT_EQ(outcome.action, PlaybackAction::Exited);
}

struct WindowCase {
    int width, height;
    const char* window;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.width << "x" << c.height << " -> " << c.window; }

class FittedWindow : public HardwareSession, public ::testing::WithParamInterface<WindowCase> {};

// The size comes after the first "playing": the default window goes out
// first, then the one the video's shape asks for.
TEST_P(FittedWindow, DefaultWindowThenTheVideosOwn) {
    test::EnvGuard mode("QZ_FAKE_PLAYER_MODE", "late-info");
    test::EnvGuard delay("QZ_FAKE_PLAYER_INFO_DELAY", "0.8");
    test::EnvGuard w("QZ_FAKE_PLAYER_WIDTH", std::to_string(GetParam().width));
    test::EnvGuard h("QZ_FAKE_PLAYER_HEIGHT", std::to_string(GetParam().height));
    start(std::nullopt);
    ASSERT_TRUE(heard("win 0 96 1024 576"));
    const std::string fitted = GetParam().window;
    ASSERT_TRUE(test::fw_wait_until([&] {
        const auto heard = commands(dev_.player_log());
        return heard.size() >= 2 && heard[1] == fitted;
    })) << dev_.player_log();
    past_warmup();
    press(BTN_SOUTH);
    EXPECT_EQ(finish().action, PlaybackAction::Exited);
}

INSTANTIATE_TEST_SUITE_P(Videos, FittedWindow,
                         ::testing::Values(WindowCase{1920, 1080, "win 0 96 1024 576"},
                                           WindowCase{1440, 1080, "win 0 0 1024 768"},
                                           WindowCase{720, 1280, "win 296 0 432 768"}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(HardwareSession, TwoPausePressesWithin400MsToggleOnce) {
    start(std::nullopt);
    ASSERT_TRUE(heard("win 0 96 1024 576"));
    past_warmup();
    press(BTN_EAST);
    std::this_thread::sleep_for(150ms);
    press(BTN_EAST);
    std::this_thread::sleep_for(600ms);
    press(BTN_EAST);  // well apart: resumes
    ASSERT_TRUE(heard("unpause"));
    press(BTN_SOUTH);
    finish();
    std::vector<std::string> toggles;
    for (const auto& c : commands(dev_.player_log())) {
        if (c == "pause" || c == "unpause") toggles.push_back(c);
    }
    EXPECT_EQ(toggles, (std::vector<std::string>{"pause", "unpause"}));
}

// Holding Right previews; only letting go sends one seek, to where the
// preview stood, and the position the session reports does not fall back.
TEST_F(HardwareSession, HeldRightCommitsOneSeekOnRelease) {
    start(std::nullopt);
    ASSERT_TRUE(heard("win 0 96 1024 576"));
    past_warmup();
    buttons_->press(KEY_RIGHT);
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(120ms);
        buttons_->repeat(KEY_RIGHT);
    }
    std::this_thread::sleep_for(120ms);
    for (const auto& c : commands(dev_.player_log())) EXPECT_NE(c.rfind("seek", 0), 0u) << "seek before the release";
    buttons_->release(KEY_RIGHT);
    std::string seek;
    ASSERT_TRUE(test::fw_wait_until([&] {
        for (const auto& c : commands(dev_.player_log())) {
            if (c.rfind("seek ", 0) == 0) seek = c;
        }
        return !seek.empty();
    })) << dev_.player_log();
    const int64_t target_ms = std::stoll(seek.substr(5));
    // Up to seven steps of 10 s (held under 1 s) from a position of a few
    // seconds; on a loaded machine presses that arrive together count once.
    EXPECT_GE(target_ms, 10000);
    EXPECT_LE(target_ms, 75000);
    std::this_thread::sleep_for(500ms);
    press(BTN_SOUTH);
    const PlaybackOutcome outcome = finish();
    EXPECT_GE(outcome.position_secs, target_ms / 1000);
    size_t seeks = 0;
    for (const auto& c : commands(dev_.player_log())) seeks += c.rfind("seek", 0) == 0;
    EXPECT_EQ(seeks, 1u);
}

TEST_F(HardwareSession, NextAndPreviousButtonsEndTheSessionWithTheirAction) {
    struct Case {
        uint16_t code;
        PlaybackAction action;
    };
    for (const Case c : {Case{BTN_TR, PlaybackAction::NextEpisode}, Case{BTN_TL, PlaybackAction::PrevEpisode}}) {
        start(30);
        ASSERT_TRUE(heard("seek 30000"));
        past_warmup();
        press(c.code);
        const PlaybackOutcome outcome = finish();
        EXPECT_EQ(outcome.action, c.action);
        EXPECT_GE(outcome.position_secs, 30);
        ASSERT_TRUE(heard("exit"));
        std::filesystem::remove(dev_.path("player.log"));
    }
}

TEST_F(HardwareSession, PlayerThatIgnoresExitIsStoppedBySignals) {
    test::EnvGuard mode("QZ_FAKE_PLAYER_MODE", "stubborn");
    start(std::nullopt);
    ASSERT_TRUE(heard("win 0 96 1024 576"));
    past_warmup();
    const auto asked = std::chrono::steady_clock::now();
    press(BTN_SOUTH);
    finish();
    const auto took = std::chrono::steady_clock::now() - asked;
    // About 1.5 s of waiting, SIGTERM, 0.5 s more, then SIGKILL.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 6s);
    EXPECT_TRUE(heard("exit", 0ms));
}

// A player that cannot start played nothing: the session fails, and the
// resume position it reports is the one it was given (nobody records it).
TEST_F(HardwareSession, PlayerThatCannotStartFails) {
    std::filesystem::remove(dev_.path("usr/bin/tplayerslave"));
    test::write_file(dev_.path("usr/bin/tplayerslave"), "not a program");
    ::chmod(dev_.path("usr/bin/tplayerslave").c_str(), 0644);
    test::StderrCapture log;
    start(754);
    const PlaybackOutcome outcome = finish();
    EXPECT_EQ(outcome.action, PlaybackAction::Exited);
    EXPECT_EQ(outcome.result, PlaybackResult::Failed);
    EXPECT_EQ(outcome.position_secs, 754);
    EXPECT_EQ(outcome.duration_secs, 0);
    EXPECT_NE(log.text().find("[Player] Failed to spawn tplayerslave: "), std::string::npos) << log.text();
    EXPECT_FALSE(fallback_used_);
}

// "completed" before the player ever played is a dead stream, not the end
// of one: no next episode.
TEST_F(HardwareSession, CompletedWithoutPlayingFails) {
    test::EnvGuard mode("QZ_FAKE_PLAYER_MODE", "complete");
    test::EnvGuard after("QZ_FAKE_PLAYER_AFTER", "0");
    start(std::nullopt);
    const PlaybackOutcome outcome = finish();
    EXPECT_EQ(outcome.action, PlaybackAction::Exited);
    EXPECT_EQ(outcome.result, PlaybackResult::Failed);
}

// On the Smart Pro the video first gets the whole screen, with no bands.
// When the window a 4:3 video asks for comes after the overlay has gone, its
// bands go on the screen at once, not with the next overlay.
TEST_F(HardwareSession, SmartProStartsFullScreenAndDrawsTheFittedBandsAtOnce) {
    test::EnvGuard mode("QZ_FAKE_PLAYER_MODE", "late-info");
    test::EnvGuard delay("QZ_FAKE_PLAYER_INFO_DELAY", "5.0");
    test::EnvGuard w("QZ_FAKE_PLAYER_WIDTH", "1440");
    test::EnvGuard h("QZ_FAKE_PLAYER_HEIGHT", "1080");
    bool bare_frame = false;    // the default window: transparent everywhere
    bool banded_frame = false;  // the fitted window: black left and right of it
    observe_ = [&](const Framebuffer& f) {
        const bool middle_clear = f.at(640, 360) == 0x00000000u;
        if (middle_clear && f.at(100, 360) == 0x00000000u && f.at(0, 0) == 0x00000000u) bare_frame = true;
        if (middle_clear && f.at(100, 360) == 0xff000000u && f.at(1200, 360) == 0xff000000u) banded_frame = true;
    };
    start(std::nullopt, 1280, 720);
    ASSERT_TRUE(heard("win 0 0 1280 720"));
    ASSERT_TRUE(heard("win 160 0 960 720", 15s)) << dev_.player_log();
    std::this_thread::sleep_for(300ms);
    press(BTN_SOUTH);
    EXPECT_EQ(finish().action, PlaybackAction::Exited);
    const auto heard_list = commands(dev_.player_log());
    EXPECT_EQ(heard_list.front(), "win 0 0 1280 720");
    EXPECT_TRUE(bare_frame) << "no frame of the full-screen default window";
    EXPECT_TRUE(banded_frame) << "the fitted window's bands were not drawn when it came";
}

TEST_F(HardwareSession, MissingPlayerFallsBack) {
    std::filesystem::remove(dev_.path("usr/bin/tplayerslave"));
    test::StderrCapture log;
    start(10);
    finish();
    EXPECT_TRUE(fallback_used_);
    EXPECT_NE(log.text().find("[Player] tplayerslave not found. Falling back to ffmpeg.\n"), std::string::npos);
}

}  // namespace
}  // namespace qz
