// ctest-labels: host
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <variant>

#include "support/files.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "update/ota_client.h"

namespace qz {
namespace {

using test::UpdateServer;

// Every field the client reads is present; only version and name vary between cases, so each parse
// outcome below comes from the version text alone.
std::string manifest_json(const std::string& version, const std::string& name = "Release") {
    return R"({"version": ")" + version + R"(", "name": ")" + name +
           R"(", "changelog": "Notes", "download_url": "http://127.0.0.1:1/p.zip", "size_mb": 3})";
}

// What one endpoint does during a check.
struct Endpoint {
    // Down starts no server: the primary then points at a closed port and the fall-back port is
    // left unserved. NotFound starts a server over an empty ota folder, so the request gets an
    // error page instead of a body.
    enum Kind { Down, Serves, NotFound } kind = Down;
    std::string body;
};
// These three build the cases in the table below, keeping each case to one line.
Endpoint down() { return {Endpoint::Down, ""}; }
Endpoint serves(std::string body) { return {Endpoint::Serves, std::move(body)}; }
Endpoint not_found() { return {Endpoint::NotFound, ""}; }

struct CheckCase {
    const char* name;
    Endpoint primary;
    Endpoint fallback;
    // The "unreadable" cases still produce NoNewerVersion; the test compares them as "current" and
    // checks the log line instead.
    std::string expected;  // "newer <version>", "current", "unreadable" or the error text
    // When true, the log must hold the fall-back line between the checking line and the outcome
    // line.
    bool falls_back;
    // Read only for "unreadable" cases; a 100-character version is expected back as 39 characters
    // followed by an ellipsis.
    std::string version_text = {};  // as the "unreadable" log line quotes it
};

// Lets gtest print the case name in failure output instead of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Folds the result variant into one comparable string, checked in the order manifest,
// NoNewerVersion, then error text, which is the only alternative left.
std::string describe(const UpdateCheckResult& r) {
    if (auto* m = std::get_if<OtaManifest>(&r)) return "newer " + m->version;
    if (std::holds_alternative<NoNewerVersion>(r)) return "current";  // "unreadable" too; the log tells them apart
    return std::get<std::string>(r);
}

// Serves body (or nothing, for NotFound) as the manifest from a fresh directory.
std::unique_ptr<UpdateServer> serve(const test::TempDir& dir, const std::string& sub, const Endpoint& e,
                                    int port) {
    // Each endpoint serves from its own subfolder, so primary and fall-back can answer with
    // different bodies.
    const std::string root = dir / sub;
    std::filesystem::create_directories(root + "/ota");
    // Nothing is written for NotFound, so the server answers that path with an error page.
    if (e.kind == Endpoint::Serves) test::write_file(root + "/ota/qz-nuvalto.json", e.body);
    // Port 0 lets the server pick a free port; the fixed fall-back port is passed in for the
    // fall-back, and a null result is read by the test as the port being taken.
    return UpdateServer::start(root, port);
}

class UpdateCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(UpdateCheck, ReportsWhatTheEndpointsGive) {
    const auto& c = GetParam();
    // The client reaches the fall-back on its own, since only the primary URL is passed to it, so
    // tests that use that fixed port hold this lock to keep from overlapping.
    test::PortLock lock(test::UPDATE_FALLBACK_PORT);
    test::TempDir dir;

    std::unique_ptr<UpdateServer> fallback;
    if (c.fallback.kind == Endpoint::Down) {
        // Something already listening there would answer as the fall-back and change the outcome,
        // so the case is skipped.
        if (test::port_accepts(test::UPDATE_FALLBACK_PORT)) GTEST_SKIP() << "port 4549 is in use";
    } else {
        fallback = serve(dir, "fallback", c.fallback, test::UPDATE_FALLBACK_PORT);
        if (!fallback) GTEST_SKIP() << "port 4549 is taken";
    }
    std::unique_ptr<UpdateServer> primary;
    // A closed port makes the primary unreachable when no server is started for it.
    std::string url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/ota/qz-nuvalto.json";
    if (c.primary.kind != Endpoint::Down) {
        primary = serve(dir, "primary", c.primary, 0);
        ASSERT_TRUE(primary);
        url = primary->url("/ota/qz-nuvalto.json");
    }

    // The client logs to stderr, and the whole log is compared exactly below.
    testing::internal::CaptureStderr();
    const UpdateCheckResult result = check_for_update({url, "1.0.0"});
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(describe(result), c.expected == "unreadable" ? "current" : c.expected);
    // The log is rebuilt in order: checking line, optional fall-back line, then one outcome line;
    // error cases add nothing after it. For PrimaryDownFallbackGood that gives the checking line,
    // the fall-back line, then "Found new version: 1.0.7 (current: 1.0.0)".
    std::string expected_log = "[OTA] Checking for updates from: " + url + "\n";
    if (c.falls_back) expected_log += "[OTA] Primary endpoint unreachable, checking fallback...\n";
    // rfind at position 0 is a prefix test; substr(6) drops "newer " to leave the version.
    if (c.expected.rfind("newer ", 0) == 0) {
        expected_log += "[OTA] Found new version: " + c.expected.substr(6) + " (current: 1.0.0)\n";
    } else if (c.expected == "current") {
        expected_log += "[OTA] App is already up to date: 1.0.0\n";
    } else if (c.expected == "unreadable") {
        expected_log += "[OTA] Not offering version '" + c.version_text +
                        "': not a version of dot-separated numbers\n";
    }
    EXPECT_EQ(log, expected_log);
}

