// ctest-labels: threads host
#include "catalog/catalog_fetch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "main/app_workers.h"
#include "process/curl_args.h"
#include "support/env_guard.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::CatalogServer;
using test::EnvGuard;
using test::stderr_of;
using test::TempDir;

// Collects the item ids in their received order, so one vector comparison checks both which items
// a shelf holds and the order they came in.
std::vector<std::string> ids(const std::vector<MediaItem>& items) {
    std::vector<std::string> out;
    for (const auto& m : items) out.push_back(m.id);
    return out;
}

// One loopback catalog server is shared by the whole suite. SetUp resets it and opens a fresh
// channel for each test, so a mode, a request log or a dropped receiver left by one test cannot
// reach the next.
class CatalogFetch : public ::testing::Test {
protected:
    // Started once per suite. SetUp asserts it is running, so a server that failed to start fails
    // every test with its own error text instead of crashing on first use.
    static void SetUpTestSuite() { server_ = std::make_unique<CatalogServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(server_->running()) << server_->error();
        // reset puts the server back in its default mode and clears its request log. The tests
        // that count requests, and the failure cases that switch modes, rely on this.
        ASSERT_TRUE(server_->reset());
        // A new channel per test, because ClosedResultsChannelIsHarmless drops its receiver and
        // every later test needs a live one.
        auto [tx, rx] = make_channel<WorkerMessage>();
        tx_ = std::move(tx);
        rx_ = std::move(rx);
    }

    std::string base() const { return server_->base_url(); }

    // Waits at most 20 s for the next worker message and throws instead, so a worker that never
    // reports fails the test rather than hanging the suite.
    WorkerMessage next() {
        auto m = rx_.recv_for(20s);
        if (!m) throw std::runtime_error("no worker message within 20 s");
        return std::move(*m);
    }

    // The application's workers, asking base_url.
    AppWorkers workers(const std::string& base_url) {
        // Starts from the application's own config so the tests run with its real settings; only
        // the catalog base URL is replaced.
        AppConfig config = build_app_config();
        config.catalog_base_url = base_url;
        return AppWorkers(tx_, config);
    }

    // Starts the shelf fetch, then collects exactly four CatalogLoaded messages keyed by shelf.
    // std::get throws if another kind of message arrives, and a repeated key is reported as a
    // failure instead of silently overwriting the earlier result.
    std::map<std::string, ItemsResult> all_shelves(const std::string& base_url) {
        workers(base_url).fetch_all_shelves();
        std::map<std::string, ItemsResult> by_key;
        // Four shelves are requested: phim-le, phim-bo, hoat-hinh and trending, as the path check
        // in AllShelvesInOneMessageEach confirms.
        for (int i = 0; i < 4; ++i) {
            auto loaded = std::get<CatalogLoaded>(next());
            EXPECT_FALSE(by_key.count(loaded.key)) << "two messages for " << loaded.key;
            by_key[loaded.key] = std::move(loaded.result);
        }
        return by_key;
    }

    // One fetch_detail call yields one DetailLoaded message, whose result is either the
    // MediaDetail or an error text.
    DetailResult detail(const std::string& slug, const std::string& base_url) {
        workers(base_url).fetch_detail(slug);
        return std::get<DetailLoaded>(next()).result;
    }

    // Returns the whole SearchFinished message so callers can check the echoed query as well as
    // the result.
    SearchFinished search(const std::string& query, const std::string& base_url) {
        workers(base_url).start_search(query);
        return std::get<SearchFinished>(next());
    }

    // The server logs every request it received as JSON with path, method and user agent. The log
    // is re-read and parsed on each call, so it always reflects the latest requests.
    nlohmann::json requests() { return nlohmann::json::parse(server_->requests_json()); }

    static std::unique_ptr<CatalogServer> server_;
    Sender<WorkerMessage> tx_;
    Receiver<WorkerMessage> rx_;
};

std::unique_ptr<CatalogServer> CatalogFetch::server_;

