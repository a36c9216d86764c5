// ctest-labels: host
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/loopback_server.h"
#include "support/signing_key.h"
#include "support/temp_dir.h"
#include "support/update_device.h"
#include "update/app_folder.h"
#include "update/ota_client.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using test::path_exists;
using test::read_file;
using test::UpdateServer;

// The entries of the test package, each expected byte for byte under the version folder after an
// install.
const std::vector<std::string> PACKAGE_FILES = {"bin/qz-nuvalto-native64", "bin/qz-nuvalto-native", "launch.sh",
                                                "config.json", "share/readme.txt", "version"};

// Tests only the owner execute bit; a path that cannot be stat'ed counts as not executable.
bool is_executable(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

// Each test gets its own UpdateDevice tree; SetUp stops the test when that tree could not be
// prepared.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dev_.ready()); }

    std::string app_dir() const { return dev_.app_dir(); }
    std::string package_file() const { return dev_.package_file(); }
    std::string sha(const std::string& name) const { return dev_.sha(name); }

    static UpdateInstallOptions options(const std::string& url) { return test::install_options(url); }
    // The install's log lands in log_, so every expectation can print it on failure.
    std::optional<std::string> install(const UpdateInstallOptions& o) { return test::install_keeping_log(o, log_); }

    // An empty sha256 is passed through as is; the cases without one still reach download and
    // extraction.
    std::optional<std::string> install(const std::string& url, const std::string& sha256 = "") {
        UpdateInstallOptions o = options(url);
        o.sha256 = sha256;
        return install(o);
    }

    // A first install (the zip unpacked into the folder) with the data the
    // program keeps beside it.
    void install_old_version() {
        // This program prints "old", which is how the tests tell that the first install is still
        // the one started.
        test::write_script(app_dir() + "/bin/qz-nuvalto-native64", "echo old\n");
        test::write_file(app_dir() + "/icon.png", "old icon\n");
        test::write_file(app_dir() + "/share/notes.txt", "the user's own file\n");
        // The user's history, cache, log and notes must survive every install unchanged.
        test::write_file(app_dir() + "/history.json", "[\n  {\"movie_id\": \"m\"}\n]");
        test::write_file(app_dir() + "/catalog_cache.json", "{\"trending\":[]}");
        test::write_file(app_dir() + "/cache/0123abcd.raw", std::string(64, '\x7f'));
        test::write_file(app_dir() + "/qz-nuvalto.log", "[Nuvalto] older lines\n");
    }

    // Runs whichever program the launcher would start and returns its output: "old\n" before an
    // update, "native64\n" after a good one.
    std::string started_program_says() const { return test::started_program_says(app_dir(), dev_.path("")); }

    // Nothing is ever written beside the app folder.
    void expect_nothing_beside_app_dir() {
        // The app folder itself must be the only entry in its parent folder.
        for (const auto& entry : fs::directory_iterator(fs::path(app_dir()).parent_path())) {
            EXPECT_EQ(entry.path().string(), app_dir()) << "left beside the app folder";
        }
    }

    // No file named by a hostile test package exists anywhere but where it may.
    void expect_nothing_escaped() {
        // Besides the fixed outside path, the device tree is walked for any path containing
        // "escaped", a name the hostile packages use.
        EXPECT_FALSE(path_exists(dev_.outside_abs()));
        for (const auto& entry : fs::recursive_directory_iterator(dev_.root())) {
            const std::string p = entry.path().string();
            EXPECT_EQ(p.find("escaped"), std::string::npos) << p << " was written";
        }
    }

    test::UpdateDevice dev_;
    std::string log_;
};

