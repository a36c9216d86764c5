// ctest-labels: threads
// ctest-labels: host
// The real executable against a loopback origin that behaves like a CDN
// (byte ranges, 404s, an HTML error page), under a device root: a dead link
// from the detail screen, a player that cannot start, an MP4 resumed from the
// middle, a kill in the middle of a film, and the Smart Pro's first window.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "input/evdev.h"
#include "player/hls_proxy.h"
#include "support/black_box.h"
#include "support/child.h"
#include "support/evdev_fifo.h"
#include "support/files.h"
#include "support/fw_device.h"
#include "support/hls_origin.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

using test::FIRMWARE;
using test::APP_DIR;

std::string history_record(const std::string& play_url, int64_t last_pos, int64_t duration) {
    return R"([
  {
    "movie_id": "bo-1",
    "movie_title": "Ba Tập",
    "poster_url": "",
    "server_name": "S1",
    "episode_number": 1,
    "episode_title": "Tập 1",
    "play_url": ")" +
           play_url + R"(",
    "last_pos_secs": )" +
           std::to_string(last_pos) + R"(,
    "duration_secs": )" +
           std::to_string(duration) + R"(,
    "updated_at": 1700000000
  }
])";
}

// The device root, the firmware stand-ins, the program's search path and its
// buttons. Without tplayerslave the launcher plays on the ffmpeg pipeline
// (the machine's real ffmpeg behind the framebuffer wrapper).
class StreamsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!port_lock_.locked()) GTEST_SKIP() << port_lock_.problem();
        ASSERT_TRUE(origin_.running()) << origin_.error();
        test::make_dirs(dir_ / APP_DIR);
        const std::string missing =
            test::prepare_pipeline_root(dir_.path(), {"sh", "env", "python3", "curl", "sleep", "kill"});
        ASSERT_EQ(missing, "") << missing << " is needed";
        fifos_ = test::make_app_event_fifos(dir_ / "root");
        player_buttons_ = std::make_unique<test::EventFifo>(dir_ / "root/dev/input/event4");
    }

    void TearDown() override {
        if (child_ && child_->running()) child_->kill();
        // A program killed on purpose leaves its players behind.
        test::end_root_leftovers(dir_.path());
    }

    bool needs_ffmpeg() const { return test::path_exists("/usr/bin/ffmpeg"); }

    void start(const std::map<std::string, std::string>& env = {}) {
        test::ChildOptions options = test::options_under_root(test::program_path(), dir_.path());
        options.env["PATH"] = dir_ / "bin";
        options.env["HOME"] = dir_ / "home";
        options.env["QZ_FAKE_FIRMWARE_LOG"] = dir_ / "firmware.log";
        options.env["QZ_FAKE_PLAYER_LOG"] = dir_ / "player.log";
        for (const auto& [name, value] : env) options.env[name] = value;
        ASSERT_TRUE(test::start_past_flush(child_, options, fifos_));
    }

    void write_history(const std::string& text) { test::write_file(dir_ / (APP_DIR + "/history.json"), text); }
    std::string history() const { return test::read_file(dir_ / (APP_DIR + "/history.json")); }

    void quit() {
        fifos_[0]->press(evdev::BTN_SOUTH);
        ASSERT_EQ(child_->wait_exit(), 0) << child_->stderr_text();
    }

    test::PortLock port_lock_{PROXY_PORT};
    test::HlsOrigin origin_{test::hls_long_stream_dir(), 0};
    test::TempDir dir_;
    test::AppEventFifos fifos_;
    std::unique_ptr<test::EventFifo> player_buttons_;
    std::unique_ptr<test::Child> child_;
};

const std::string SHELF = R"([{"id": "bo-1", "title": "Ba Tập", "slug": "ba-tap", "year": 2024}])";

