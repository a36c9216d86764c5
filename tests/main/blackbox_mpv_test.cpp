// ctest-labels: threads
// ctest-labels: host
// The real executable plays an episode with the machine's real mpv, found as
// "mpv" on the search path: a wrapper there runs /usr/bin/mpv without video
// or sound output. mpv plays the loopback HLS stream (6 s) to its end, and
// the watch history keeps the position and duration mpv reported.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "build_config.h"
#include "input/evdev.h"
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
const std::string SYSTEM_MPV = "/usr/bin/mpv";
const std::string WRAPPER_NOTE = "mpv wrapper: no video or sound output";

const std::string SHELF = R"([{"id": "le-1", "title": "Sáu Giây", "slug": "sau-giay", "year": 2024}])";

std::string detail_with(const std::string& stream_url) {
    return R"({"id": "le-1", "title": "Sáu Giây", "slug": "sau-giay", "episodes": [
  {"title": "Full", "url": ")" +
           stream_url + R"(", "serverName": "S1", "number": 1}]})";
}

void link(const std::string& target, const std::string& at) {
    test::make_dirs(std::filesystem::path(at).parent_path());
    std::filesystem::create_symlink(target, at);
}

class MpvProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::path_exists(SYSTEM_MPV)) GTEST_SKIP() << SYSTEM_MPV << " is not installed";
        test::write_file(dir_ / "root/dev/fb0", "");
        test::make_dirs(dir_ / APP_DIR);
        test::make_dirs(dir_ / "work");
        test::make_dirs(dir_ / "home");
        for (const char* fake : {"tinymix", "amixer", "pgrep", "killall"}) {
            link(FIRMWARE + "/" + fake, dir_ / (std::string("bin/") + fake));
        }
        for (const char* real : {"sh", "env", "python3", "curl"}) {
            std::string found = "/usr/bin/" + std::string(real);
            if (!test::path_exists(found)) found = test::find_in_path(real);
            ASSERT_FALSE(found.empty()) << real << " is needed";
            link(found, dir_ / (std::string("bin/") + real));
        }
        // mpv's own options come first, so ours replace its output drivers.
        test::write_script(dir_ / "bin/mpv",
                           "echo '" + WRAPPER_NOTE + "' >&2\nexec " + SYSTEM_MPV + " \"$@\" --vo=null --ao=null\n");
        fifos_ = test::make_app_event_fifos(dir_ / "root");
    }

    test::TempDir dir_;
    test::AppEventFifos fifos_;
    std::unique_ptr<test::Child> child_;
};

TEST_F(MpvProgram, PlaysTheStreamToItsEndAndTheHistoryKeepsWhatMpvReported) {
    test::HlsOrigin origin;
    ASSERT_TRUE(origin.running()) << origin.error();
    test::write_file(dir_ / "data/home-phim-le.json", SHELF);
    for (const char* other : {"home-phim-bo.json", "home-hoat-hinh.json", "home.json"}) {
        test::write_file(dir_ / (std::string("data/") + other), "[]");
    }
    const std::string stream = origin.url("/a/b/index.m3u8");
    test::write_file(dir_ / "data/videos/sau-giay.json", detail_with(stream));
    const auto catalog = test::fixed_port_catalog(CATALOG_BASE_URL, {"--data", dir_ / "data"});
    REQUIRE_FIXED_PORT_SERVER(*catalog);

    test::ChildOptions options = test::options_under_root(test::program_path(), dir_.path());
    options.env["PATH"] = dir_ / "bin";
    options.env["HOME"] = dir_ / "home";
    options.env["QZ_FAKE_FIRMWARE_LOG"] = dir_ / "firmware.log";
    ASSERT_TRUE(test::start_past_flush(child_, options, fifos_));

    ASSERT_TRUE(child_->wait_for_stderr("[Nuvalto] Fetching catalog from: ", 10s));
    std::this_thread::sleep_for(2s);    // the shelves arrive from the loopback server
    fifos_[0]->press(evdev::BTN_EAST);  // A on the film: its detail
    ASSERT_TRUE(child_->wait_for_stderr("[Nuvalto] Fetching detail from: ", 10s)) << child_->stderr_text();
    std::this_thread::sleep_for(1500ms);  // the detail screen is up
    fifos_[0]->press(evdev::BTN_EAST);    // A: play the only episode
    ASSERT_TRUE(child_->wait_for_stderr("[History] Recorded progress for 'Sáu Giây'", 40s)) << child_->stderr_text();

    const std::string err = child_->stderr_text();
    EXPECT_NE(err.find("[Player] Source: " + stream + "\n"), std::string::npos) << err;
    // mpv's own stderr reaches the log; its status lines do not.
    EXPECT_NE(err.find(WRAPPER_NOTE + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("QZ_STATUS"), std::string::npos) << err;
    EXPECT_GE(origin.count("GET /a/b/seg2.ts"), 1u) << "mpv played the stream to its last segment";

    const auto history = nlohmann::json::parse(test::read_file(dir_ / (APP_DIR + "/history.json")));
    ASSERT_EQ(history.size(), 1u);
    const int64_t position = history[0]["last_pos_secs"].get<int64_t>();
    const int64_t duration = history[0]["duration_secs"].get<int64_t>();
    EXPECT_GE(position, 5);
    EXPECT_LE(position, 7);
    EXPECT_GE(duration, 5);
    EXPECT_LE(duration, 7);
    EXPECT_NE(err.find("[Player] MPV playback ended. final_pos: " + std::to_string(position) +
                       "s, final_dur: " + std::to_string(duration) + "s\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(history[0]["play_url"], stream);

    fifos_[0]->press(evdev::BTN_SOUTH);  // B: back to the home screen
    fifos_[0]->press(evdev::BTN_SOUTH);  // B: leave
    ASSERT_EQ(child_->wait_exit(), 0) << child_->stderr_text();
}

}  // namespace
}  // namespace qz
