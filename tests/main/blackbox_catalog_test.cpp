// ctest-labels: threads host
// The real executable against the loopback catalog server on the port it was
// built to ask: the four shelf fetches, the catalog cache file it writes, and
// a clean exit on B. A regular file stands in for "/dev/fb0" (the program
// draws into memory while the input thread runs) and named pipes for the
// evdev nodes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "support/build_speed.h"
#include "support/child.h"
#include "support/evdev_fifo.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using test::wait_until;

using namespace std::chrono_literals;
using ordered_json = nlohmann::ordered_json;

// Last lines of the startup banner; every fetch line must appear after them.
const std::string BANNER_END = " Version: 1.0.0\n=================================================\n";
const std::string EXIT_LINE = "Exiting QZ-Nuvalto...\n";
// Each fetch logs this, then CATALOG_BASE_URL and the request path.
const std::string FETCH = "[Nuvalto] Fetching catalog from: ";
const char* const APP_DIR = "root/mnt/SDCARD/Apps/qz-nuvalto";
// Linux input event type for keys and the code of the south face button.
constexpr uint16_t KEY = 1, BTN_SOUTH = 304;
// Used where the expected outcome is that nothing changes, so there is no event to wait for.
constexpr auto SETTLE = 300ms;
// Four curl runs on a loaded machine, and four 2 MB answers parsed by the
// sanitizer builds.
constexpr auto ARRIVAL = 20s * test::SLOW_BUILD_FACTOR;

// What the service answers, shelf by shelf. Keys in varied order, an unknown
// key, escapes, and years that sort in every way the cache must keep.
const std::string PHIM_LE = R"([
  {"id": "le-1", "title": "Mắt Biếc", "slug": "mat-biec", "year": 2020, "quality": "FHD", "rating": 9.1},
  {"slug": "hai-phuong", "title": "Hai \"Phượng\" \\ 2/3", "id": "le-2", "year": "2024",
   "thumbnail": "http://x/p.png", "backdrop": "http://x/b.png", "time": "98 phút", "lang": "Vietsub",
   "category": "Hành động"},
  {"id": "le-3", "title": "Chưa Rõ Năm", "slug": "chua-ro-nam", "year": null, "backdrop": null},
  {"id": "le-4", "title": "Bố Già", "slug": "bo-gia", "year": 2024},
  {"id": "le-5", "title": "Năm Chữ", "slug": "nam-chu", "year": "Năm 2022"}
])";
const std::string PHIM_BO = R"([{"id":"bo-1","title":"Hành Trình Dài","slug":"hanh-trinh-dai","year":"2023 "},
 {"id":"bo-2","title":"Số Tập","slug":"so-tap","year":2023.0}])";
// Whitespace inside and after the empty array; the cache holds it as [].
const std::string HOAT_HINH = "[ ]\n";
// The unknown extra key, with its nested value, does not reach the cache.
const std::string TRENDING = R"([{"id":"tr-1","title":"Đất Rừng Phương Nam","slug":"dat-rung",
 "thumbnail":"http://x/t.png","backdrop":"http://x/t.png","year":2023,"quality":"4K","time":"1h","lang":"TM",
 "category":"Phiêu lưu","extra":{"a":[1,2]}}])";

// The cached lists: newest first (a stable sort: equal years keep the
// service's order, year 0 last), all ten keys in order, null where unset,
// the year as it was received.
const std::string CACHED_PHIM_LE =
    R"([{"id":"le-2","title":"Hai \"Phượng\" \\ 2/3","slug":"hai-phuong","thumbnail":"http://x/p.png",)"
    R"("backdrop":"http://x/b.png","year":"2024","quality":null,"time":"98 phút","lang":"Vietsub",)"
    R"("category":"Hành động"},)"
    R"({"id":"le-4","title":"Bố Già","slug":"bo-gia","thumbnail":null,"backdrop":null,"year":2024,)"
    R"("quality":null,"time":null,"lang":null,"category":null},)"
    R"({"id":"le-1","title":"Mắt Biếc","slug":"mat-biec","thumbnail":null,"backdrop":null,"year":2020,)"
    R"("quality":"FHD","time":null,"lang":null,"category":null},)"
    R"({"id":"le-3","title":"Chưa Rõ Năm","slug":"chua-ro-nam","thumbnail":null,"backdrop":null,"year":null,)"
    R"("quality":null,"time":null,"lang":null,"category":null},)"
    R"({"id":"le-5","title":"Năm Chữ","slug":"nam-chu","thumbnail":null,"backdrop":null,"year":"Năm 2022",)"
    R"("quality":null,"time":null,"lang":null,"category":null}])";
