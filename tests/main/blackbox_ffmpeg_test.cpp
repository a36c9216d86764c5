// ctest-labels: threads
// ctest-labels: host
// The real executable plays a continue-watching card through the ffmpeg
// pipeline with the machine's real ffmpeg (a wrapper under the device root
// writes its frames to a file instead of the framebuffer), chosen by the
// launcher because a headset is connected, or because the hardware player
// is missing. The stream is the loopback origin's six seconds; the session
// ends by itself and the history keeps the position and duration.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "input/evdev.h"
#include "player/hls_proxy.h"
#include "support/black_box.h"
#include "support/child.h"
#include "support/evdev_fifo.h"
#include "support/files.h"
#include "support/hls_origin.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

using test::FIRMWARE;
using test::APP_DIR;

std::string history_with(const std::string& play_url, int64_t last_pos) {
    return R"([{"movie_id": "sau-giay", "movie_title": "Sáu Giây", "poster_url": "", "server_name": "S1",
   "episode_number": 1, "episode_title": "Full", "play_url": ")" +
           play_url + R"(", "last_pos_secs": )" + std::to_string(last_pos) +
           R"(, "duration_secs": 6, "updated_at": 1700000000}])";
}

class FfmpegProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::path_exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "/usr/bin/ffmpeg is not installed";
        if (!port_lock_.locked()) GTEST_SKIP() << port_lock_.problem();
        ASSERT_TRUE(origin_.running()) << origin_.error();
        const std::string missing = test::prepare_pipeline_root(dir_.path(), {"sh", "env", "python3", "curl", "sleep"});
        ASSERT_EQ(missing, "") << missing << " is needed";
        fifos_ = test::make_app_event_fifos(dir_ / "root");
    }

    // Nothing of the run outlives its root.
    void TearDown() override {
        if (child_ && child_->running()) child_->kill();
        test::end_root_leftovers(dir_.path());
    }

    // Plays the card with A and waits for the history to be written.
    void play_card(int64_t last_pos) {
        test::write_file(dir_ / (APP_DIR + "/history.json"), history_with(stream_, last_pos));
        test::ChildOptions options = test::options_under_root(test::program_path(), dir_.path());
        options.env["PATH"] = dir_ / "bin";
        options.env["HOME"] = dir_ / "home";
        options.env["QZ_FAKE_FIRMWARE_LOG"] = dir_ / "firmware.log";
        ASSERT_TRUE(test::start_past_flush(child_, options, fifos_));
        fifos_[0]->press(evdev::BTN_EAST);  // A on the focused continue-watching card
        ASSERT_TRUE(child_->wait_for_stderr("[History] Recorded progress for 'Sáu Giây'", 40s))
            << child_->stderr_text();
    }

    nlohmann::json history_entry() const {
        const auto history = nlohmann::json::parse(test::read_file(dir_ / (APP_DIR + "/history.json")));
        return history.size() == 1 ? history[0] : nlohmann::json();
    }

    std::string ffmpeg_runs() const { return test::read_file(dir_ / "root/tmp/ffmpeg_args.log"); }

    void quit() {
        fifos_[0]->press(evdev::BTN_SOUTH);  // B on the home screen
        ASSERT_EQ(child_->wait_exit(), 0) << child_->stderr_text();
    }

    test::PortLock port_lock_{PROXY_PORT};
    test::HlsOrigin origin_;
    std::string stream_ = origin_.url("/a/b/index.m3u8");
    test::TempDir dir_;
    test::AppEventFifos fifos_;
    std::unique_ptr<test::Child> child_;
};

// The hardware player is there, but it cannot play to a headset: the
// pipeline plays, resumed at 2 s, its sound on the headset's bluealsa device,
// its frames the brick's 16:9 box on 1024x768.
TEST_F(FfmpegProgram, HeadsetConnectedChoosesThePipeline) {
    test::write_file(dir_ / "root/etc/trimui_device.txt", "TrimUI Brick");
    test::link_to(FIRMWARE + "/tplayerslave", dir_ / "root/usr/bin/tplayerslave");
    test::write_file(dir_ / "root/tmp/btdev_addr", "AA:BB:CC:DD:EE:FF\n");
    ASSERT_NO_FATAL_FAILURE(play_card(2));

    const std::string err = child_->stderr_text();
    for (const std::string line :
         {"[Player] Bluetooth audio device detected: AA:BB:CC:DD:EE:FF\n",
          "[Player] Spawning FFmpeg video player for 'Sáu Giây' - 'Full [S1]'\n",
          "[Player] Detected video duration: 6s\n", "[Player] FFmpeg playback ended. Final pos: 6s, duration: 6s\n"}) {
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    }
    EXPECT_EQ(err.find("Spawning CedarX"), std::string::npos) << err;
    const std::string runs = ffmpeg_runs();
    EXPECT_TRUE(runs.starts_with("ffmpeg -ss 2 -threads 3 ")) << runs;
    EXPECT_NE(runs.find(" -vf scale=1024:576:flags=fast_bilinear,pad=1024:768:0:96:black "), std::string::npos) << runs;
    EXPECT_EQ(test::read_file(dir_ / "root/tmp/ffmpeg_frame.raw").size(), 1024u * 768 * 4);
    EXPECT_NE(test::read_file(dir_ / "firmware.log").find("aplay -D bluealsa:DEV=AA:BB:CC:DD:EE:FF -q -t raw "),
              std::string::npos);
    const auto entry = history_entry();
    ASSERT_FALSE(entry.is_null());
    EXPECT_EQ(entry["last_pos_secs"], 6);
    EXPECT_EQ(entry["duration_secs"], 6);
    ASSERT_NO_FATAL_FAILURE(quit());
}

