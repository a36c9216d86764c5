// ctest-labels: host
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/loopback_server.h"
#include "support/signing_key.h"
#include "support/temp_dir.h"
#include "support/update_device.h"
#include "update/ota_client.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using test::path_exists;
using test::read_file;
using test::UpdateServer;

const std::vector<std::string> PACKAGE_FILES = {"bin/qz-nuvalto-native64", "bin/qz-nuvalto-native", "launch.sh",
                                                "share/readme.txt"};

bool is_executable(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dev_.ready()); }

    std::string app_dir() const { return dev_.app_dir(); }
    std::string package_file() const { return dev_.package_file(); }
    std::string sha(const std::string& name) const { return dev_.sha(name); }
    bool app_dir_empty() const { return fs::is_empty(app_dir()); }

    std::optional<std::string> install(const std::string& url, const std::string& sha256 = "",
                                       const std::string& exe = "/nowhere/bin/qz", const std::string& signature = "",
                                       const std::string& public_key = "") {
        UpdateInstallOptions options;
        options.download_url = url;
        options.sha256 = sha256;
        options.signature = signature;
        options.public_key = public_key;
        options.executable_path = exe;
        testing::internal::CaptureStderr();
        auto result = install_update_package(options);
        log_ = testing::internal::GetCapturedStderr();
        return result;
    }

    // An installed older version with the data the program keeps beside it.
    void install_old_version() {
        test::write_file(app_dir() + "/bin/qz-nuvalto-native64", "old program\n");
        test::write_file(app_dir() + "/launch.sh", "old launcher\n");
        test::write_file(app_dir() + "/share/readme.txt", "old version\n");
        test::write_file(app_dir() + "/share/notes.txt", "the user's own file\n");
        test::write_file(app_dir() + "/history.json", "[\n  {\"movie_id\": \"m\"}\n]");
        test::write_file(app_dir() + "/catalog_cache.json", "{\"trending\":[]}");
        test::write_file(app_dir() + "/cache/0123abcd.raw", std::string(64, '\x7f'));
        test::write_file(app_dir() + "/qz-nuvalto.log", "[Nuvalto] older lines\n");
    }

    // Nothing but the app folder itself may be beside it once an install ended.
    void expect_nothing_beside_app_dir() {
        for (const auto& entry : fs::directory_iterator(fs::path(app_dir()).parent_path())) {
            EXPECT_EQ(entry.path().string(), app_dir()) << "left beside the app folder";
        }
    }

    // No file named by a hostile test package exists anywhere but where it may.
    void expect_nothing_escaped() {
        EXPECT_FALSE(path_exists(dev_.outside_abs()));
        for (const auto& entry : fs::recursive_directory_iterator(dev_.root())) {
            const std::string p = entry.path().string();
            EXPECT_EQ(p.find("escaped"), std::string::npos) << p << " was written";
        }
    }

    test::UpdateDevice dev_;
    std::string log_;
};