// In phim-le, le-2's "2024" ranks with le-4's 2024 and stays ahead of it, and le-1's 2020 follows.
// le-3 (null) and le-5 ("Năm 2022") come last as year 0; read as 2022, le-5 would precede le-1.
// The phim-bo pair keeps the service's order.
const std::string CACHED_PHIM_BO =
    R"([{"id":"bo-1","title":"Hành Trình Dài","slug":"hanh-trinh-dai","thumbnail":null,"backdrop":null,)"
    R"("year":"2023 ","quality":null,"time":null,"lang":null,"category":null},)"
    R"({"id":"bo-2","title":"Số Tập","slug":"so-tap","thumbnail":null,"backdrop":null,"year":2023.0,)"
    R"("quality":null,"time":null,"lang":null,"category":null}])";
const std::string CACHED_HOAT_HINH = "[]";
const std::string CACHED_TRENDING =
    R"([{"id":"tr-1","title":"Đất Rừng Phương Nam","slug":"dat-rung","thumbnail":"http://x/t.png",)"
    R"("backdrop":"http://x/t.png","year":2023,"quality":"4K","time":"1h","lang":"TM","category":"Phiêu lưu"}])";

// Listed in the order the fetch lines must appear; the last, with no category, fills the trending
// key.
const std::string SHELF_PATHS[] = {"/api/videos/home?category=phim-le", "/api/videos/home?category=phim-bo",
                                   "/api/videos/home?category=hoat-hinh", "/api/videos/home"};