// No tplayerslave and no headset: the launcher finds no hardware player and
// hands the session to the pipeline itself.
TEST_F(FfmpegProgram, MissingHardwarePlayerChoosesThePipeline) {
    ASSERT_NO_FATAL_FAILURE(play_card(0));

    const std::string err = child_->stderr_text();
    EXPECT_EQ(err.find("Spawning CedarX"), std::string::npos) << err;
    for (const std::string line : {"[Player] Spawning FFmpeg video player for 'Sáu Giây' - 'Full [S1]'\n",
                                   "[Player] FFmpeg exited with status: exit status: 0\n"}) {
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    }
    const std::string runs = ffmpeg_runs();
    EXPECT_EQ(runs.find("-ss"), std::string::npos) << runs;
    EXPECT_NE(runs.find(" -vf scale=1280:720:flags=fast_bilinear -pix_fmt"), std::string::npos) << runs;
    EXPECT_EQ(test::read_file(dir_ / "root/tmp/ffmpeg_frame.raw").size(), 1280u * 720 * 4);
    EXPECT_NE(test::read_file(dir_ / "firmware.log").find("aplay -D PlaybackHpoutSpeaker "), std::string::npos);
    EXPECT_GE(origin_.count("GET /a/b/seg2.ts"), 1u);
    const auto entry = history_entry();
    ASSERT_FALSE(entry.is_null());
    EXPECT_GE(entry["last_pos_secs"].get<int64_t>(), 5);
    EXPECT_LE(entry["last_pos_secs"].get<int64_t>(), 6);
    EXPECT_EQ(entry["duration_secs"], 6);
    ASSERT_NO_FATAL_FAILURE(quit());
}

// Off the handheld (no firmware under the root) or in the desktop window,
// a session leaves the desktop alone: the user's ~/.asoundrc stays, no
// program is signalled by name and no mixer is touched; the pipeline still
// plays, and is ended by its own pids.
struct DesktopCase {
    const char* name;
    bool window;  // the real window (SDL's offscreen driver) on a root with the firmware
};
void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

class FfmpegOnTheDesktop : public FfmpegProgram, public ::testing::WithParamInterface<DesktopCase> {};

TEST_P(FfmpegOnTheDesktop, LeavesTheDesktopAlone) {
    const DesktopCase& c = GetParam();
    if (!c.window) std::filesystem::remove(dir_ / "root/usr/trimui/bin/systemval");
    test::write_file(dir_ / "home/.asoundrc", "pcm.!default pulse\n");
    test::write_file(dir_ / "root/root/.asoundrc", "pcm.!default pulse\n");
    if (!c.window) {
        ASSERT_NO_FATAL_FAILURE(play_card(0));
    } else {
        test::write_file(dir_ / (APP_DIR + "/history.json"), history_with(stream_, 0));
        test::ChildOptions options = test::options_under_root(test::program_path(), dir_.path());
        options.env["PATH"] = dir_ / "bin";
        options.env["HOME"] = dir_ / "home";
        options.env["QZ_FAKE_FIRMWARE_LOG"] = dir_ / "firmware.log";
        options.env["SDL_VIDEODRIVER"] = "offscreen";
        options.env["QZ_WINDOW_SCRIPT"] = "wait:500;Return;wait:500;Escape";
        options.args = {"--window"};
        child_ = std::make_unique<test::Child>(options);
        ASSERT_TRUE(child_->wait_for_stderr("[History] Recorded progress for 'Sáu Giây'", 40s))
            << child_->stderr_text();
        ASSERT_EQ(child_->wait_exit(20s), 0) << child_->stderr_text();
    }
    const std::string err = child_->stderr_text();
    EXPECT_NE(err.find("[Player] FFmpeg playback ended. Final pos: "), std::string::npos) << err;
    EXPECT_EQ(test::read_file(dir_ / "home/.asoundrc"), "pcm.!default pulse\n");
    EXPECT_EQ(test::read_file(dir_ / "root/root/.asoundrc"), "pcm.!default pulse\n");
    const std::string firmware = test::read_file(dir_ / "firmware.log");
    for (const char* program : {"killall", "tinymix", "amixer", "systemval"}) {
        EXPECT_EQ(firmware.find(program), std::string::npos) << program << " ran:\n" << firmware;
    }
    EXPECT_NE(firmware.find("aplay -D PlaybackHpoutSpeaker "), std::string::npos) << firmware;
    // Nothing of the pipeline outlived its session. The stand-in only looks.
    EXPECT_FALSE(test::run_shell("QZ_DEVICE_ROOT='" + dir_.path() + "/root' QZ_FAKE_FIRMWARE_LOG= '" + FIRMWARE +
                                 "/killall-device-root' -0 ffmpeg aplay dd >/dev/null 2>&1"));
    if (!c.window) {
        ASSERT_NO_FATAL_FAILURE(quit());
    }
}

INSTANTIATE_TEST_SUITE_P(Places, FfmpegOnTheDesktop,
                         ::testing::Values(DesktopCase{"Pc", false}, DesktopCase{"Window", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
