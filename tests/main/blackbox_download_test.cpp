// ctest-labels: threads
// ctest-labels: host
// The real executable downloads episodes with X on the detail screen, from
// a loopback origin with real curl, into the card's downloads folder under
// the device root. Killed (-9) in the middle, it goes on after a restart
// without fetching a finished segment again, and the copies are the
// origin's bytes; killed while its requests hang, it leaves no curl behind. Then, with the catalog and the origin stopped (nothing
// for curl to reach), it starts, shows the downloads row and plays the
// copies to their end: an AES-128 HLS episode through the ffmpeg pipeline
// (real ffmpeg behind the device-root wrapper) and an MP4 with the
// machine's real mpv; the watch history records both.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "input/evdev.h"
#include "support/child.h"
#include "support/download_run.h"
#include "support/evdev_fifo.h"
#include "support/files.h"
#include "support/hls_origin.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

const std::string FIRMWARE = std::string(QZ_SOURCE_DIR) + "/tools/firmware";
const std::string APP_DIR = "root/mnt/SDCARD/Apps/qz-nuvalto";
const std::string DOWNLOADS = "root/mnt/SDCARD/Downloads/QZ-Nuvalto";
constexpr uint16_t PROXY_PORT = 8989;

std::string detail_json(const std::vector<std::string>& urls) {
    nlohmann::json episodes = nlohmann::json::array();
    for (size_t i = 0; i < urls.size(); ++i) {
        episodes.push_back({{"title", "Tập " + std::to_string(i + 1)}, {"url", urls[i]}, {"serverName", "S1"},
                            {"number", i + 1}});
    }
    return nlohmann::json{{"id", "bo-1"}, {"title", "Hành Trình"}, {"slug", "hanh-trinh"}, {"episodes", episodes}}
        .dump();
}

// A process as /proc shows it: its command name and its start time (a
// pid taken again by another process has another start time).
struct ProcessId {
    pid_t pid = 0;
    std::string comm;
    std::string started;
};

// Fields of /proc/<pid>/stat after the command name: state is the first,
// the start time the 20th.
std::vector<std::string> stat_fields(pid_t pid) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream in(stat.substr(close + 1));
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

// The children of every thread of pid, as they are now.
std::vector<ProcessId> children_of(pid_t pid) {
    std::vector<ProcessId> out;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& thread : std::filesystem::directory_iterator(task, ec)) {
        std::istringstream in(test::read_file(thread.path() / "children"));
        for (pid_t child; in >> child;) {
            const std::vector<std::string> fields = stat_fields(child);
            std::string comm = test::read_file("/proc/" + std::to_string(child) + "/comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            if (fields.size() > 19) out.push_back({child, comm, fields[19]});
        }
    }
    return out;
}

// Whether the process still runs: the same start time, and neither a
// zombie nor dead.
bool still_runs(const ProcessId& p) {
    const std::vector<std::string> fields = stat_fields(p.pid);
    return fields.size() > 19 && fields[19] == p.started && fields[0] != "Z" && fields[0] != "X";
}

void link(const std::string& target, const std::string& at) {
    test::make_dirs(std::filesystem::path(at).parent_path());
    std::filesystem::create_symlink(target, at);
}

class DownloadProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::path_exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "/usr/bin/ffmpeg is not installed";
        if (!test::path_exists("/usr/bin/mpv")) GTEST_SKIP() << "/usr/bin/mpv is not installed";
        if (!port_lock_.locked()) GTEST_SKIP() << port_lock_.problem();
        test::write_file(dir_ / "root/dev/fb0", "");
        test::make_dirs(dir_ / "root/tmp");
        test::make_dirs(dir_ / APP_DIR);
        test::make_dirs(dir_ / "work");
        test::make_dirs(dir_ / "home");
        link(FIRMWARE + "/ffmpeg", dir_ / "root/usr/bin/ffmpeg");
        link(FIRMWARE + "/systemval", dir_ / "root/usr/trimui/bin/systemval");
        link(FIRMWARE + "/show_volume_msg.sh", dir_ / "root/usr/trimui/osd/show_volume_msg.sh");
        for (const char* fake : {"tinymix", "amixer", "pgrep", "aplay"}) {
            link(FIRMWARE + "/" + fake, dir_ / (std::string("bin/") + fake));
        }
        link(FIRMWARE + "/killall-device-root", dir_ / "bin/killall");
        for (const char* real : {"sh", "env", "python3", "curl", "sleep"}) {
            std::string found = "/usr/bin/" + std::string(real);
            if (!test::path_exists(found)) found = test::find_in_path(real);
            ASSERT_FALSE(found.empty()) << real << " is needed";
            link(found, dir_ / (std::string("bin/") + real));
        }
        fifos_ = test::make_app_event_fifos(dir_ / "root");
        test::write_file(dir_ / "data/home-phim-le.json",
                         R"([{"id": "bo-1", "title": "Hành Trình", "slug": "hanh-trinh", "year": 2024}])");
        for (const char* other : {"home-phim-bo.json", "home-hoat-hinh.json", "home.json"}) {
            test::write_file(dir_ / (std::string("data/") + other), "[]");
        }
    }

    void start(const std::string& stderr_name) {
        test::ChildOptions options = test::options_under_root(test::program_path(), dir_.path(), stderr_name);
        options.env["PATH"] = dir_ / "bin";
        options.env["HOME"] = dir_ / "home";
        options.env["QZ_FAKE_FIRMWARE_LOG"] = dir_ / "firmware.log";
        ASSERT_TRUE(test::start_past_flush(child_, options, fifos_));
    }
    void press(uint16_t key) {
        fifos_[0]->press(key);
        std::this_thread::sleep_for(250ms);
    }
    void quit() {
        fifos_[0]->press(evdev::BTN_SOUTH);  // B on the home screen
        ASSERT_EQ(child_->wait_exit(), 0) << child_->stderr_text();
    }
    std::string episode(uint32_t n) const { return dir_ / (DOWNLOADS + "/bo-1/" + std::to_string(n)); }
    nlohmann::json stored() const {
        return nlohmann::json::parse(test::read_file(dir_ / (APP_DIR + "/downloads.json")), nullptr, false);
    }
    // Opens the only title and presses X on each of its first count episodes.
    void queue_episodes(int count) {
        ASSERT_TRUE(child_->wait_for_stderr("[Nuvalto] Fetching catalog from: ", 10s));
        std::this_thread::sleep_for(2s);  // the shelves arrive
        press(evdev::BTN_EAST);           // A: the title's detail
        ASSERT_TRUE(child_->wait_for_stderr("[Nuvalto] Fetching detail from: ", 10s)) << child_->stderr_text();
        std::this_thread::sleep_for(1500ms);
        for (int i = 0; i < count; ++i) {
            if (i > 0) press(evdev::KEY_DOWN);
            press(evdev::BTN_WEST);  // X: add to the downloads
        }
    }

    test::PortLock port_lock_{PROXY_PORT};
    test::TempDir dir_;
    test::AppEventFifos fifos_;
    std::unique_ptr<test::Child> child_;
};

TEST_F(DownloadProgram, AKilledDownloadGoesOnAfterARestartWithoutFetchingAFinishedSegmentAgain) {
    test::HlsOrigin origin(test::hls_long_stream_dir(), 0);
    ASSERT_TRUE(origin.running()) << origin.error();
    ASSERT_TRUE(origin.spoil("/__delay?secs=0.2"));
    test::write_file(dir_ / "data/videos/hanh-trinh.json", detail_json({origin.url("/a/b/index.m3u8")}));
    const auto catalog = test::fixed_port_catalog(CATALOG_BASE_URL, {"--data", dir_ / "data"});
    REQUIRE_FIXED_PORT_SERVER(*catalog);

    ASSERT_NO_FATAL_FAILURE(start("first.txt"));
    ASSERT_NO_FATAL_FAILURE(queue_episodes(1));
    ASSERT_TRUE(child_->wait_for_stderr("[Download] Downloading 'Hành Trình' episode 1\n", 10s))
        << child_->stderr_text();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (test::files_in(episode(1), true).size() < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    child_->kill();  // SIGKILL, in the middle of the episode
    const std::vector<std::string> finished = test::files_in(episode(1), true);
    ASSERT_GE(finished.size(), 4u);
    ASSERT_LT(finished.size(), 10u) << "finished before the kill";
    EXPECT_EQ(stored()[0]["state"], "downloading");

    // Killed again while its requests hang: the curls end with it, none
    // waits for the answer to write it after the program is gone.
    ASSERT_TRUE(origin.spoil("/__delay?secs=8"));
    const size_t asked = origin.requests().size();
    ASSERT_NO_FATAL_FAILURE(start("second.txt"));
    const auto asked_by = std::chrono::steady_clock::now() + 10s;
    while (origin.requests().size() == asked && std::chrono::steady_clock::now() < asked_by) {
        std::this_thread::sleep_for(20ms);
    }
    std::vector<ProcessId> curls;
    for (const ProcessId& p : children_of(child_->pid())) {
        if (p.comm == "curl" && still_runs(p)) curls.push_back(p);
    }
    ASSERT_FALSE(curls.empty()) << "no curl of the program is running";
    child_->kill();
    const auto gone_by = std::chrono::steady_clock::now() + 3s;
    auto running = [&curls] { return std::count_if(curls.begin(), curls.end(), still_runs); };
    while (running() > 0 && std::chrono::steady_clock::now() < gone_by) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(running(), 0) << "curl outlived the killed program";

    ASSERT_TRUE(origin.spoil("/__reset"));
    ASSERT_NO_FATAL_FAILURE(start("third.txt"));
    ASSERT_TRUE(child_->wait_for_stderr("[Download] Finished 'Hành Trình' episode 1: ", 40s)) << child_->stderr_text();
    ASSERT_NO_FATAL_FAILURE(quit());

    for (int i = 0; i < 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "seg%05d.ts", i);
        const std::string origin_file = "/a/b/seg" + std::to_string(i) + ".ts";
        EXPECT_EQ(test::read_file(episode(1) + "/" + name), test::read_file(test::hls_long_stream_dir() + origin_file))
            << name;
        if (std::find(finished.begin(), finished.end(), name) != finished.end()) {
            EXPECT_EQ(origin.count("GET " + origin_file), 1u) << origin_file << " was fetched again";
        }
    }
    // Ten segments and the playlist, nothing else.
    EXPECT_EQ(test::files_in(episode(1), true).size(), 11u);
    const auto list = stored();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["state"], "done");
    EXPECT_EQ(list[0]["segments_done"], 10);
}