TEST_F(InstallTest, NewVersionGoesBesideTheOldAndTheUsersFilesStayPut) {
    install_old_version();
    // This snapshot is compared afterwards to show which user files were kept.
    auto before = test::tree_of(app_dir());

    EXPECT_EQ(install(dev_.url("/packages/good.zip")), std::nullopt) << log_;

    auto after = test::tree_of(app_dir());
    for (const auto& f : PACKAGE_FILES) {
        EXPECT_EQ(after["version-a/" + f], dev_.package_entry("good.zip", f)) << f;
    }
    // The mark holds a counter and the version; the counter rises with each install, as the next
    // test shows with 1, 2, then 3.
    EXPECT_EQ(after["version-a/installed"], "1 1.0.1\n");
    // The launcher's files are the new ones; bin/ of the first install is gone.
    for (const char* f : {"launch.sh", "config.json", "version"}) {
        EXPECT_EQ(after[f], dev_.package_entry("good.zip", f)) << f;
    }
    // The first install's bin folder is removed, because the program now lives in the version
    // folder.
    EXPECT_FALSE(path_exists(app_dir() + "/bin"));
    for (const char* kept : {"share/notes.txt", "history.json", "catalog_cache.json", "cache/0123abcd.raw",
                             "qz-nuvalto.log", "icon.png"}) {
        EXPECT_EQ(after[kept], before[kept]) << kept;
    }
    for (const char* f : {"/version-a/bin/qz-nuvalto-native64", "/version-a/bin/qz-nuvalto-native",
                          "/version-a/launch.sh", "/launch.sh"}) {
        EXPECT_TRUE(is_executable(app_dir() + f)) << f;
    }
    // Only the two programs and launch.sh are made executable; the readme stays as unpacked.
    EXPECT_FALSE(is_executable(app_dir() + "/version-a/share/readme.txt"));  // only the three are marked
    EXPECT_EQ(started_version(app_dir()), "version-a");
    EXPECT_EQ(started_program_says(), "native64\n");
    expect_nothing_beside_app_dir();
    EXPECT_TRUE(fs::is_empty(dev_.root() + "/tmp")) << "a copy of the package was left in /tmp";

    const std::vector<std::string> lines = {
        "[OTA] Starting download from: " + dev_.url("/packages/good.zip") + "\n",
        "[OTA] Download completed. Extracting to: " + app_dir() + "\n",
        "[OTA] Update successfully applied! Restarting QZ-Nuvalto...\n"};
    // Each search starts where the previous line was found, so the lines must appear in this
    // order; once one is missing, at becomes npos and every later search fails too.
    size_t at = 0;
    for (const auto& line : lines) {
        at = log_.find(line, at);
        EXPECT_NE(at, std::string::npos) << "missing in order: " << line << log_;
    }
}

// Each update fills the version folder that is not started, so the one
// before stays whole until the next.
TEST_F(InstallTest, UpdatesTakeTurnsBetweenTheTwoVersionFolders) {
    // Three installs land in a, then b, then a again, each time in the folder that is not the one
    // started.
    install_old_version();
    ASSERT_EQ(install(dev_.url("/packages/good.zip")), std::nullopt) << log_;
    UpdateInstallOptions again = options(dev_.url("/packages/good.zip"));
    ASSERT_EQ(install(again), std::nullopt) << log_;
    EXPECT_EQ(read_file(app_dir() + "/version-a/installed"), "1 1.0.1\n");
    EXPECT_EQ(read_file(app_dir() + "/version-b/installed"), "2 1.0.1\n");
    EXPECT_EQ(started_version(app_dir()), "version-b");
    ASSERT_EQ(install(again), std::nullopt) << log_;
    EXPECT_EQ(read_file(app_dir() + "/version-a/installed"), "3 1.0.1\n");
    EXPECT_EQ(started_version(app_dir()), "version-a");
    EXPECT_EQ(started_program_says(), "native64\n");
}