// Parses without exceptions, so a missing, partial or malformed file gives nullopt while the cache
// is polled. ordered_json keeps the file's key order, so dump() reproduces it.
std::optional<ordered_json> parse_object(const std::string& text) {
    ordered_json j = ordered_json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

class CatalogProgram : public ::testing::Test {
protected:
    // The loopback server answers each shelf from these data files; fb0 is an empty regular file,
    // and work is where the cache goes when the app directory is absent.
    void SetUp() override {
        test::write_file(dir_ / "data/home-phim-le.json", PHIM_LE);
        test::write_file(dir_ / "data/home-phim-bo.json", PHIM_BO);
        test::write_file(dir_ / "data/home-hoat-hinh.json", HOAT_HINH);
        test::write_file(dir_ / "data/home.json", TRENDING);
        test::write_file(dir_ / "root/dev/fb0", "");
        test::make_dirs(dir_ / "work");
        fifos_ = test::make_app_event_fifos(dir_ / "root");
    }

    // Arguments for the loopback server: its data directory, then any mode options.
    std::vector<std::string> serve(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--data", dir_ / "data"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Starts with a stale B waiting in every node and returns once the
    // program's initial flush took them; later presses reach the loop.
    void start(bool ignore_sigchld = false) {
        test::ChildOptions options = test::options_under_root(test::program_path(), dir_.path());
        options.ignore_sigchld = ignore_sigchld;
        // A fatal assertion here returns only from this helper, so callers wrap start in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(test::start_past_flush(child_, options, fifos_));
    }

    void press_b_and_expect_clean_exit() {
        // Value 1 is a key press; no release is sent, and the press alone must end the program.
        fifos_[0]->write_event(KEY, BTN_SOUTH, 1);
        ASSERT_EQ(child_->wait_exit(), 0) << child_->stderr_text();
        const std::string err = child_->stderr_text();
        // Exactly one exit line, and nothing logged after it.
        EXPECT_EQ(test::count_of(err, EXIT_LINE), 1u) << err;
        EXPECT_TRUE(err.ends_with(EXIT_LINE)) << err;
    }

    // The trailing newline makes the match a whole line, so the bare /api/videos/home line does
    // not also match the three category lines that start with it.
    std::string fetch_line(const std::string& path) const { return FETCH + CATALOG_BASE_URL + path + "\n"; }

    test::TempDir dir_;
    test::AppEventFifos fifos_;
    std::unique_ptr<test::Child> child_;
};

struct PlaceCase {
    const char* name;
    // Whether the app directory exists before the program starts, which decides where the cache
    // goes.
    bool app_dir;
    const char* cache_at;     // where the cache must be written
    const char* nothing_at;   // where no cache may appear
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

// Mixing in WithParamInterface gives TEST_P both the fixture's helpers and GetParam.
class FetchAndCache : public CatalogProgram, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(FetchAndCache, FetchesEveryShelfWritesTheCompactCacheAndExitsOnB) {
    const PlaceCase& c = GetParam();
    if (c.app_dir) test::make_dirs(dir_ / APP_DIR);
    // The server takes the port in CATALOG_BASE_URL, the address the program was built to ask.
    const auto catalog = test::fixed_port_catalog(CATALOG_BASE_URL, serve());
    REQUIRE_FIXED_PORT_SERVER(*catalog);
    ASSERT_NO_FATAL_FAILURE(start());

    const std::string cache_path = dir_ / c.cache_at;
    // Polls until the cache parses as an object with all four shelves; a file that is absent, half
    // written or short of shelves counts as not ready.
    const bool complete = wait_until(
        [&] {
            auto j = parse_object(test::read_file(cache_path));
            return j && j->size() == 4;
        },
        ARRIVAL);
    ASSERT_TRUE(complete) << "cache: " << test::read_file(cache_path) << "\n" << child_->stderr_text();

    const std::string text = test::read_file(cache_path);
    const ordered_json cache = *parse_object(text);
    // Since ordered_json keeps key order, equal text means the file has no whitespace, no trailing
    // newline and nothing after the object.
    EXPECT_EQ(text, cache.dump()) << "not in the compact form, or something after the object";
    const std::pair<const char*, const std::string*> expected[] = {{"phim-le", &CACHED_PHIM_LE},
                                                                   {"phim-bo", &CACHED_PHIM_BO},
                                                                   {"hoat-hinh", &CACHED_HOAT_HINH},
                                                                   {"trending", &CACHED_TRENDING}};
    for (const auto& [key, list] : expected) {
        ASSERT_TRUE(cache.contains(key)) << key << " missing: " << text;
        // Comparing dumps also checks the order of the ten keys in each entry.
        EXPECT_EQ(cache[key].dump(), *list) << key;
    }
    EXPECT_FALSE(test::path_exists(dir_ / c.nothing_at));
    // Dropping json, four characters, and adding tmp gives catalog_cache.tmp, which must not
    // exist.
    EXPECT_FALSE(test::path_exists(cache_path.substr(0, cache_path.size() - 4) + "tmp"));

    // Each shelf is fetched once, after the banner, in category-table order.
    const std::string err = child_->stderr_text();
    // Each fetch line must come after the previous one, starting from the banner.
    size_t previous = err.find(BANNER_END);
    ASSERT_NE(previous, std::string::npos) << err;
    for (const std::string& path : SHELF_PATHS) {
        EXPECT_EQ(test::count_of(err, fetch_line(path)), 1u) << path << "\n" << err;
        const size_t at = err.find(fetch_line(path));
        EXPECT_GT(at, previous) << path << "\n" << err;
        previous = at;
    }
    // Four prefixes in all, so no shelf was fetched again under another address.
    EXPECT_EQ(test::count_of(err, FETCH), 4u) << err;
    EXPECT_EQ(err.find("[Error]"), std::string::npos) << err;

    // The server's own log of requests confirms each path arrived once.
    const std::string seen = catalog->server().get("/__requests");
    for (const std::string& path : SHELF_PATHS) {
        EXPECT_EQ(test::count_of(seen, "\"path\": \"" + path + "\""), 1u) << seen;
    }
    ASSERT_NO_FATAL_FAILURE(press_b_and_expect_clean_exit());
}

// Without the app directory the cache goes to the working directory, and the app directory must
// not be created.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchAndCache,
    ::testing::Values(PlaceCase{"InTheAppDirectory", true, "root/mnt/SDCARD/Apps/qz-nuvalto/catalog_cache.json",
                                "work/catalog_cache.json"},
                      PlaceCase{"InTheWorkingDirectoryWithoutIt", false, "work/catalog_cache.json",
                                "root/mnt/SDCARD/Apps/qz-nuvalto"}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// Four shelves answered with 2 MB of JSON whose string never ends (just under
// a shelf's cap; a larger answer is refused before parsing): each failure
// is one short line, not the 2 MB the parser quotes.
constexpr const char* BROKEN_ANSWER_BYTES = "2000000";

TEST_F(CatalogProgram, HugeBrokenAnswersLogShortErrors) {
    const auto catalog = test::fixed_port_catalog(
        CATALOG_BASE_URL, serve({"--mode", "unterminated", "--bytes", BROKEN_ANSWER_BYTES}));
    REQUIRE_FIXED_PORT_SERVER(*catalog);
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string failure = "' load failed: JSON parse error: ";
    // Waits until all four shelves have logged a parse failure.
    ASSERT_TRUE(wait_until([&] { return test::count_of(child_->stderr_text(), failure) == 4; }, ARRIVAL))
        << child_->stderr_text().substr(0, 4000);
    const std::string err = child_->stderr_text();
    size_t start = 0;
    // Walks the log line by line, checking only lines that report a parse failure.
    for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = err.substr(start, end - start);
        if (line.find(failure) == std::string::npos) continue;
        // size() counts bytes; the ellipsis at the end shows the parser's text was cut.
        EXPECT_LE(line.size(), 300u) << line.substr(0, 400);
        EXPECT_TRUE(line.ends_with("…")) << line.substr(0, 400);
    }
    // Four short lines and the rest of the log stay under 4096 bytes, against 4 × 2000000 =
    // 8000000 bytes of answers.
    EXPECT_LT(err.size(), 4096u);
    // The size goes to the XML report as a property and to stdout for the run log.
    RecordProperty("stderr_bytes", static_cast<int>(err.size()));
    std::printf("stderr bytes for four %s-byte broken answers: %zu\n", BROKEN_ANSWER_BYTES, err.size());
    ASSERT_NO_FATAL_FAILURE(press_b_and_expect_clean_exit());
}

// A launcher that leaves SIGCHLD ignored would have every child reaped by the
// kernel, so each curl run would look failed; the program puts the default back.
TEST_F(CatalogProgram, StartedWithSigchldIgnoredItsFetchesStillSucceed) {
    test::make_dirs(dir_ / APP_DIR);
    const auto catalog = test::fixed_port_catalog(CATALOG_BASE_URL, serve());
    REQUIRE_FIXED_PORT_SERVER(*catalog);
    // true sets the child's ignore_sigchld option, so it starts with SIGCHLD ignored.
    ASSERT_NO_FATAL_FAILURE(start(true));

    const std::string cache_path = dir_ / (std::string(APP_DIR) + "/catalog_cache.json");
    const bool complete = wait_until(
        [&] {
            auto j = parse_object(test::read_file(cache_path));
            return j && j->size() == 4;
        },
        ARRIVAL);
    const std::string err = child_->stderr_text();
    ASSERT_TRUE(complete) << "cache: " << test::read_file(cache_path) << "\n" << err;
    // One shelf compared in full shows a fetch's output came through intact.
    EXPECT_EQ(parse_object(test::read_file(cache_path))->at("phim-le").dump(), CACHED_PHIM_LE);
    EXPECT_EQ(err.find("[Error]"), std::string::npos) << err;
    ASSERT_NO_FATAL_FAILURE(press_b_and_expect_clean_exit());
}

// Cut off inside the phim-bo array, so the file is not valid JSON.
const std::string CORRUPT_CACHE = R"({"phim-le":[{"id":"old","title":"Old","slug":"old"}],"phim-bo":[{"id":)";

struct CorruptCase {
    const char* name;
    const char* spoiled;  // requests whose path starts with this get an HTML error page
    // How many of the four shelves the spoiled prefix catches; each logs one shelf error.
    int failures;
    std::string cache_after;
};
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class CorruptCache : public CatalogProgram, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptCache, OnlyASuccessfulShelfReplacesIt) {
    const CorruptCase& c = GetParam();
    const std::string cache_path = dir_ / (std::string(APP_DIR) + "/catalog_cache.json");
    test::write_file(cache_path, CORRUPT_CACHE);
    // Status mode answers 500 on the spoiled paths and serves the data files for the rest.
    const auto catalog =
        test::fixed_port_catalog(CATALOG_BASE_URL, serve({"--mode", "status", "--status", "500", "--path", c.spoiled}));
    REQUIRE_FIXED_PORT_SERVER(*catalog);
    ASSERT_NO_FATAL_FAILURE(start());

    const std::string failure = "[Error] Shelf '";
    // Waits for exactly c.failures shelf errors before judging the cache.
    ASSERT_TRUE(wait_until([&] { return test::count_of(child_->stderr_text(), failure) == size_t(c.failures); },
                           ARRIVAL))
        << child_->stderr_text();
    // When a shelf succeeds, this waits for its write. When all four fail, no write comes, so it
    // waits SETTLE and checks the file is untouched.
    if (c.failures < 4) {
        ASSERT_TRUE(wait_until([&] { return test::read_file(cache_path) == c.cache_after; }, ARRIVAL))
            << test::read_file(cache_path) << "\n" << child_->stderr_text();
    } else {
        std::this_thread::sleep_for(SETTLE);
        EXPECT_EQ(test::read_file(cache_path), c.cache_after) << "a failed shelf rewrote the cache";
    }
    const std::string err = child_->stderr_text();
    // The 500 pages are reported as JSON parse errors of their bodies.
    EXPECT_EQ(test::count_of(err, "' load failed: JSON parse error: "), size_t(c.failures)) << err;
    ASSERT_NO_FATAL_FAILURE(press_b_and_expect_clean_exit());
}

// The first prefix catches the three category shelves, so trending alone succeeds and the new
// cache holds only trending, dropping the old phim-le entry. The second prefix also catches
// /api/videos/home, failing all four.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptCache,
    ::testing::Values(CorruptCase{"FirstSuccessWritesAValidCache", "/api/videos/home?category=", 3,
                                  "{\"trending\":" + CACHED_TRENDING + "}"},
                      CorruptCase{"FailuresLeaveItAlone", "/api/videos/home", 4, CORRUPT_CACHE}),
    [](const ::testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