TEST_F(DownloadProgram, WithNothingToReachTheCopiesPlayToTheirEndAndTheHistoryRecordsThem) {
    {
        auto origin = std::make_unique<test::HlsOrigin>();
        ASSERT_TRUE(origin->running()) << origin->error();
        test::write_file(dir_ / "data/videos/hanh-trinh.json",
                         detail_json({origin->url("/k/index.m3u8"), origin->url("/clip.mp4")}));
        const auto catalog = test::fixed_port_catalog(CATALOG_BASE_URL, {"--data", dir_ / "data"});
        REQUIRE_FIXED_PORT_SERVER(*catalog);
        ASSERT_NO_FATAL_FAILURE(start("online.txt"));
        ASSERT_NO_FATAL_FAILURE(queue_episodes(2));
        ASSERT_TRUE(child_->wait_for_stderr("[Download] Finished 'Hành Trình' episode 2: ", 30s))
            << child_->stderr_text();
        EXPECT_NE(child_->stderr_text().find("[Download] Finished 'Hành Trình' episode 1: "), std::string::npos);
        press(evdev::BTN_SOUTH);  // back to the home screen
        ASSERT_NO_FATAL_FAILURE(quit());
    }  // the catalog and the origin are gone

    // The AES episode through the ffmpeg pipeline (no hardware player, no mpv).
    ASSERT_NO_FATAL_FAILURE(start("offline-ffmpeg.txt"));
    ASSERT_TRUE(child_->wait_for_stderr("[Nuvalto] Fetching catalog from: ", 10s));
    std::this_thread::sleep_for(1s);
    press(evdev::BTN_EAST);  // A on the first card of the downloads row (the first row)
    ASSERT_TRUE(child_->wait_for_stderr("[History] Recorded progress for 'Hành Trình'", 40s)) << child_->stderr_text();
    std::string err = child_->stderr_text();
    const std::string copy = dir_ / (DOWNLOADS + "/bo-1/1/index.m3u8");
    EXPECT_NE(err.find("[Playback] Playing the downloaded copy: " + copy + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[Player] FFmpeg playback ended. Final pos: 6s, duration: 6s\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("[Proxy]"), std::string::npos) << "the copy is read without the proxy\n" << err;
    const std::string runs = test::read_file(dir_ / "root/tmp/ffmpeg_args.log");
    EXPECT_NE(runs.find(" -i " + copy + " "), std::string::npos) << runs;
    ASSERT_NO_FATAL_FAILURE(quit());

    // The MP4 with the machine's mpv, without video or sound output.
    test::write_script(dir_ / "bin/mpv", "exec /usr/bin/mpv \"$@\" --vo=null --ao=null\n");
    ASSERT_NO_FATAL_FAILURE(start("offline-mpv.txt"));
    ASSERT_TRUE(child_->wait_for_stderr("[Nuvalto] Fetching catalog from: ", 10s));
    std::this_thread::sleep_for(1s);
    // Continue-watching is the first row now; the downloads row follows it.
    press(evdev::KEY_DOWN);
    press(evdev::KEY_RIGHT);  // its second card: episode 2
    press(evdev::BTN_EAST);
    ASSERT_TRUE(child_->wait_for_stderr("[History] Recorded progress for 'Hành Trình'", 40s)) << child_->stderr_text();
    err = child_->stderr_text();
    EXPECT_NE(err.find("[Player] Source: " + dir_ / (DOWNLOADS + "/bo-1/2/video.mp4") + "\n"), std::string::npos)
        << err;
    ASSERT_NO_FATAL_FAILURE(quit());

    const auto history = nlohmann::json::parse(test::read_file(dir_ / (APP_DIR + "/history.json")));
    ASSERT_EQ(history.size(), 1u);  // one record per title: the latest episode
    EXPECT_EQ(history[0]["episode_number"], 2);
    EXPECT_GE(history[0]["last_pos_secs"].get<int64_t>(), 5);
    EXPECT_LE(history[0]["last_pos_secs"].get<int64_t>(), 7);
    EXPECT_GE(history[0]["duration_secs"].get<int64_t>(), 5);
    // The history keeps the catalog's address, not the card's.
    EXPECT_TRUE(history[0]["play_url"].get<std::string>().starts_with("http://127.0.0.1:")) << history[0];
}

}  // namespace
}  // namespace qz