TEST_F(InstallTest, HalfWrittenVersionFolderIsRefilledNotStarted) {
    install_old_version();
    // This mimics a cut update: version-a holds partial files but no installed mark, and a bin
    // folder was set aside. The install must clear both and unpack afresh.
    test::write_file(app_dir() + "/version-a/bin/qz-nuvalto-native64", "half");
    test::write_file(app_dir() + "/version-a/bin/stale", "half unpacked\n");
    test::write_file(app_dir() + "/.bin.retired/qz-nuvalto-native64", "set aside by a cut update\n");

    EXPECT_EQ(install(dev_.url("/packages/good.zip")), std::nullopt) << log_;

    EXPECT_FALSE(path_exists(app_dir() + "/version-a/bin/stale"));
    EXPECT_FALSE(path_exists(app_dir() + "/.bin.retired"));
    EXPECT_EQ(read_file(app_dir() + "/history.json"), "[\n  {\"movie_id\": \"m\"}\n]");
    EXPECT_EQ(started_program_says(), "native64\n");
}

struct FailureCase {
    const char* name;
    std::string path;    // on the test server; empty: a port nothing listens on
    std::string sha256;  // "=name": the true checksum of that package
    // Either the expected error text or "installed" for success.
    std::string error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class InstallOutcome : public InstallTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallOutcome, GivesItsTextAndLeavesNoPackage) {
    const auto& c = GetParam();
    // An empty path points the download at a closed port.
    const std::string url = c.path.empty()
                                ? "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/p.zip"
                                : dev_.url(c.path);
    std::string sha256 = c.sha256;
    // "=name" is replaced by the real checksum of that package on the test server.
    if (sha256.rfind("=", 0) == 0) sha256 = sha(sha256.substr(1));
    // Leftovers from an earlier killed install; the temporary copy must be gone afterwards
    // whatever the outcome, as the last check shows.
    test::write_file(package_file(), "stale leftover");
    test::write_file(dev_.root() + "/tmp/qz-nuvalto-update-Ab12Cd", "checked copy a killed install left");

    install_old_version();
    const auto before = test::tree_of(app_dir());

    auto result = install(url, sha256);

    // value_or maps success to "installed" so one comparison covers both outcomes.
    EXPECT_EQ(result.value_or("installed"), c.error) << log_;
    if (c.error != "installed") {
        // A failed install must leave the tree identical and the old program still the one
        // started.
        EXPECT_EQ(test::tree_of(app_dir()), before) << "the installed version was touched";
        EXPECT_EQ(log_.find("[OTA] Update successfully applied!"), std::string::npos) << log_;
        EXPECT_EQ(started_program_says(), "old\n");
    }
    expect_nothing_beside_app_dir();
    expect_nothing_escaped();
    EXPECT_TRUE(fs::is_empty(dev_.root() + "/tmp")) << "a package or a copy of it was left in /tmp";
}

