// ctest-labels: threads
// ctest-labels: host
// The real executable without a network: a warm catalog cache whose posters
// cannot be fetched, nothing listening on the catalog port, and a curl that
// logs each run before it hands over to the real one. At rest the home
// screen must not start curl again and again: each failed poster waits out
// a pause before it is asked for again.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "support/child.h"
#include "support/env_guard.h"
#include "support/evdev_fifo.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

const char* const APP_DIR = "root/mnt/SDCARD/Apps/qz-nuvalto";
constexpr uint16_t KEY = 1, BTN_SOUTH = 304;
constexpr int POSTERS = 3;

// Posters on the catalog's own port, where nothing listens in this test.
std::string poster_url(int i) { return std::string(CATALOG_BASE_URL) + "/posters/p" + std::to_string(i) + ".jpg"; }

std::string warm_cache() {
    std::string items;
    for (int i = 0; i < POSTERS; ++i) {
        items += std::string(i ? "," : "") + R"({"id":"i)" + std::to_string(i) + R"(","title":"Phim )" +
                 std::to_string(i) + R"(","slug":"s)" + std::to_string(i) + R"(","thumbnail":")" + poster_url(i) +
                 R"("})";
    }
    return R"({"phim-le":[)" + items + R"(],"phim-bo":[],"hoat-hinh":[],"trending":[]})";
}

// Seconds since the epoch of each run, by the URL it was given.
std::map<std::string, std::vector<double>> runs_by_url(const std::string& log) {
    std::map<std::string, std::vector<double>> out;
    std::istringstream lines(log);
    double at = 0;
    std::string url;
    while (lines >> at >> url) out[url].push_back(at);
    return out;
}

TEST(Offline, FailedPostersAreAskedForAgainOnlyAfterAPause) {
    const std::string real_curl = test::find_in_path("curl");
    if (real_curl.empty()) GTEST_SKIP() << "curl missing";
    test::TempDir dir;
    test::write_file(dir / "root/dev/fb0", "");
    test::write_file(dir / (std::string(APP_DIR) + "/catalog_cache.json"), warm_cache());
    test::make_dirs(dir / "work");
    const std::string log = dir / "curl.log";
    test::write_script(dir / "fakes/curl", "for last; do :; done\necho \"$(date +%s.%N) $last\" >> '" + log +
                                               "'\nexec '" + real_curl + "' \"$@\"\n");
    test::AppEventFifos fifos = test::make_app_event_fifos(dir / "root");
    test::ChildOptions options = test::options_under_root(test::program_path(), dir.path());
    options.env["PATH"] = test::path_with_prefix(dir / "fakes");
    std::unique_ptr<test::Child> child;
    ASSERT_TRUE(test::start_past_flush(child, options, fifos));

    // The first round at once; one pause of 5 s; a repaint every second
    // asks again once it is over.
    std::this_thread::sleep_for(9s);
    const std::string text = test::read_file(log);
    fifos[0]->write_event(KEY, BTN_SOUTH, 1);
    ASSERT_EQ(child->wait_exit(), 0) << child->stderr_text();

    const auto runs = runs_by_url(text);
    size_t total = 0;
    for (const auto& [url, times] : runs) total += times.size();
    for (int i = 0; i < POSTERS; ++i) {
        const auto found = runs.find(poster_url(i));
        ASSERT_NE(found, runs.end()) << poster_url(i) << " was never asked for\n" << text;
        const std::vector<double>& times = found->second;
        EXPECT_GE(times.size(), 2u) << poster_url(i) << " was not asked for again while on screen\n" << text;
        EXPECT_LE(times.size(), 2u) << poster_url(i) << " was asked for too often\n" << text;
        for (size_t k = 1; k < times.size(); ++k)
            EXPECT_GE(times[k] - times[k - 1], 4.9) << poster_url(i) << ": no pause between tries\n" << text;
    }
    // The four shelves once each, the posters twice each: nothing else.
    EXPECT_LE(total, size_t(4 + 2 * POSTERS)) << text;
}

}  // namespace
}  // namespace qz