TEST_F(InstallTest, NewVersionReplacesTheOldAndKeepsEverythingThePackageLacks) {
    install_old_version();
    auto before = test::tree_of(app_dir());
    // launch.sh holds the log open for the program's standard error.
    const int log_fd = ::open((app_dir() + "/qz-nuvalto.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log_fd, 0);

    EXPECT_EQ(install(dev_.url("/packages/good.zip")), std::nullopt) << log_;

    // What the program writes after the install lands in the new folder's log.
    const std::string last = "[OTA] Update successfully applied!\n";
    EXPECT_EQ(::write(log_fd, last.data(), last.size()), static_cast<ssize_t>(last.size()));
    ::close(log_fd);
    EXPECT_EQ(read_file(app_dir() + "/qz-nuvalto.log"), before["qz-nuvalto.log"] + last);

    auto after = test::tree_of(app_dir());
    EXPECT_EQ(after["bin/qz-nuvalto-native64"], "#!/bin/sh\necho native64\n");
    EXPECT_EQ(after["launch.sh"], "#!/bin/sh\nexec ./bin/qz-nuvalto-native64\n");
    EXPECT_EQ(after["share/readme.txt"], "new version\n");
    for (const char* kept : {"share/notes.txt", "history.json", "catalog_cache.json", "cache/0123abcd.raw"}) {
        EXPECT_EQ(after[kept], before[kept]) << kept;
    }
    EXPECT_EQ(after.size(), before.size() + 1) << "only bin/qz-nuvalto-native is new";
    EXPECT_TRUE(is_executable(app_dir() + "/bin/qz-nuvalto-native64"));
    EXPECT_TRUE(is_executable(app_dir() + "/launch.sh"));
    expect_nothing_beside_app_dir();
}

TEST_F(InstallTest, LeftoversOfAnInterruptedUpdateAreNotInstalled) {
    const std::string apps = fs::path(app_dir()).parent_path();
    test::write_file(apps + "/.qz-nuvalto.update/bin/stale", "half unpacked\n");
    test::write_file(apps + "/.qz-nuvalto.old/history.json", "older\n");
    test::write_file(app_dir() + "/history.json", "current\n");

    EXPECT_EQ(install(dev_.url("/packages/good.zip")), std::nullopt) << log_;

    EXPECT_FALSE(path_exists(app_dir() + "/bin/stale"));
    EXPECT_EQ(read_file(app_dir() + "/history.json"), "current\n");
    expect_nothing_beside_app_dir();
}

TEST_F(InstallTest, GoodPackageIsUnpackedAndMadeExecutable) {
    const std::string url = dev_.url("/packages/good.zip");
    test::write_file(package_file(), "stale leftover");
    test::write_file(app_dir() + "/share/readme.txt", "old version\n");

    EXPECT_EQ(install(url), std::nullopt) << log_;

    for (const auto& f : PACKAGE_FILES) EXPECT_TRUE(path_exists(app_dir() + "/" + f)) << f;
    EXPECT_EQ(read_file(app_dir() + "/share/readme.txt"), "new version\n");  // "-o" overwrote it
    EXPECT_TRUE(is_executable(app_dir() + "/bin/qz-nuvalto-native64"));
    EXPECT_TRUE(is_executable(app_dir() + "/bin/qz-nuvalto-native"));
    EXPECT_TRUE(is_executable(app_dir() + "/launch.sh"));
    EXPECT_FALSE(is_executable(app_dir() + "/share/readme.txt"));  // only the three are marked
    EXPECT_FALSE(path_exists(package_file()));

    const std::vector<std::string> lines = {
        "[OTA] Starting download from: " + url + "\n",
        "[OTA] Download completed. Extracting to: " + app_dir() + "\n",
        "[OTA] Update successfully applied! Restarting QZ-Nuvalto...\n"};
    size_t at = 0;
    for (const auto& line : lines) {
        at = log_.find(line, at);
        EXPECT_NE(at, std::string::npos) << "missing in order: " << line << log_;
    }
}

struct FailureCase {
    const char* name;
    std::string path;    // on the test server; empty: a port nothing listens on
    std::string sha256;  // "=name": the true checksum of that package
    std::string error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class InstallOutcome : public InstallTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallOutcome, GivesItsTextAndLeavesNoPackage) {
    const auto& c = GetParam();
    const std::string url = c.path.empty()
                                ? "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/p.zip"
                                : dev_.url(c.path);
    std::string sha256 = c.sha256;
    if (sha256.rfind("=", 0) == 0) sha256 = sha(sha256.substr(1));
    test::write_file(package_file(), "stale leftover");

    install_old_version();
    const auto before = test::tree_of(app_dir());

    auto result = install(url, sha256);

    EXPECT_EQ(result.value_or("installed"), c.error) << log_;
    EXPECT_FALSE(path_exists(package_file()));
    if (c.error != "installed") {
        EXPECT_EQ(test::tree_of(app_dir()), before) << "the installed version was touched";
        EXPECT_EQ(log_.find("[OTA] Update successfully applied!"), std::string::npos) << log_;
    }
    expect_nothing_beside_app_dir();
    expect_nothing_escaped();
    EXPECT_TRUE(fs::is_empty(dev_.root() + "/tmp")) << "a copy of the package was left in /tmp";
}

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
        // Unpacked, then refused before it replaces anything.
        FailureCase{"NoProgramInPackage", "/packages/noprogram.zip", "", UPDATE_ERR_EXTRACT},
        FailureCase{"UnzipFailsHalfWay", "/packages/badcrc.zip", "=badcrc.zip", UPDATE_ERR_EXTRACT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallTest, ChecksumIsComparedIgnoringCase) {
    std::string upper = sha("good.zip");
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(install(dev_.url("/packages/good.zip"), " " + upper + "\n"), std::nullopt) << log_;
    EXPECT_TRUE(path_exists(app_dir() + "/launch.sh"));
}

TEST_F(InstallTest, UrlThatLooksLikeAnOptionIsNeverHandedToCurl) {
    // Read as an option, this would make curl write the package elsewhere.
    const std::string target = dev_.path("written-by-curl");
    EXPECT_EQ(install("-o" + target), UPDATE_ERR_DOWNLOAD);
    EXPECT_FALSE(path_exists(target));
}

TEST_F(InstallTest, MissingUnzipFailsExtraction) {
    dev_.restrict_path_to({"curl", "chmod", "sha256sum"});
    EXPECT_EQ(install(dev_.url("/packages/good.zip")), std::optional<std::string>(UPDATE_ERR_EXTRACT));
    EXPECT_FALSE(path_exists(package_file()));
}

TEST_F(InstallTest, MissingCurlFailsDownload) {
    dev_.restrict_path_to({"unzip", "chmod", "sha256sum"});
    EXPECT_EQ(install(dev_.url("/packages/good.zip")), std::optional<std::string>(UPDATE_ERR_DOWNLOAD));
}

TEST_F(InstallTest, MissingChmodIsIgnored) {
    dev_.restrict_path_to({"curl", "unzip", "sha256sum"});
    EXPECT_EQ(install(dev_.url("/packages/good.zip")), std::nullopt) << log_;
    EXPECT_TRUE(path_exists(app_dir() + "/launch.sh"));
    EXPECT_FALSE(is_executable(app_dir() + "/launch.sh"));
}

TEST_F(InstallTest, ChecksumIsComputedWithoutOutsidePrograms) {
    dev_.restrict_path_to({"curl", "unzip", "chmod"});  // no sha256sum
    EXPECT_EQ(install(dev_.url("/packages/good.zip"), sha("good.zip")), std::nullopt) << log_;
    EXPECT_TRUE(path_exists(app_dir() + "/launch.sh"));
}

TEST_F(InstallTest, WithoutAppDirectoryTheExecutablesGrandparentIsTheTarget) {
    fs::remove_all(dev_.root() + "/mnt");
    const std::string elsewhere = dev_.path("sd/Apps/qz");
    fs::create_directories(elsewhere + "/bin");
    EXPECT_EQ(install(dev_.url("/packages/good.zip"), "", elsewhere + "/bin/qz-nuvalto-native64"),
              std::nullopt)
        << log_;
    EXPECT_TRUE(is_executable(elsewhere + "/launch.sh"));
    EXPECT_NE(log_.find("Extracting to: " + elsewhere + "\n"), std::string::npos) << log_;
}

// ------------------------------------------------------------ signatures

enum class Signer { Build, Other, None };

struct SignatureCase {
    const char* name;
    bool build_has_key;
    std::string package;
    Signer signer;
    std::string signed_package;  // whose bytes were signed
    // "flip": one hex digit changed; "UPPER": upper-case hex; anything else replaces it
    std::string tamper;
    std::string error;  // "installed" for success
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class InstallSignature : public InstallTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(InstallSignature, OnlyThePackageSignedWithTheBuildsKeyInstalls) {
    const auto& c = GetParam();
    const test::SigningKey build_key(0x11), other_key(0x22);
    std::string signature;
    if (c.signer != Signer::None) {
        const auto& key = c.signer == Signer::Build ? build_key : other_key;
        signature = key.sign_hex(dev_.package_bytes(c.signed_package));
    }
    if (c.tamper == "flip") {
        signature[10] = signature[10] == '0' ? '1' : '0';
    } else if (c.tamper == "UPPER") {
        for (char& ch : signature)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    } else if (!c.tamper.empty()) {
        signature = c.tamper;
    }
    install_old_version();
    const auto before = test::tree_of(app_dir());

    auto result = install(dev_.url("/packages/" + c.package), "", "/nowhere/bin/qz", signature,
                          c.build_has_key ? build_key.public_hex() : "");

    EXPECT_EQ(result.value_or("installed"), c.error) << log_;
    if (c.error == "installed") {
        EXPECT_EQ(read_file(app_dir() + "/share/readme.txt"), "new version\n");
    } else {
        EXPECT_EQ(test::tree_of(app_dir()), before) << "the installed version was touched";
        if (c.error == UPDATE_ERR_SIGNATURE) {
            EXPECT_EQ(log_.find("Extracting to"), std::string::npos) << "checked after unpacking began\n" << log_;
        }
    }
    EXPECT_FALSE(path_exists(package_file()));
    expect_nothing_beside_app_dir();
}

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

struct TargetCase {
    const char* name;
    bool app_dir_exists;
    std::string exe;
    std::string expected;  // "APP" for the app directory
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class InstallTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(InstallTarget, IsChosenByTheRule) {
    const auto& c = GetParam();
    test::TempDir dir;
    const std::string app = dir / "Apps/qz-nuvalto";
    if (c.app_dir_exists) fs::create_directories(app);
    EXPECT_EQ(choose_install_target(app, c.exe), c.expected == "APP" ? app : c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Update, InstallTarget,
    ::testing::Values(TargetCase{"AppDirectoryWins", true, "/opt/x/bin/qz", "APP"},
                      TargetCase{"GrandparentOfExecutable", false, "/opt/x/bin/qz", "/opt/x"},
                      TargetCase{"RootIsAGrandparent", false, "/bin/qz", "/"},
                      TargetCase{"NoGrandparent", false, "/qz", "APP"},
                      TargetCase{"NoExecutablePath", false, "", "APP"},
                      TargetCase{"InvalidUtf8Replaced", false, "/opt/\xff/bin/qz", "/opt/\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