// Each of the four shelves must arrive as its own message holding a list. The items keep the
// service's order and its raw year text, and every request is checked for path, method and user
// agent.
TEST_F(CatalogFetch, AllShelvesInOneMessageEach) {
    std::map<std::string, ItemsResult> shelves;
    // stderr is captured around the whole fetch so the log lines can be searched afterwards.
    std::string log = stderr_of([&] { shelves = all_shelves(base()); });
    ASSERT_EQ(shelves.size(), 4u);
    for (const auto& [key, result] : shelves) {
        // std::get<1> is the error-text alternative. It is only evaluated for the message when the
        // assertion fails.
        ASSERT_TRUE(std::holds_alternative<std::vector<MediaItem>>(result)) << key << ": " << std::get<1>(result);
    }
    const auto& le = std::get<0>(shelves.at("phim-le"));
    // The service's order: sorting is the main loop's job.
    EXPECT_EQ(ids(le), (std::vector<std::string>{"pl-1", "pl-2", "pl-3", "pl-4"}));
    EXPECT_EQ(le[0].title, "Mắt Biếc");
    EXPECT_EQ(le[0].thumbnail, base() + "/posters/mat-biec.png");
    // year is kept as raw JSON text: a quoted year keeps its quotes, and an item without a year
    // has nullopt.
    EXPECT_EQ(le[1].year, RawJson{"\"2024\""});
    EXPECT_EQ(le[2].year, std::nullopt);
    EXPECT_EQ(ids(std::get<0>(shelves.at("phim-bo"))), (std::vector<std::string>{"pb-1", "pb-2"}));
    EXPECT_TRUE(std::get<0>(shelves.at("hoat-hinh")).empty());
    // A numeric year keeps its written form, so 2023.0 is not shortened to 2023.
    EXPECT_EQ(std::get<0>(shelves.at("trending"))[0].year, RawJson{"2023.0"});

    // Collected into a set because the four shelf requests may reach the server in any order.
    std::set<std::string> paths;
    for (const auto& r : requests()) {
        paths.insert(r["path"].get<std::string>());
        EXPECT_EQ(r["user_agent"], USER_AGENT_FULL);
        EXPECT_EQ(r["method"], "GET");
    }
    // The trending shelf is fetched from the plain home path, without a category parameter.
    EXPECT_EQ(paths, (std::set<std::string>{"/api/videos/home?category=phim-le", "/api/videos/home?category=phim-bo",
                                            "/api/videos/home?category=hoat-hinh", "/api/videos/home"}));
    // Each log line ends with a newline; one category line and the plain-path line are enough to
    // check the format.
    for (const char* p : {"/api/videos/home?category=phim-le\n", "/api/videos/home\n"}) {
        EXPECT_NE(log.find("[Nuvalto] Fetching catalog from: " + base() + p), std::string::npos) << log;
    }
}

TEST_F(CatalogFetch, DetailWithOneAndManyEpisodes) {
    auto one = detail("mat-biec", base());
    ASSERT_TRUE(std::holds_alternative<MediaDetail>(one)) << std::get<std::string>(one);
    const auto& d = std::get<MediaDetail>(one);
    EXPECT_EQ(d.description, "Ngạn yêu Hà Lan từ thuở nhỏ.");
    ASSERT_TRUE(d.episodes);
    ASSERT_EQ(d.episodes->size(), 1u);
    // Fields in order: title, URL, server name, episode number.
    EXPECT_EQ(d.episodes->at(0), (EpisodeItem{"Full", base() + "/streams/mat-biec/full.m3u8", "VIP", 1u}));

    std::string log = stderr_of([&] {
        auto many = detail("hanh-trinh-dai", base());
        ASSERT_TRUE(std::holds_alternative<MediaDetail>(many)) << std::get<std::string>(many);
        const auto& eps = *std::get<MediaDetail>(many).episodes;
        ASSERT_EQ(eps.size(), 12u);
        EXPECT_EQ(eps[2].server_name, "Server VIP");
        EXPECT_EQ(eps[0].server_name, std::nullopt);
        EXPECT_EQ(eps[10].number, 11u);
        EXPECT_EQ(eps[11].number, std::nullopt);
    });
    // Only the second fetch runs inside the capture, so the log must be exactly one line.
    EXPECT_EQ(log, "[Nuvalto] Fetching detail from: " + base() + "/api/videos/hanh-trinh-dai\n");
}