// Without a checksum, an error page reaches unzip and fails extraction; with one, the mismatch is
// found first. A corrupt archive with its own correct checksum passes the checksum step and then
// fails in extraction.
INSTANTIATE_TEST_SUITE_P(
    Update, InstallOutcome,
    ::testing::Values(
        FailureCase{"MatchingChecksum", "/packages/good.zip", "=good.zip", "installed"},
        FailureCase{"ServerDown", "", "", UPDATE_ERR_DOWNLOAD},
        FailureCase{"ChecksumMismatch", "/packages/good.zip", "=corrupt.zip", UPDATE_ERR_CHECKSUM},
        FailureCase{"ChecksumNotHex", "/packages/good.zip", "not-a-checksum", UPDATE_ERR_CHECKSUM},
        FailureCase{"CorruptArchive", "/packages/corrupt.zip", "", UPDATE_ERR_EXTRACT},
        FailureCase{"CorruptArchiveWithItsChecksum", "/packages/corrupt.zip", "=corrupt.zip", UPDATE_ERR_EXTRACT},
        FailureCase{"ErrorPageSavedAsPackage", "/packages/missing.zip", "", UPDATE_ERR_EXTRACT},
        FailureCase{"ErrorPageAgainstAChecksum", "/packages/missing.zip", "=good.zip", UPDATE_ERR_CHECKSUM},
        // Refused from the listing of the entries, before anything is unpacked.
        FailureCase{"EntriesClimbingOut", "/packages/traversal.zip", "", UPDATE_ERR_EXTRACT},
        FailureCase{"AbsoluteEntry", "/packages/absolute.zip", "", UPDATE_ERR_EXTRACT},
        FailureCase{"SymlinkEntry", "/packages/symlink.zip", "=symlink.zip", UPDATE_ERR_EXTRACT},
        // Unpacked beside the started version, then refused before it is marked.
        FailureCase{"NoProgramInPackage", "/packages/noprogram.zip", "", UPDATE_ERR_EXTRACT},
        FailureCase{"UnzipFailsHalfWay", "/packages/badcrc.zip", "=badcrc.zip", UPDATE_ERR_EXTRACT},
        // A download without end stops at the cap, as it arrives.
        FailureCase{"EndlessDownload", "/packages/good.zip?endless=1", "", UPDATE_ERR_TOO_LARGE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallTest, ChecksumIsComparedIgnoringCase) {
    std::string upper = sha("good.zip");
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // An upper-case checksum with a leading space and a trailing newline is still accepted.
    EXPECT_EQ(install(dev_.url("/packages/good.zip"), " " + upper + "\n"), std::nullopt) << log_;
    EXPECT_TRUE(path_exists(app_dir() + "/version-a/launch.sh"));
}

TEST_F(InstallTest, UrlThatLooksLikeAnOptionIsNeverHandedToCurl) {
    // Read as an option, this would make curl write the package elsewhere.
    const std::string target = dev_.path("written-by-curl");
    // The whole "-o<path>" string is the URL; the install must fail as a download error and write
    // nothing at that path.
    EXPECT_EQ(install("-o" + target), UPDATE_ERR_DOWNLOAD);
    EXPECT_FALSE(path_exists(target));
}

TEST_F(InstallTest, MissingUnzipFailsExtraction) {
    // restrict_path_to leaves only the named tools findable; without unzip, extraction fails
    // before version-a is created.
    dev_.restrict_path_to({"curl", "chmod"});
    EXPECT_EQ(install(dev_.url("/packages/good.zip")), std::optional<std::string>(UPDATE_ERR_EXTRACT));
    EXPECT_FALSE(path_exists(app_dir() + "/version-a"));
}

TEST_F(InstallTest, MissingCurlFailsDownload) {
    dev_.restrict_path_to({"unzip", "chmod"});
    EXPECT_EQ(install(dev_.url("/packages/good.zip")), std::optional<std::string>(UPDATE_ERR_DOWNLOAD));
}

TEST_F(InstallTest, MissingChmodIsIgnored) {
    // Without chmod the install still succeeds, but launch.sh stays without its execute bit.
    dev_.restrict_path_to({"curl", "unzip"});
    EXPECT_EQ(install(dev_.url("/packages/good.zip")), std::nullopt) << log_;
    EXPECT_TRUE(path_exists(app_dir() + "/version-a/launch.sh"));
    EXPECT_FALSE(is_executable(app_dir() + "/version-a/launch.sh"));
}

// With no sha256sum reachable, a matching checksum still installs, so the hash is computed within
// the program.
TEST_F(InstallTest, ChecksumIsComputedWithoutOutsidePrograms) {
    dev_.restrict_path_to({"curl", "unzip", "chmod"});  // no sha256sum
    EXPECT_EQ(install(dev_.url("/packages/good.zip"), sha("good.zip")), std::nullopt) << log_;
    EXPECT_TRUE(path_exists(app_dir() + "/version-a/launch.sh"));
}

// ------------------------------------------------------------ where it installs

struct PlaceCase {
    const char* name;
    // "*" removes the device's whole mnt tree, which holds the app folder; anything else names one
    // entry under the app folder.
    std::string remove;  // under the app folder; "*" the whole folder
    // That entry is moved to ".real" and a symlink to it is put in its place.
    std::string replace_with_link;
    // Copied into the options; false is the desktop-window case.
    bool installs_here;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class InstallPlace : public InstallTest, public ::testing::WithParamInterface<PlaceCase> {};

// A desktop build run from ~/bin once replaced the home folder: only the
// handheld's app folder is ever written, and elsewhere nothing at all.
TEST_P(InstallPlace, OnlyTheHandheldsAppFolderIsWritten) {
    const auto& c = GetParam();
    const std::string home = dev_.path("home");
    test::write_script(home + "/bin/qz-nuvalto-native64", "echo desktop\n");
    test::write_file(home + "/.bashrc", "# mine\n");
    if (c.remove == "*") {
        fs::remove_all(dev_.root() + "/mnt");
    } else if (!c.remove.empty()) {
        fs::remove(app_dir() + "/" + c.remove);
    }
    if (!c.replace_with_link.empty()) {
        const std::string p = app_dir() + "/" + c.replace_with_link;
        fs::rename(p, p + ".real");
        fs::create_symlink(p + ".real", p);
    }
    const auto root_before = test::tree_of(dev_.root());
    const auto home_before = test::tree_of(home);

    UpdateInstallOptions o = options(dev_.url("/packages/good.zip"));
    o.installs_here = c.installs_here;
    EXPECT_EQ(install(o), UPDATE_ERR_HANDHELD_ONLY);

    // Both whole trees are compared, so even a temporary file left behind would fail the test.
    EXPECT_EQ(test::tree_of(dev_.root()), root_before);
    EXPECT_EQ(test::tree_of(home), home_before);
    EXPECT_EQ(log_.find("Starting download"), std::string::npos) << "downloaded anyway\n" << log_;
    EXPECT_NE(log_.find("[OTA] Not installing: updates are installed on the handheld only"), std::string::npos)
        << log_;
}

INSTANTIATE_TEST_SUITE_P(Update, InstallPlace,
                         ::testing::Values(PlaceCase{"NoAppFolder", "*", "", true},
                                           PlaceCase{"NoLauncherEntry", "config.json", "", true},
                                           PlaceCase{"NoLaunchScript", "launch.sh", "", true},
                                           PlaceCase{"LaunchScriptIsALink", "", "launch.sh", true},
                                           PlaceCase{"DesktopWindow", "", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the package's version

struct VersionCase {
    const char* name;
    std::string package;
    // The version the manifest offers, passed to the install as o.version.
    std::string manifest_version;
    // The version said to be running, passed as current_version.
    std::string running;
    std::string error;  // "installed" for success
    // A piece of text that must appear somewhere in the log.
    std::string log_line;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class InstallVersion : public InstallTest, public ::testing::WithParamInterface<VersionCase> {};

// The signature covers the zip, so the version that counts is the one inside
// it: an old signed package offered as a new one is refused.
TEST_P(InstallVersion, PackageMustNameTheOfferedVersionAndBeNewer) {
    const auto& c = GetParam();
    // The package is signed with the key whose public half the options carry, so the signature
    // passes and only the version checks decide each case.
    const test::SigningKey key(0x11);
    install_old_version();
    const auto before = test::tree_of(app_dir());

    UpdateInstallOptions o = options(dev_.url("/packages/" + c.package));
    o.version = c.manifest_version;
    o.current_version = c.running;
    o.public_key = key.public_hex();
    // The signature is over the bytes of the package that is actually downloaded.
    o.signature = key.sign_hex(dev_.package_bytes(c.package));
    auto result = install(o);

    EXPECT_EQ(result.value_or("installed"), c.error) << log_;
    EXPECT_NE(log_.find(c.log_line), std::string::npos) << log_;
    if (c.error != "installed") {
        EXPECT_EQ(test::tree_of(app_dir()), before) << "the installed version was touched";
        EXPECT_EQ(started_program_says(), "old\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Update, InstallVersion,
    ::testing::Values(
        VersionCase{"Newer", "good.zip", "1.0.1", "1.0.0", "installed", "Update successfully applied"},
        VersionCase{"ManifestWithV", "good.zip", "v1.0.1.0", "1.0.0", "installed", "Update successfully applied"},
        VersionCase{"OldSignedPackageOfferedAsNew", "older.zip", "1.0.1", "1.0.0", UPDATE_ERR_VERIFY,
                    "[OTA] Refusing update package: it holds version 0.9.0, the manifest offers 1.0.1\n"},
        VersionCase{"OldPackageOfferedAsItself", "older.zip", "0.9.0", "1.0.0", UPDATE_ERR_NOT_NEWER,
                    "[OTA] Refusing update package: older than the installed version\n"},
        VersionCase{"TheRunningVersionAgain", "good.zip", "1.0.1", "1.0.1", UPDATE_ERR_NOT_NEWER,
                    "[OTA] Refusing update package: not newer than the installed version\n"},
        VersionCase{"NoVersionFile", "noversion.zip", "1.0.1", "1.0.0", UPDATE_ERR_VERIFY,
                    "[OTA] Refusing update package: it names no version\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ cancelling

TEST_F(InstallTest, CancelStopsTheDownloadAndWritesNothing) {
    install_old_version();
    const auto before = test::tree_of(app_dir());
    std::atomic<bool> cancel{false};
    // The endless download with a delay keeps the transfer running until the cancel arrives.
    UpdateInstallOptions o = options(dev_.url("/packages/good.zip?endless=1&delay=0.2"));
    o.cancel = &cancel;
    // Cancels 400 ms in, while the download is still running.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        cancel.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    auto result = install(o);
    const auto took = std::chrono::steady_clock::now() - start;
    // The thread is joined before any check, since a std::thread destroyed while joinable ends the
    // program.
    canceller.join();

    EXPECT_EQ(result.value_or("installed"), UPDATE_ERR_CANCELLED) << log_;
    // The install must stop soon after the cancel instead of running on to the size cap.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(test::tree_of(app_dir()), before);
    EXPECT_TRUE(fs::is_empty(dev_.root() + "/tmp"));
}

// A cancel that comes after the download is still honoured until the new
// version is marked complete; from then on the install goes through.
TEST_F(InstallTest, CancelIsHonouredUpToTheMarkOnly) {
    install_old_version();
    const auto before = test::tree_of(app_dir());
    // Each pass cancels at a named step reported through on_step. At "unpack into version-a" the
    // install is cancelled; at "flush version-a" it completes.
    for (const std::string when : {"unpack into version-a", "flush version-a"}) {
        SCOPED_TRACE(when);
        std::atomic<bool> cancel{false};
        UpdateInstallOptions o = options(dev_.url("/packages/good.zip"));
        o.cancel = &cancel;
        o.on_step = [&](std::string_view step) {
            if (step == when) cancel.store(true);
        };
        const auto result = install(o);
        EXPECT_EQ(result.value_or("installed"), when == "flush version-a" ? "installed" : UPDATE_ERR_CANCELLED);
        // A value means a cancel, so nothing may have changed; no value means installed, so the
        // new program must be the one started.
        if (result) {
            EXPECT_EQ(test::tree_of(app_dir()), before);
        } else {
            EXPECT_EQ(started_program_says(), "native64\n");
        }
    }
}

// ------------------------------------------------------------ signatures

enum class Signer { Build, Other, None };

struct SignatureCase {
    const char* name;
    // When false the options carry no public key, which is the case of a build without a key.
    bool build_has_key;
    // The package the install downloads, which may differ from the one signed.
    std::string package;
    Signer signer;
    // Signing another package's bytes yields a well-formed signature that must still be refused.
    std::string signed_package;  // whose bytes were signed
    // "flip": one hex digit changed; "UPPER": upper-case hex; anything else replaces it
    std::string tamper;
    std::string error;  // "installed" for success
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class InstallSignature : public InstallTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(InstallSignature, OnlyThePackageSignedWithTheBuildsKeyInstalls) {
    const auto& c = GetParam();
    // The build key's public half is given to the install; the other key signs packages the build
    // must refuse.
    const test::SigningKey build_key(0x11), other_key(0x22);
    std::string signature;
    if (c.signer != Signer::None) {
        const auto& key = c.signer == Signer::Build ? build_key : other_key;
        signature = key.sign_hex(dev_.package_bytes(c.signed_package));
    }
    if (c.tamper == "flip") {
        // Index 10 swaps between '0' and '1', so the digit always changes. Only cases with a
        // signer use "flip", so the string is long enough.
        signature[10] = signature[10] == '0' ? '1' : '0';
    } else if (c.tamper == "UPPER") {
        for (char& ch : signature)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    } else if (!c.tamper.empty()) {
        // Any other non-empty text becomes the whole signature, such as 128 'z's or "abcd".
        signature = c.tamper;
    }
    install_old_version();
    const auto before = test::tree_of(app_dir());

    UpdateInstallOptions o = options(dev_.url("/packages/" + c.package));
    o.signature = signature;
    o.public_key = c.build_has_key ? build_key.public_hex() : "";
    auto result = install(o);

    EXPECT_EQ(result.value_or("installed"), c.error) << log_;
    if (c.error == "installed") {
        EXPECT_EQ(read_file(app_dir() + "/version-a/share/readme.txt"), "new version\n");
    } else {
        EXPECT_EQ(test::tree_of(app_dir()), before) << "the installed version was touched";
        // A bad signature must be caught before unpacking starts, so the extraction log line must
        // be absent.
        if (c.error == UPDATE_ERR_SIGNATURE) {
            EXPECT_EQ(log_.find("Extracting to"), std::string::npos) << "checked after unpacking began\n" << log_;
        }
    }
    // The downloaded package is removed in every case, installed or refused.
    EXPECT_FALSE(path_exists(package_file()));
    expect_nothing_beside_app_dir();
}

// An error page downloaded in place of good.zip fails the signature made for good.zip. With no key
// in the build, even "zz" as the signature installs. A correctly signed symlink package is still
// refused at extraction.
INSTANTIATE_TEST_SUITE_P(
    Update, InstallSignature,
    ::testing::Values(
        SignatureCase{"SignedWithTheBuildsKey", true, "good.zip", Signer::Build, "good.zip", "", "installed"},
        SignatureCase{"UpperCaseHex", true, "good.zip", Signer::Build, "good.zip", "UPPER", "installed"},
        SignatureCase{"Missing", true, "good.zip", Signer::None, "", "", UPDATE_ERR_SIGNATURE},
        SignatureCase{"OtherKey", true, "good.zip", Signer::Other, "good.zip", "", UPDATE_ERR_SIGNATURE},
        SignatureCase{"OfAnotherPackage", true, "good.zip", Signer::Build, "noprogram.zip", "", UPDATE_ERR_SIGNATURE},
        SignatureCase{"OneBitChanged", true, "good.zip", Signer::Build, "good.zip", "flip", UPDATE_ERR_SIGNATURE},
        SignatureCase{"NotHex", true, "good.zip", Signer::None, "", std::string(128, 'z'), UPDATE_ERR_SIGNATURE},
        SignatureCase{"TooShort", true, "good.zip", Signer::None, "", "abcd", UPDATE_ERR_SIGNATURE},
        SignatureCase{"ErrorPageInsteadOfThePackage", true, "missing.zip", Signer::Build, "good.zip", "",
                      UPDATE_ERR_SIGNATURE},
        // A build without a key installs as before, whatever the manifest says.
        SignatureCase{"NoKeyInTheBuild", false, "good.zip", Signer::None, "", "", "installed"},
        SignatureCase{"NoKeyInTheBuildGarbageSignature", false, "good.zip", Signer::None, "", "zz", "installed"},
        // A signature is no licence for hostile entries.
        SignatureCase{"SignedSymlinkPackage", true, "symlink.zip", Signer::Build, "symlink.zip", "",
                      UPDATE_ERR_EXTRACT}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