// Three episodes whose links are all dead, the first one watched to 5:00.
TEST_F(StreamsProgram, DeadLinkStartsOneSessionKeepsThePlaceAndSaysSo) {
    if (!needs_ffmpeg()) GTEST_SKIP() << "/usr/bin/ffmpeg is not installed";
    std::string episodes;
    for (int n = 1; n <= 3; ++n) {
        if (n > 1) episodes += ",";
        episodes += R"({"title": "Tập )" + std::to_string(n) + R"(", "url": ")" +
                    origin_.url("/missing/" + std::to_string(n) + "/index.m3u8") + R"(", "serverName": "S1", "number": )" +
                    std::to_string(n) + "}";
    }
    test::write_file(dir_ / "data/home-phim-le.json", SHELF);
    for (const char* other : {"home-phim-bo.json", "home-hoat-hinh.json", "home.json"}) {
        test::write_file(dir_ / (std::string("data/") + other), "[]");
    }
    test::write_file(dir_ / "data/videos/ba-tap.json",
                     R"({"id": "bo-1", "title": "Ba Tập", "slug": "ba-tap", "episodes": [)" + episodes + "]}");
    const std::string stored = history_record(origin_.url("/missing/1/index.m3u8"), 300, 1500);
    write_history(stored);
    const auto catalog = test::fixed_port_catalog(CATALOG_BASE_URL, {"--data", dir_ / "data"});
    REQUIRE_FIXED_PORT_SERVER(*catalog);
    ASSERT_NO_FATAL_FAILURE(start());

    ASSERT_TRUE(child_->wait_for_stderr("[Nuvalto] Fetching catalog from: ", 10s));
    std::this_thread::sleep_for(2s);
    fifos_[0]->press(evdev::KEY_DOWN);  // from the continue-watching row to the first category's
    fifos_[0]->press(evdev::BTN_EAST);  // its detail
    ASSERT_TRUE(child_->wait_for_stderr("[Nuvalto] Fetching detail from: ", 10s)) << child_->stderr_text();
    std::this_thread::sleep_for(1500ms);
    fifos_[0]->press(evdev::BTN_EAST);  // play the preselected first episode
    ASSERT_TRUE(child_->wait_for_stderr("[Playback] Could not play 'Ba Tập' - 'Tập 1 [S1]'", 30s))
        << child_->stderr_text();
    std::this_thread::sleep_for(3s);  // a chain that ran on would start the next one now

    const std::string err = child_->stderr_text();
    EXPECT_EQ(test::count_of(err, "[Player] Spawning FFmpeg video player"), 1u) << err;
    EXPECT_EQ(test::count_of(err, "[Playback] Starting: "), 1u) << err;
    EXPECT_NE(err.find("[Playback] Starting: 'Ba Tập' - 'Tập 1 [S1]' (resume: Some(300)s)\n"), std::string::npos);
    EXPECT_EQ(err.find("[History] Recorded progress"), std::string::npos) << err;
    EXPECT_EQ(history(), stored) << "the stored place must stay as it was";
    EXPECT_EQ(origin_.count("GET /missing/2/index.m3u8"), 0u);
    fifos_[0]->press(evdev::BTN_SOUTH);  // from the detail screen back home
    ASSERT_NO_FATAL_FAILURE(quit());
}

// The hardware player is there but cannot be started: the place stays.
TEST_F(StreamsProgram, PlayerThatCannotStartKeepsThePlace) {
    test::write_file(dir_ / "root/usr/bin/tplayerslave", "not a program");
    const std::string stored = history_record("http://cdn.example/ba-tap/1.mp4", 754, 1500);
    write_history(stored);
    ASSERT_NO_FATAL_FAILURE(start());
    fifos_[0]->press(evdev::BTN_EAST);  // A on the continue-watching card
    ASSERT_TRUE(child_->wait_for_stderr("[Playback] Could not play 'Ba Tập'", 20s)) << child_->stderr_text();
    const std::string err = child_->stderr_text();
    EXPECT_NE(err.find("[Player] Failed to spawn tplayerslave: "), std::string::npos) << err;
    EXPECT_EQ(err.find("[History] Recorded progress"), std::string::npos) << err;
    EXPECT_EQ(history(), stored);
    ASSERT_NO_FATAL_FAILURE(quit());
}