TEST_F(CatalogFetch, DetailErrorsBecomeDetailTexts) {
    // This fixture gives an episode number as a string. The reader's error comes back with the
    // "JSON detail error: " prefix in front of it.
    auto string_number = detail("so-tap-chu", base());
    ASSERT_TRUE(std::holds_alternative<std::string>(string_number));
    EXPECT_TRUE(std::get<std::string>(string_number)
                    .starts_with("JSON detail error: invalid type: string \"3\", expected u32 at line 1 column"))
        << std::get<std::string>(string_number);
    // An unknown slug gets the service's HTML 404 page: a JSON error, not a
    // transfer failure (no -f).
    auto missing = detail("khong-co", base());
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_TRUE(std::get<std::string>(missing).starts_with("JSON detail error: parse error at line 1, column 1"))
        << std::get<std::string>(missing);
}

TEST_F(CatalogFetch, SearchTrimsEncodesAndKeepsTheQuery) {
    SearchFinished found;
    // Outer spaces and the tab are trimmed, and the inner space is written as '+'.
    std::string log = stderr_of([&] { found = search("  MAT BIEC \t", base()); });
    // The message echoes the query exactly as it was typed, untrimmed.
    EXPECT_EQ(found.query, "  MAT BIEC \t");
    ASSERT_TRUE(std::holds_alternative<std::vector<MediaItem>>(found.result)) << std::get<std::string>(found.result);
    EXPECT_EQ(ids(std::get<0>(found.result)), (std::vector<std::string>{"pl-1"}));
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/api/videos/search?q=MAT+BIEC");
    EXPECT_EQ(log, "[Nuvalto] Searching: " + base() + "/api/videos/search?q=MAT+BIEC\n");

    // A query with no match yields an empty list, not an error.
    auto none = search("ZZZ", base());
    ASSERT_TRUE(std::holds_alternative<std::vector<MediaItem>>(none.result));
    EXPECT_TRUE(std::get<0>(none.result).empty());
}

TEST(SearchUrl, OnlySpacesAreEncoded) {
    EXPECT_EQ(search_url("http://h", "MAT BIEC"), "http://h/api/videos/search?q=MAT+BIEC");
    // Trimming comes first, then each inner space becomes one '+'. A run of two spaces therefore
    // gives "++".
    EXPECT_EQ(search_url("http://h", " A  B "), "http://h/api/videos/search?q=A++B");
    // Unicode spaces such as the ideographic space and the no-break space are trimmed too.
    EXPECT_EQ(search_url("http://h", "\u3000BO GIA\u00a0"), "http://h/api/videos/search?q=BO+GIA");
    // Only spaces are rewritten; '&', '=' and '%' pass through into the URL as they are.
    EXPECT_EQ(search_url("http://h", "A&B=C%20"), "http://h/api/videos/search?q=A&B=C%20");
    // detail_url appends the slug with no encoding at all.
    EXPECT_EQ(detail_url("http://h", "a b/c"), "http://h/api/videos/a b/c");
}

// How a failed request reads in each of the three messages.
struct FailCase {
    const char* name;
    std::string mode;  // server mode query; "refused" = nothing listening
    std::string shelf, detail, search;
    bool exact;  // exact texts, else prefixes
};

// Makes gtest print the case name in failure messages instead of dumping the struct's bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// Reuses CatalogFetch so every case gets the shared server, its reset and a fresh channel.
class CatalogFetchFailure : public CatalogFetch, public ::testing::WithParamInterface<FailCase> {};

TEST_P(CatalogFetchFailure, ErrorTexts) {
    const auto& c = GetParam();
    std::string url = base();
    // "refused" points the workers at a port with nothing listening. Any other mode is set on the
    // shared server, and SetUp's reset undoes it before the next case.
    if (c.mode == "refused") {
        url = "http://127.0.0.1:" + std::to_string(test::closed_port());
    } else {
        ASSERT_TRUE(server_->set_mode(c.mode));
    }
    // Shelf and search results share the ItemsResult type. The detail result has a different type,
    // so it is checked inline below.
    auto check = [&](const ItemsResult& r, const std::string& want) {
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << "succeeded";
        const auto& text = std::get<std::string>(r);
        if (c.exact) {
            EXPECT_EQ(text, want);
        } else {
            EXPECT_TRUE(text.starts_with(want)) << text;
        }
    };
    auto shelves = all_shelves(url);
    // Every shelf must fail with the same text.
    for (const auto& [key, r] : shelves) check(r, c.shelf);
    auto d = detail("mat-biec", url);
    ASSERT_TRUE(std::holds_alternative<std::string>(d));
    if (c.exact) {
        EXPECT_EQ(std::get<std::string>(d), c.detail);
    } else {
        EXPECT_TRUE(std::get<std::string>(d).starts_with(c.detail)) << std::get<std::string>(d);
    }
    check(search("MAT", url).result, c.search);
}