INSTANTIATE_TEST_SUITE_P(
    Update, UpdateCheck,
    ::testing::Values(
        CheckCase{"PrimaryNewer", serves(manifest_json("1.0.1")), down(), "newer 1.0.1", false},
        CheckCase{"PrimaryNewerWithV", serves(manifest_json("v1.2")), down(), "newer v1.2", false},
        CheckCase{"PrimarySameVersion", serves(manifest_json("1.0.0")), down(), "current", false},
        CheckCase{"PrimaryOlder", serves(manifest_json("0.9.9")), down(), "current", false},
        CheckCase{"PrimaryDownFallbackGood", down(), serves(manifest_json("1.0.7")), "newer 1.0.7", true},
        CheckCase{"BothDown", down(), down(), UPDATE_ERR_UNREACHABLE, true},
        CheckCase{"PrimaryEmptyFallbackGood", serves(""), serves(manifest_json("1.0.7")), "newer 1.0.7", true},
        CheckCase{"PrimaryEmptyFallbackEmpty", serves(""), serves(""), UPDATE_ERR_UNREACHABLE, true},
        CheckCase{"PrimaryDownFallbackInvalid", down(), serves("{\"version\": "), UPDATE_ERR_INVALID_MANIFEST,
                  true},
        // An answer that arrives is final, even when the fall-back has a good one.
        CheckCase{"PrimaryInvalidJson", serves("{\"version\": "), serves(manifest_json("1.0.7")),
                  UPDATE_ERR_INVALID_MANIFEST, false},
        CheckCase{"PrimaryErrorPage", not_found(), serves(manifest_json("1.0.7")), UPDATE_ERR_INVALID_MANIFEST,
                  false},
        CheckCase{"PrimaryNullSize", serves(R"({"version": "2", "name": "n", "changelog": "c",)"
                                            R"( "download_url": "u", "size_mb": null})"),
                  down(), UPDATE_ERR_INVALID_MANIFEST, false},
        // Versions that are not dot-separated numbers are never offered.
        CheckCase{"LetterInVersion", serves(manifest_json("1.x.1")), down(), "unreadable", false, "1.x.1"},
        CheckCase{"ManyVs", serves(manifest_json("vvvv2")), down(), "unreadable", false, "vvvv2"},
        CheckCase{"PreRelease", serves(manifest_json("1.0.1-beta")), down(), "unreadable", false, "1.0.1-beta"},
        CheckCase{"LongUnreadableVersionIsClipped", serves(manifest_json(std::string(100, 'x'))), down(),
                  "unreadable", false, std::string(39, 'x') + "\u2026"},
        CheckCase{"ZerosOnlyAdded", serves(manifest_json("1.0.0.0")), down(), "current", false},
        // A manifest is small; a huge answer is cut and not retried elsewhere.
        CheckCase{"PrimaryHuge", serves(manifest_json(std::string(300000, '9'))), serves(manifest_json("1.0.7")),
                  "Response too large (over 256 KiB)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The 0xFF byte in the name is not valid UTF-8 and must come back as U+FFFD (EF BF BD), while the
// unknown "extra" field is ignored.
TEST(UpdateCheckManifest, CarriesEveryFieldAndReplacesInvalidUtf8) {
    test::TempDir dir;
    auto primary = serve(dir, "primary",
                         serves(R"({"version": "1.0.1", "name": "B)" + std::string("\xff") +
                                R"(n", "changelog": "Line 1\nLine 2", "download_url": "http://h/p.zip",)"
                                R"( "sha256": "ABCD", "size_mb": 12.5, "extra": 1})"),
                         0);
    ASSERT_TRUE(primary);
    testing::internal::CaptureStderr();
    auto result = check_for_update({primary->url("/ota/qz-nuvalto.json"), "1.0.0"});
    // The log is captured only to keep the test output quiet and is discarded.
    testing::internal::GetCapturedStderr();
    auto* manifest = std::get_if<OtaManifest>(&result);
    // On failure, this prints the error text or "current" in place of the missing manifest.
    ASSERT_NE(manifest, nullptr) << describe(result);
    EXPECT_EQ(manifest->name, "B\xEF\xBF\xBDn");
    EXPECT_EQ(manifest->changelog, "Line 1\nLine 2");
    EXPECT_EQ(manifest->download_url, "http://h/p.zip");
    EXPECT_EQ(manifest->sha256, "ABCD");
    EXPECT_FLOAT_EQ(manifest->size_mb, 12.5f);
}

// "--version" is not an http URL, so the client treats the primary as unreachable and tries the
// fall-back; with nothing listening there, the result is the unreachable error.
TEST(UpdateCheckManifest, ANonHttpPrimaryUrlIsTreatedAsUnreachable) {
    test::PortLock lock(test::UPDATE_FALLBACK_PORT);
    if (test::port_accepts(test::UPDATE_FALLBACK_PORT)) GTEST_SKIP() << "port 4549 is in use";
    testing::internal::CaptureStderr();
    auto result = check_for_update({"--version", "1.0.0"});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(describe(result), UPDATE_ERR_UNREACHABLE);
    EXPECT_NE(log.find("Primary endpoint unreachable"), std::string::npos);
}

}  // namespace
}  // namespace qz
