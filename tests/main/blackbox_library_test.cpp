// ctest-labels: threads host
// The real executable, restarted: a title made a favourite on the detail
// screen leads the home screen after a restart, and a continue-watching
// title removed with Menu stays removed. The loopback catalog serves the
// shelves and the detail; FIFOs stand in for the evdev nodes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "input/evdev.h"
#include "support/child.h"
#include "support/evdev_fifo.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using test::wait_until;

using namespace std::chrono_literals;

const std::string APP_DIR = "root/mnt/SDCARD/Apps/qz-nuvalto";
const std::string DETAIL_FETCH = "[Nuvalto] Fetching detail from: ";
constexpr auto ARRIVAL = 20s;
constexpr auto SCREEN_SETTLES = 1500ms;  // an answer reaches the loop and its screen is up

// Two films, newest first as the program sorts them.
const std::string PHIM_LE = R"([
  {"id": "le-1", "title": "Mắt Biếc", "slug": "mat-biec", "year": 2024},
  {"id": "le-2", "title": "Bố Già", "slug": "bo-gia", "year": 2020, "quality": "FHD"}])";
const std::string BO_GIA = R"({"id": "le-2", "title": "Bố Già", "slug": "bo-gia", "year": 2020,
  "quality": "FHD", "episodes": [{"title": "Full", "url": "http://127.0.0.1:9/none.m3u8", "number": 1}]})";

std::string history_entry(const std::string& id, uint64_t updated_at) {
    return R"({"movie_id":")" + id + R"(","movie_title":"Phim )" + id +
           R"(","poster_url":"","server_name":"S1","episode_number":2,"episode_title":"Tập 2",)"
           R"("play_url":"http://127.0.0.1:9/)" +
           id + R"(.m3u8","last_pos_secs":300,"duration_secs":1400,"updated_at":)" + std::to_string(updated_at) +
           "}";
}

class LibraryProgram : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir_ / "data/home-phim-le.json", PHIM_LE);
        for (const char* other : {"home-phim-bo.json", "home-hoat-hinh.json", "home.json"}) {
            test::write_file(dir_ / (std::string("data/") + other), "[]");
        }
        test::write_file(dir_ / "data/videos/bo-gia.json", BO_GIA);
        test::write_file(dir_ / "root/dev/fb0", "");
        test::make_dirs(dir_ / APP_DIR);
        test::make_dirs(dir_ / "work");
        fifos_ = test::make_app_event_fifos(dir_ / "root");
    }

    // Starts the program and waits until the film row has arrived (the
    // catalog cache holds it).
    void start() {
        ASSERT_TRUE(test::start_past_flush(child_, test::options_under_root(test::program_path(), dir_.path()),
                                           fifos_));
        ASSERT_TRUE(wait_until([&] { return test::read_file(app("catalog_cache.json")).find("bo-gia") !=
                                            std::string::npos; },
                               ARRIVAL))
            << child_->stderr_text();
        std::this_thread::sleep_for(300ms);  // the row is in the state, not only in the file
    }

    void press(std::initializer_list<uint16_t> codes) {
        for (uint16_t code : codes) {
            fifos_[0]->press(code);
            fifos_[0]->release(code);
        }
        ASSERT_TRUE(fifos_[0]->wait_drained()) << child_->stderr_text();
        std::this_thread::sleep_for(200ms);
    }

    // B on the home screen leaves the program. Its release may never be
    // read (the program can end first), so nothing waits for it.
    void leave() {
        fifos_[0]->press(evdev::BTN_SOUTH);
        ASSERT_EQ(child_->wait_exit(), 0) << child_->stderr_text();
        child_.reset();
    }

    std::string app(const std::string& file) const { return dir_ / (APP_DIR + "/" + file); }

    std::vector<std::string> stored_ids(const std::string& file, const char* key) const {
        std::vector<std::string> ids;
        const auto list = nlohmann::json::parse(test::read_file(app(file)), nullptr, false);
        if (!list.is_array()) return {"(not a list)"};
        for (const auto& e : list) ids.push_back(e.value(key, std::string("?")));
        return ids;
    }

    test::TempDir dir_;
    test::AppEventFifos fifos_;
    std::unique_ptr<test::Child> child_;
};