// Connection failures give fixed texts that differ by message kind, so they are compared exactly.
// Parse failures are checked as prefixes of the reader's message. The 503 case still yields a JSON
// error: its body is parsed like any other answer. The endless case shows shelves and search are
// cut at 2 MiB, while detail is cut at 4 MiB.
INSTANTIATE_TEST_SUITE_P(
    Answers, CatalogFetchFailure,
    ::testing::Values(
        FailCase{"Html404", "mode=html404", "JSON parse error: parse error at line 1, column 1",
                 "JSON detail error: parse error at line 1, column 1", "JSON parse error: parse error at line 1, column 1",
                 false},
        FailCase{"ServerError", "mode=status&status=503", "JSON parse error: ", "JSON detail error: ",
                 "JSON parse error: ", false},
        FailCase{"InvalidJson", "mode=invalid", "JSON parse error: parse error at line 1",
                 "JSON detail error: parse error at line 1",
                 "JSON parse error: parse error at line 1", false},
        FailCase{"ClosedWithoutAnswer", "mode=close", "Failed to connect to streaming server",
                 "Failed to fetch media metadata", "Failed to search movies", true},
        FailCase{"ConnectionRefused", "refused", "Failed to connect to streaming server",
                 "Failed to fetch media metadata", "Failed to search movies", true},
        // An answer without end is cut at its kind's cap, not held whole.
        FailCase{"EndlessAnswer", "mode=endless", "Response too large (over 2 MiB)", "Response too large (over 4 MiB)",
                 "Response too large (over 2 MiB)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers served from files of the test's own: bytes the fixtures cannot hold.
class CatalogBodies : public ::testing::Test {
protected:
    // Builds one item with only the three required fields. The title is spliced in unescaped, so
    // tests can place raw bytes in it.
    std::string item(const std::string& id, const std::string& title) {
        return R"({"id":")" + id + R"(","title":")" + title + R"(","slug":")" + id + R"("})";
    }

    // Writes the body as the home shelf file and starts a private server over that folder. It then
    // fetches the shelf directly with fetch_shelf_now, bypassing the workers. A server that fails
    // to start becomes an error result, so the caller's assertion shows why.
    ItemsResult shelf(const std::string& body) {
        test::write_file(dir_ / "home.json", body);
        CatalogServer server({"--data", dir_.path()});
        if (!server.running()) return "server: " + server.error();
        ItemsResult result;
        // stderr is captured only to keep the fetch log out of the test output.
        stderr_of([&] { result = fetch_shelf_now(server.url("/api/videos/home")); });
        return result;
    }

    // Temporary folder holding home.json, which the private server serves.
    TempDir dir_;
};

TEST_F(CatalogBodies, InvalidUtf8IsReplacedAndTheShelfKept) {
    // A lone continuation byte, a cut two-byte sequence and an overlong "/".
    const auto result = shelf("[" + item("a", "Phim \x80 hay") + "," + item("b", "C\xc3") + "," +
                              item("c", "x\xc0\xafy") + "," + item("d", "Mắt Biếc") + "]");
    ASSERT_TRUE(std::holds_alternative<std::vector<MediaItem>>(result)) << std::get<std::string>(result);
    const auto& items = std::get<std::vector<MediaItem>>(result);
    ASSERT_EQ(items.size(), 4u);
    // A lone continuation byte becomes one U+FFFD, and the rest of the title is kept.
    EXPECT_EQ(items[0].title, "Phim \uFFFD hay");
    EXPECT_EQ(items[1].title, "C\uFFFD");
    // Each byte of the overlong two-byte form becomes its own replacement character.
    EXPECT_EQ(items[2].title, "x\uFFFD\uFFFDy");
    EXPECT_EQ(items[3].title, "Mắt Biếc");
}

TEST_F(CatalogBodies, AnswerJustUnderTheCapStillLoads) {
    std::string body = "[";
    const std::string title(1000, 'T');
    // An item is added only while more than 1100 bytes remain. Each item holds a 1000-character
    // title plus roughly 40 bytes of keys and quotes, so the last one and the closing ']' still
    // fit under the cap.
    for (int i = 0; body.size() + 1100 < SHELF_BODY_MAX; ++i) body += (i ? "," : "") + item(std::to_string(i), title);
    body += "]";
    ASSERT_LE(body.size(), SHELF_BODY_MAX);
    const auto result = shelf(body);
    ASSERT_TRUE(std::holds_alternative<std::vector<MediaItem>>(result)) << std::get<std::string>(result);
    // At about 1040 bytes per item, a body near the 2 MiB cap named by the error text holds
    // roughly 2000 items. More than 1500 shows the body really came close to the cap.
    EXPECT_GT(std::get<std::vector<MediaItem>>(result).size(), 1500u);
}

TEST_F(CatalogBodies, OneBytePastTheCapFailsWithItsText) {
    // The title alone equals the cap, so the JSON around it pushes the body over.
    std::string body = "[" + item("a", std::string(SHELF_BODY_MAX, 'T')) + "]";
    const auto result = shelf(body);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "Response too large (over 2 MiB)");
}

TEST_F(CatalogFetch, SlowAnswerStillArrives) {
    // Only the detail path is delayed, by 0.4 s. The fetch must wait it out, and the elapsed time
    // must be at least the delay.
    ASSERT_TRUE(server_->set_mode("mode=slow&delay=0.4&path=/api/videos/mat-biec"));
    auto start = std::chrono::steady_clock::now();
    auto d = detail("mat-biec", base());
    EXPECT_TRUE(std::holds_alternative<MediaDetail>(d));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

// Fake programs put first in PATH for one test.
class FakeCurl {
public:
    // script is the body of a shell script named curl.
    explicit FakeCurl(const std::string& script)
        : path_guard_("PATH", test::path_with_prefix(dir_.path())) {
        // The PATH guard is already set by the initializer. Only the script file is written here,
        // so its folder is searched first.
        test::write_script(dir_ / "curl", script);
    }
    // Path to a file beside the fake curl, where a script can leave its output.
    std::string file(const std::string& name) const { return dir_ / name; }

private:
    // Declared before path_guard_, so it is built first (its path feeds the guard) and destroyed
    // last, after PATH is restored.
    TempDir dir_;
    EnvGuard path_guard_;
};

TEST_F(CatalogFetch, ServerThatNeverAnswersEndsAtCurlsTimeLimit) {
    // The real limit is 12 s; the wrapper shortens it so the suite stays fast.
    std::string real = test::find_in_path("curl");
    ASSERT_FALSE(real.empty());
    ASSERT_TRUE(server_->set_mode("mode=hang"));
    // --max-time 0.5 comes after the program's own arguments, so it is the limit curl applies.
    FakeCurl wrapper("exec '" + real + "' \"$@\" --max-time 0.5\n");
    auto start = std::chrono::steady_clock::now();
    auto d = detail("mat-biec", base());
    ASSERT_TRUE(std::holds_alternative<std::string>(d));
    EXPECT_EQ(std::get<std::string>(d), "Failed to fetch media metadata");
    // A bound far below 12 s shows the shortened limit, not the real one, ended the request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(CatalogFetch, CurlMissingFromPath) {
    TempDir empty;
    // PATH names an empty folder, so no curl can be found. The spawn error's system text reaches
    // every message kind unchanged.
    EnvGuard path("PATH", empty.path());
    std::string want = "Curl execution error: No such file or directory";
    for (const auto& [key, r] : all_shelves(base())) {
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), want) << key;
    }
    EXPECT_EQ(std::get<std::string>(detail("mat-biec", base())), want);
    EXPECT_EQ(std::get<std::string>(search("A", base()).result), want);
}

TEST_F(CatalogFetch, OnlyHttpUrlsReachCurl) {
    // The recorder appends each argument on its own line to a "calls" file beside itself. It then
    // prints [] so a search succeeds with no items.
    FakeCurl recorder("printf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/calls\"\nprintf '[]'\n");
    // An empty URL, non-http schemes, text starting with a dash and a URL with a leading space
    // must all be refused before curl is started.
    for (std::string bad : {"", "ftp://127.0.0.1", "-o/tmp/qz_owned", "file:///etc", " http://127.0.0.1"}) {
        for (const auto& [key, r] : all_shelves(bad)) {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << bad;
            EXPECT_EQ(std::get<std::string>(r), "Failed to connect to streaming server");
        }
        EXPECT_EQ(std::get<std::string>(detail("x", bad)), "Failed to fetch media metadata");
        EXPECT_EQ(std::get<std::string>(search("x", bad).result), "Failed to search movies");
    }
    // No calls file means curl never ran for any of the bad URLs.
    EXPECT_FALSE(std::filesystem::exists(recorder.file("calls")));

    // The recorder does see a good URL, with exactly the API argument set.
    auto d = search("x", "http://qz.invalid");
    EXPECT_TRUE(std::holds_alternative<std::vector<MediaItem>>(d.result));
    std::string expected;
    // The expected file holds the catalog arguments one per line, so any extra, missing or
    // reordered argument fails the comparison.
    for (const auto& a : curl_args_catalog("http://qz.invalid/api/videos/search?q=x")) expected += a + "\n";
    EXPECT_EQ(test::read_file(recorder.file("calls")), expected);
}

TEST_F(CatalogFetch, ClosedResultsChannelIsHarmless) {
    // Dropping the receiver closes the channel before the worker can send its result.
    rx_.reset();
    workers(base()).fetch_detail("mat-biec");
    // The worker finishes its request and drops its message quietly.
    for (int i = 0; i < 100 && requests().empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(requests().size(), 1u);
    // Gives the worker time to attempt its send, so a crash on the closed channel would happen
    // inside this test.
    std::this_thread::sleep_for(100ms);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(DemoCatalog, ServesEveryShelfDetailsAndPosters) {
    TempDir dir;
    std::string port_file = (dir / "port");
    // Serves the demo data from the source tree. --port-file asks the server to write the port it
    // bound.
    CatalogServer demo({"--data", std::string(QZ_SOURCE_DIR) + "/tools/fixtures/demo", "--port-file", port_file});
    ASSERT_TRUE(demo.running()) << demo.error();
    // The port file holds the port followed by a newline.
    EXPECT_EQ(test::read_file(port_file), std::to_string(demo.port()) + "\n");

    auto [tx, rx] = make_channel<WorkerMessage>();
    AppConfig config = build_app_config();
    config.catalog_base_url = demo.base_url();
    AppWorkers workers(tx, config);
    workers.fetch_all_shelves();
    std::string many_slug;
    for (int i = 0; i < 4; ++i) {
        auto m = rx.recv_for(20s);
        ASSERT_TRUE(m);
        auto& loaded = std::get<CatalogLoaded>(*m);
        ASSERT_TRUE(std::holds_alternative<std::vector<MediaItem>>(loaded.result)) << std::get<1>(loaded.result);
        const auto& items = std::get<0>(loaded.result);
        // Every demo shelf must hold at least 12 items.
        EXPECT_GE(items.size(), 12u) << loaded.key;
        // The last phim-bo item supplies the slug whose detail must have several episodes.
        if (loaded.key == "phim-bo") many_slug = items.back().slug;
    }
    workers.fetch_detail(many_slug);
    auto m = rx.recv_for(20s);
    ASSERT_TRUE(m);
    auto& d = std::get<DetailLoaded>(*m).result;
    ASSERT_TRUE(std::holds_alternative<MediaDetail>(d)) << std::get<std::string>(d);
    EXPECT_GT(std::get<MediaDetail>(d).episodes->size(), 1u);

    int status = 0;
    // The poster is served under the same slug; the test checks the status and the PNG signature.
    std::string png = demo.get("/posters/" + many_slug + ".png", &status);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
}

}  // namespace
}  // namespace qz