// An MP4 with its index at the end, resumed at 12 of its 20 s: ffmpeg reads
// the index at the end and then the bytes from near the resume point, which
// the origin sees as range requests; the picture plays.
TEST_F(StreamsProgram, Mp4ResumesFromTheMiddleThroughRangeRequests) {
    if (!needs_ffmpeg()) GTEST_SKIP() << "/usr/bin/ffmpeg is not installed";
    write_history(history_record(origin_.url("/tail.mp4"), 12, 20));
    ASSERT_NO_FATAL_FAILURE(start());
    fifos_[0]->press(evdev::BTN_EAST);
    ASSERT_TRUE(child_->wait_for_stderr("[History] Recorded progress for 'Ba Tập'", 40s)) << child_->stderr_text();

    const std::string runs = test::read_file(dir_ / "root/tmp/ffmpeg_args.log");
    EXPECT_TRUE(runs.starts_with("ffmpeg -ss 12 ")) << runs;
    // The session's own request carries its key.
    EXPECT_NE(runs.find("/video?k="), std::string::npos) << runs;
    EXPECT_EQ(test::read_file(dir_ / "root/tmp/ffmpeg_frame.raw").size(), 1280u * 720 * 4);
    const uint64_t size = test::read_file(test::hls_long_stream_dir() + "/tail.mp4").size();
    bool ranged_into_the_middle = false;
    for (const std::string& line : origin_.transfers()) {
        const size_t at = line.find(" bytes=");
        if (at != std::string::npos && std::stoull(line.substr(at + 7)) > size / 3) ranged_into_the_middle = true;
    }
    EXPECT_TRUE(ranged_into_the_middle) << ::testing::PrintToString(origin_.transfers());
    const auto entry = nlohmann::json::parse(history())[0];
    EXPECT_GE(entry["last_pos_secs"].get<int64_t>(), 18);
    EXPECT_EQ(entry["duration_secs"], 20);
    ASSERT_NO_FATAL_FAILURE(quit());
}

// Killed twenty seconds into a film (a dead battery, a crash): the place of
// the last checkpoint is on the card.
TEST_F(StreamsProgram, ProgressIsOnDiskAfterAKillTwentySecondsIn) {
    test::link_to(FIRMWARE + "/tplayerslave", dir_ / "root/usr/bin/tplayerslave");
    write_history(history_record("http://cdn.example/ba-tap/1.mp4", 0, 0));
    ASSERT_NO_FATAL_FAILURE(start());
    fifos_[0]->press(evdev::BTN_EAST);
    ASSERT_TRUE(child_->wait_for_stderr("[Player] Spawning CedarX Hardware Video Player", 10s)) << child_->stderr_text();
    ASSERT_TRUE(child_->wait_for_stderr("[History] Checkpoint for 'Ba Tập'", 25s)) << child_->stderr_text();
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(::kill(child_->pid(), SIGKILL), 0);
    child_->wait_exit(5s);

    const auto entry = nlohmann::json::parse(history())[0];
    EXPECT_GE(entry["last_pos_secs"].get<int64_t>(), 14);
    EXPECT_LE(entry["last_pos_secs"].get<int64_t>(), 19);
    EXPECT_EQ(entry["duration_secs"], 1500);
    EXPECT_NE(entry["updated_at"], 1700000000);
}

// The Smart Pro (1280x720): before the video's size is known the video gets
// the whole screen, then the window its shape asks for.
TEST_F(StreamsProgram, SmartProStartsWithTheFullScreenWindow) {
    test::link_to(FIRMWARE + "/tplayerslave", dir_ / "root/usr/bin/tplayerslave");
    write_history(history_record("http://cdn.example/ba-tap/1.mp4", 0, 0));
    ASSERT_NO_FATAL_FAILURE(start({{"QZ_FAKE_PLAYER_MODE", "late-info"},
                                   {"QZ_FAKE_PLAYER_INFO_DELAY", "1.0"},
                                   {"QZ_FAKE_PLAYER_WIDTH", "1440"},
                                   {"QZ_FAKE_PLAYER_HEIGHT", "1080"}}));
    fifos_[0]->press(evdev::BTN_EAST);
    ASSERT_TRUE(test::fw_wait_until(
        [&] { return test::read_file(dir_ / "player.log").find("cmd win 160 0 960 720\n") != std::string::npos; }, 15s))
        << test::read_file(dir_ / "player.log") << child_->stderr_text();
    const std::string log = test::read_file(dir_ / "player.log");
    const size_t first = log.find("cmd win ");
    EXPECT_EQ(log.substr(first, log.find('\n', first) - first), "cmd win 0 0 1280 720") << log;
    std::this_thread::sleep_for(1s);
    player_buttons_->press(evdev::BTN_SOUTH);
    ASSERT_TRUE(child_->wait_for_stderr("[History] Recorded progress for 'Ba Tập'", 10s)) << child_->stderr_text();
    ASSERT_NO_FATAL_FAILURE(quit());
}

}  // namespace
}  // namespace qz