TEST_F(LibraryProgram, AFavouriteMadeOnTheDetailScreenLeadsTheHomeScreenAfterARestart) {
    const auto catalog = test::fixed_port_catalog(CATALOG_BASE_URL, {"--data", dir_ / "data"});
    REQUIRE_FIXED_PORT_SERVER(*catalog);
    ASSERT_NO_FATAL_FAILURE(start());
    // The second film of the first row, its detail, Y.
    ASSERT_NO_FATAL_FAILURE(press({evdev::BTN_DPAD_RIGHT, evdev::BTN_EAST}));
    ASSERT_TRUE(child_->wait_for_stderr(DETAIL_FETCH + CATALOG_BASE_URL + "/api/videos/bo-gia", 10s))
        << child_->stderr_text();
    std::this_thread::sleep_for(SCREEN_SETTLES);
    ASSERT_NO_FATAL_FAILURE(press({evdev::BTN_NORTH}));
    ASSERT_TRUE(wait_until([&] { return test::path_exists(app("favorites.json")); }, 5s)) << child_->stderr_text();
    EXPECT_EQ(stored_ids("favorites.json", "slug"), (std::vector<std::string>{"bo-gia"}));
    EXPECT_NE(child_->stderr_text().find("[Library] Added 'Bố Già' to favorites\n"), std::string::npos)
        << child_->stderr_text();
    ASSERT_NO_FATAL_FAILURE(press({evdev::BTN_SOUTH}));  // back home
    ASSERT_NO_FATAL_FAILURE(leave());

    // After the restart the favourites row comes first: A on its first card
    // asks for that film, where the film row would have given "mat-biec".
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(press({evdev::BTN_EAST}));
    ASSERT_TRUE(child_->wait_for_stderr(DETAIL_FETCH, 10s)) << child_->stderr_text();
    const std::string err = child_->stderr_text();
    EXPECT_NE(err.find(DETAIL_FETCH + CATALOG_BASE_URL + "/api/videos/bo-gia\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("mat-biec\n"), std::string::npos) << err;
    std::this_thread::sleep_for(SCREEN_SETTLES);
    // Y on the open detail takes it out again, and the file says so.
    ASSERT_NO_FATAL_FAILURE(press({evdev::BTN_NORTH}));
    ASSERT_TRUE(wait_until([&] { return stored_ids("favorites.json", "slug").empty(); }, 5s))
        << test::read_file(app("favorites.json"));
    ASSERT_NO_FATAL_FAILURE(press({evdev::BTN_SOUTH}));
    ASSERT_NO_FATAL_FAILURE(leave());
}

TEST_F(LibraryProgram, AContinueWatchingTitleRemovedWithMenuStaysRemoved) {
    test::write_file(app("history.json"),
                     "[" + history_entry("h1", 30) + "," + history_entry("h2", 20) + "," + history_entry("h3", 10) + "]");
    const auto catalog = test::fixed_port_catalog(CATALOG_BASE_URL, {"--data", dir_ / "data"});
    REQUIRE_FIXED_PORT_SERVER(*catalog);
    ASSERT_NO_FATAL_FAILURE(start());
    // The continue-watching row is focused on its first card: Menu, A.
    ASSERT_NO_FATAL_FAILURE(press({evdev::BTN_MODE, evdev::BTN_EAST}));
    ASSERT_TRUE(wait_until([&] { return stored_ids("history.json", "movie_id").size() == 2; }, 5s))
        << test::read_file(app("history.json")) << child_->stderr_text();
    EXPECT_EQ(stored_ids("history.json", "movie_id"), (std::vector<std::string>{"h2", "h3"}));
    EXPECT_NE(child_->stderr_text().find("[History] Removed 'Phim h1' from the history\n"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(leave());

    // After the restart the row starts at h2: the same keys remove h2, and
    // h1 never comes back.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(press({evdev::BTN_MODE, evdev::BTN_EAST}));
    ASSERT_TRUE(wait_until([&] { return stored_ids("history.json", "movie_id").size() == 1; }, 5s))
        << test::read_file(app("history.json")) << child_->stderr_text();
    EXPECT_EQ(stored_ids("history.json", "movie_id"), (std::vector<std::string>{"h3"}));
    // B on the panel keeps the last one.
    ASSERT_NO_FATAL_FAILURE(press({evdev::BTN_MODE, evdev::BTN_SOUTH}));
    ASSERT_NO_FATAL_FAILURE(leave());
    EXPECT_EQ(stored_ids("history.json", "movie_id"), (std::vector<std::string>{"h3"}));
}

}  // namespace
}  // namespace qz
