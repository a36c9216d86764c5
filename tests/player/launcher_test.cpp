// ctest-labels: host
#include "player/launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/stderr_capture.h"
#include "support/loopback_server.h"
#include "support/play_fakes.h"

namespace qz {
namespace {

// Catalog base URL, signed host and signed-stream marker, in the order LaunchOptions takes them;
// the URL-rule tests use these values without starting any server.
const LaunchOptions OFFLINE{"http://127.0.0.1:9", "signed.example", "signed"};
// Every extraction attempt logs this line first, whatever happens next, so failure tests expect
// stderr to hold exactly this text, and a test that makes two attempts expects it twice.
const std::string DETECTED = "[Player] SIGNED stream detected, checking signed URL extraction...\n";

// --- Which URLs go to the extraction endpoint, and the scheme rule ----------

struct UrlCase {
    // Used both as the parameterized test's name suffix and by PrintTo, so each case must have a
    // distinct name made only of characters gtest accepts in a test name.
    const char* name;
    const char* url;
    // Whether needs_signed_extraction should send this URL to the extraction endpoint.
    bool extract;
    const char* played;  // after the scheme rule
};

// Printing only the name keeps gtest failure messages short; otherwise gtest would dump the struct
// as raw bytes.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class UrlRules : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlRules, ExtractionAndScheme) {
    const UrlCase& c = GetParam();
    // Only a URL on the signed host that carries no signature parameter yet is sent for
    // extraction; a URL that merely has the marker in its path is not.
    EXPECT_EQ(needs_signed_extraction(c.url, OFFLINE), c.extract);
    EXPECT_EQ(downgrade_scheme(c.url, OFFLINE.signed_stream_marker), c.played);
}

// Only the first scheme changes, so an https URL inside the query survives. Upper-case or prefixed
// schemes and plain http are left as they are, and every URL on the signed host keeps https
// whether it is signed yet or not.
INSTANTIATE_TEST_SUITE_P(
    Urls, UrlRules,
    ::testing::Values(
        UrlCase{"HttpsDowngraded", "https://cdn.example/a/index.m3u8", false, "http://cdn.example/a/index.m3u8"},
        UrlCase{"LaterHttpsLeftAlone", "https://cdn.example/p?next=https://b.example/x", false,
                "http://cdn.example/p?next=https://b.example/x"},
        UrlCase{"JustTheScheme", "https://", false, "http://"},
        UrlCase{"PlainHttpUnchanged", "http://cdn.example/a?u=https://b", false, "http://cdn.example/a?u=https://b"},
        UrlCase{"HttpsNotAtStart", "hls+https://cdn.example/a", false, "hls+https://cdn.example/a"},
        UrlCase{"UpperCaseSchemeUnchanged", "HTTPS://cdn.example/a", false, "HTTPS://cdn.example/a"},
        UrlCase{"SignedHostNeedsSignature", "https://signed.example/v/1", true, "https://signed.example/v/1"},
        UrlCase{"AlreadySigned", "https://signed.example/v/1?exp=9&signature=ab", false,
                "https://signed.example/v/1?exp=9&signature=ab"},
        UrlCase{"MarkerElsewhereKeepsHttps", "https://cdn.example/signed/a.m3u8", false,
                "https://cdn.example/signed/a.m3u8"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty signed-host setting turns extraction off instead of matching every host, so even a URL
// on any.example is not sent.
TEST(UrlRules, EmptyHostSendsNothingToExtraction) {
    EXPECT_FALSE(needs_signed_extraction("https://any.example/v", LaunchOptions{"http://127.0.0.1:9", "", "x"}));
}

// --- What curl's result means ------------------------------------------------

struct AnswerCase {
    const char* name;
    // Either a CommandOutput holding a wait status and the captured output, or a SpawnError when
    // curl could not be started at all.
    RunCaptureResult curl;
    // The URL the answer should yield, or nullopt when the caller must fall back to the incoming
    // URL.
    std::optional<std::string> url;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ExtractAnswer : public ::testing::TestWithParam<AnswerCase> {};

// A URL is returned only for a zero wait status with a JSON object whose "url" is a non-empty
// string. Surrounding whitespace and extra keys are accepted; anything else gives nullopt, even
// valid JSON from a curl that failed.
TEST_P(ExtractAnswer, OnlyACleanNonEmptyAnswerCounts) { EXPECT_EQ(extracted_url(GetParam().curl), GetParam().url); }

// Builds the wait status that waitpid reports for a normal exit, with the code in the second byte:
// exited(28, ...) gives 7168 and exited(0, ...) gives 0. CurlKilled passes a raw 9 instead, which
// reads as death by signal 9.
CommandOutput exited(int code, std::string out) { return CommandOutput{code << 8, std::move(out), ""}; }

INSTANTIATE_TEST_SUITE_P(
    Answers, ExtractAnswer,
    ::testing::Values(AnswerCase{"Good", exited(0, R"({"url":"https://s.example/v?signature=1"})"),
                                 "https://s.example/v?signature=1"},
                      AnswerCase{"WhitespaceAround", exited(0, " \n{\"url\": \"http://a/b\"}\r\n"), "http://a/b"},
                      AnswerCase{"ExtraKeysIgnored", exited(0, R"({"url":"http://a/b","expires":60})"), "http://a/b"},
                      AnswerCase{"EmptyUrl", exited(0, R"({"url":""})"), std::nullopt},
                      AnswerCase{"NoUrl", exited(0, R"({"error":"blocked"})"), std::nullopt},
                      AnswerCase{"UrlNotText", exited(0, R"({"url":5})"), std::nullopt},
                      AnswerCase{"HtmlPage", exited(0, "<html><body>502</body></html>"), std::nullopt},
                      AnswerCase{"Nothing", exited(0, ""), std::nullopt},
                      AnswerCase{"CurlFailed", exited(28, R"({"url":"http://a/b"})"), std::nullopt},
                      AnswerCase{"CurlKilled", CommandOutput{9, R"({"url":"http://a/b"})", ""}, std::nullopt},
                      AnswerCase{"NoCurl", SpawnError{"No such file or directory"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The banner ---------------------------------------------------------------

TEST(Banner, ResumeLineOnlyWithAResumePosition) {
    // Fifty '=' characters frame the banner above and below.
    const std::string rule(50, '=');
    struct Case {
        std::optional<int64_t> resume;
        std::string resume_line;
    };
    // A resume of 0 still prints its line, so the banner checks that a resume position is present,
    // not that it is non-zero; only nullopt drops the line.
    for (const Case& c : {Case{754, "[Player] Resume at: 754s\n"}, Case{0, "[Player] Resume at: 0s\n"},
                          Case{std::nullopt, ""}}) {
        // A new capture on each loop turn, so each case compares only its own banner.
        test::StderrCapture capture;
        // The title and episode label are quoted exactly as given, with non-ASCII letters and
        // square brackets left as they are.
        log_banner(PlayRequest{"http://cdn.example/a.m3u8", "Mắt Biếc", "Tập 1 [Server 2]", c.resume});
        EXPECT_EQ(capture.text(), rule + "\n[Player] QZ-NUVALTO Playback: 'Mắt Biếc' - 'Tập 1 [Server 2]'\n" +
                                      c.resume_line + "[Player] Source: http://cdn.example/a.m3u8\n" + rule + "\n");
    }
}

// --- Extraction with real curl against the loopback catalog -------------------

class Extraction : public ::testing::Test {
protected:
    // One temporary directory and one loopback catalog server serve every test in the suite. The
    // server writes each extraction body it receives to body_file, so a test can compare it byte
    // for byte.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        server_ = new test::CatalogServer({"--extract-body-file", body_file()});
    }
    static void TearDownTestSuite() {
        // The server goes first because it writes into the directory.
        delete server_;
        delete dir_;
    }
    // Each test needs a running server. reset clears what earlier tests recorded, so request
    // counts in a test start from zero.
    void SetUp() override {
        ASSERT_TRUE(server_->running()) << server_->error();
        ASSERT_TRUE(server_->reset());
    }

    static std::string body_file() { return *dir_ / "extract_body"; }
    // Points extraction at the loopback server, with the same signed host and marker as OFFLINE.
    LaunchOptions options() const { return {server_->base_url(), "signed.example", "signed"}; }
    // The server reports the requests it has seen as a JSON array; each entry carries method, path
    // and content_type.
    nlohmann::json requests() { return nlohmann::json::parse(server_->requests_json()); }

    static test::TempDir* dir_;
    static test::CatalogServer* server_;
};

test::TempDir* Extraction::dir_ = nullptr;
test::CatalogServer* Extraction::server_ = nullptr;

TEST_F(Extraction, SignedAnswerReplacesTheUrlAndKeepsHttps) {
    // Makes the service answer with the posted URL plus "?signature=loopback"; a non-empty reply
    // shows the control request took effect.
    ASSERT_TRUE(server_->get("/__extract?answer=signed").size());
    test::StderrCapture capture;
    // The signed answer keeps https, because it contains the marker and the scheme rule therefore
    // leaves it alone.
    EXPECT_EQ(resolve_stream_url("https://signed.example/v/1", options()),
              "https://signed.example/v/1?signature=loopback");
    EXPECT_EQ(capture.text(),
              DETECTED + "[Player] Extracted stream URL: https://signed.example/v/1?signature=loopback\n");
    // Exactly one request: a JSON POST to /api/extract.
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["path"], "/api/extract");
    EXPECT_EQ(seen[0]["content_type"], "application/json");
}

struct BodyCase {
    const char* name;
    // The incoming URL, which the body must carry as the only value, under "url".
    const char* url;
    const char* body;  // what the service must receive, byte for byte
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class ExtractionBody : public Extraction, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(ExtractionBody, IsValidJsonNamingTheUrlExactly) {
    const BodyCase& c = GetParam();
    ASSERT_TRUE(server_->get("/__extract?answer=signed").size());
    // The service echoes the URL it parsed out of the body with this suffix appended, so a match
    // shows the service read the URL back intact.
    const std::string signed_url = std::string(c.url) + "?signature=loopback";
    EXPECT_EQ(resolve_signed_url(c.url, options()), signed_url) << "the service read the URL back";
    const std::string body = test::read_file(body_file());
    EXPECT_EQ(body, c.body);
    // Parsing is called with exceptions off, so a malformed body gives a discarded value instead
    // of throwing, and the next assertion can print it.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << body;
    // The object must hold exactly one key, so no second "url" was injected.
    EXPECT_EQ(parsed, (nlohmann::json{{"url", c.url}}));
}

// Quotes and backslashes must be escaped, a tab must become the \t escape, and non-ASCII letters
// must pass through as UTF-8 without escapes.
INSTANTIATE_TEST_SUITE_P(
    Urls, ExtractionBody,
    ::testing::Values(BodyCase{"Plain", "https://signed.example/v/1", R"({"url":"https://signed.example/v/1"})"},
                      BodyCase{"QuoteAndBackslash", R"(https://signed.example/v/"q"\x)",
                               R"({"url":"https://signed.example/v/\"q\"\\x"})"},
                      // Pasted into a template this would add a second "url".
                      BodyCase{"SmuggledKey", R"(https://signed.example/v","url":"http://evil.example/)",
                               R"({"url":"https://signed.example/v\",\"url\":\"http://evil.example/"})"},
                      BodyCase{"ControlCharacter", "https://signed.example/a\tb",
                               R"({"url":"https://signed.example/a\tb"})"},
                      BodyCase{"Vietnamese", "https://signed.example/phim/tập 1",
                               R"({"url":"https://signed.example/phim/tập 1"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A URL that already carries a signature and a URL on another host both skip the service: nothing
// is logged, no request is made and no body file is written. The foreign URL still goes through
// the scheme rule, from https to http.
TEST_F(Extraction, SignedOrForeignUrlsAreNotSent) {
    test::StderrCapture capture;
    EXPECT_EQ(resolve_stream_url("https://signed.example/v/1?signature=ab", options()),
              "https://signed.example/v/1?signature=ab");
    EXPECT_EQ(resolve_stream_url("https://cdn.example/v/1.m3u8", options()), "http://cdn.example/v/1.m3u8");
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(requests().size(), 0u);
    EXPECT_FALSE(test::path_exists(body_file()));
}

// Every failure keeps the incoming URL (still subject to the scheme rule)
// and logs nothing past the detection line.
class ExtractionFailure : public Extraction, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExtractionFailure, KeepsTheIncomingUrlQuietly) {
    // Each parameter is a control path that switches the server into one failure mode before
    // extraction runs.
    const std::string control = GetParam();
    ASSERT_TRUE(server_->get(control).size()) << control;
    test::StderrCapture capture;
    // The result stays https because the URL contains the marker, so the scheme rule leaves it
    // unchanged.
    EXPECT_EQ(resolve_stream_url("https://signed.example/v/2", options()), "https://signed.example/v/2");
    EXPECT_EQ(capture.text(), DETECTED);
    // One request shows that the fallback came from a bad answer, not from skipping the service.
    EXPECT_EQ(requests().size(), 1u) << "the service was asked";
}

// Covers an empty answer, an HTTP 500, an HTML 404 page, an invalid answer and a connection closed
// mid-reply.
INSTANTIATE_TEST_SUITE_P(Answers, ExtractionFailure,
                         ::testing::Values("/__extract?answer=empty", "/__mode?mode=status&status=500",
                                           "/__mode?mode=html404", "/__mode?mode=invalid", "/__mode?mode=close"));

// An answer without end is cut at its cap at once, not collected until
// curl's own time limit (8 s) with gigabytes held.
TEST_F(Extraction, EndlessAnswerIsCutAtItsCap) {
    // From here on the server streams its answer without end.
    ASSERT_TRUE(server_->get("/__mode?mode=endless").size());
    test::StderrCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(resolve_signed_url("https://signed.example/v/5", options()), "https://signed.example/v/5");
    // Four seconds is half of curl's own limit, so passing shows the cap ended the transfer, not
    // the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(capture.text(), DETECTED);
}

TEST_F(Extraction, UnreachableServiceOrNoCurlKeepsTheUrl) {
    LaunchOptions closed = options();
    // A port with no listener, so curl cannot connect and no request reaches the server.
    closed.catalog_base_url = "http://127.0.0.1:" + std::to_string(test::closed_port());
    test::StderrCapture capture;
    EXPECT_EQ(resolve_signed_url("https://signed.example/v/3", closed), "https://signed.example/v/3");
    {
        test::TempDir empty;
        // PATH points at an empty directory, so curl cannot be found inside this block; the guard
        // restores PATH when the block ends.
        test::EnvGuard no_curl("PATH", empty.path());
        EXPECT_EQ(resolve_signed_url("https://signed.example/v/3", options()), "https://signed.example/v/3");
    }
    // Both attempts log detection, and neither one reaches the loopback server.
    EXPECT_EQ(capture.text(), DETECTED + DETECTED);
    EXPECT_EQ(requests().size(), 0u);
}

TEST(ExtractionGuard, BaseThatIsNotHttpIsNeverHandedToCurl) {
    test::PlayFakes fakes;
    fakes.add_program("curl");
    // A base that is not http(s), here one shaped like a command-line option, is refused before
    // any curl run.
    const LaunchOptions odd{"--config=/etc/passwd#", "signed.example", "signed"};
    EXPECT_EQ(resolve_signed_url("https://signed.example/v/4", odd), "https://signed.example/v/4");
    // The curl program added to the fakes was never run, so its log stays empty.
    EXPECT_EQ(fakes.log(), std::vector<std::string>{});
}

// The service's answer is as untrusted as the catalog's URL: one that is not
// http(s) reaches no player.
TEST(ExtractionGuard, ExtractedUrlThatIsNotHttpIsNeverPlayed) {
    test::TempDir data;
    // The data directory maps the signed URL to an answer that is not http(s) and contains text
    // shaped like command-line arguments.
    test::write_file(data / "extract.json", R"({"https://signed.example/v/9": "-o/tmp/x file:///etc/shadow"})");
    test::CatalogServer server({"--data", data.path()});
    ASSERT_TRUE(server.running()) << server.error();
    test::PlayFakes fakes;
    // Real curl, so the answer truly comes from the server; tinymix and pgrep are fakes, so any
    // run of them would show in the log.
    fakes.link_real("curl");
    fakes.add_program("tinymix");
    fakes.add_program("pgrep");
    // The player binary and a headset address exist, so neither a missing player nor a missing
    // headset explains why no back-end runs.
    test::write_file(fakes.root("/usr/bin/tplayerslave"), "");
    test::write_file(fakes.root("/tmp/btdev_addr"), "AA:BB");
    // Every back-end counts its runs, so a count of zero proves none was started.
    int runs = 0;
    PlaybackBackends backends;
    backends.hardware = backends.ffmpeg = [&](Framebuffer&, const PlayRequest&) {
        ++runs;
        return PlaybackOutcome{1, PlaybackAction::NextEpisode, 2};
    };
    // The mpv back-end increments runs before building its result, so even an attempt to start mpv
    // is counted.
    backends.mpv = [&](const std::string&, const PlayRequest&) -> MpvResult { return MpvNotStarted{++runs > 0}; };
    Framebuffer fb = Framebuffer::in_memory(8, 8);

    test::StderrCapture capture;
    // With resume 30 and the URL refused, the outcome keeps position 30 from the request, with
    // action Exited and duration 0.
    PlaybackOutcome outcome = start_playback(fb, PlayRequest{"https://signed.example/v/9", "T", "E", 30},
                                             LaunchOptions{server.base_url(), "signed.example", "signed"}, backends);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(outcome.position_secs, 30);
    EXPECT_EQ(outcome.action, PlaybackAction::Exited);
    EXPECT_EQ(outcome.duration_secs, 0);
    const std::string log = capture.text();
    EXPECT_NE(log.find("[Player] Extracted stream URL: -o/tmp/x file:///etc/shadow\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Player] Refusing stream URL that is not http(s): -o/tmp/x file:///etc/shadow\n"),
              std::string::npos)
        << log;
    // An empty log means neither tinymix nor pgrep ran, so no audio routing happened for the
    // refused URL.
    EXPECT_EQ(fakes.log(), std::vector<std::string>{}) << "no sound routing either";
}

}  // namespace
}  // namespace qz
