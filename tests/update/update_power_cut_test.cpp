// ctest-labels: host
// An install cut at any instant (power gone, process killed) must leave an
// app that the launcher shows and that starts, the old version or the new.
// The cut is taken before every step the installer takes in the app folder:
// on the test's own folder as a copy of the tree (what a kill leaves), and,
// where root can mount one, on a FAT (or ext2) image as a copy of the image
// (what the card holds when the power goes: only what was flushed).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "history/history.h"
#include "support/files.h"
#include "support/loop_mount.h"
#include "support/signing_key.h"
#include "support/update_device.h"
#include "update/app_folder.h"
#include "update/ota_client.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using test::read_file;

const std::string OLD_SAYS = "old\n";
const std::string NEW_SAYS = "native64\n";

using test::started_program_says;

// A copy of the folder as a kill would leave it.
void copy_tree(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

class PowerCut : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dev_.ready()); }

    // A first install of the old version, with a history.
    static void install_old_version(const std::string& app) {
        test::UpdateDevice::make_handheld_app(app);
        test::write_script(app + "/bin/qz-nuvalto-native64", "echo old\n");
        test::write_file(app + "/history.json", "[]");
    }

    UpdateInstallOptions options() const { return test::install_options(dev_.url("/packages/good.zip")); }
    std::optional<std::string> install(const UpdateInstallOptions& o) { return test::install_keeping_log(o, log_); }

    // The launcher would show the app and it starts; once the first install's
    // bin/ was set aside (the new version was marked before), the new one.
    void expect_app_starts(const std::string& app, bool new_one_due) {
        const std::string launch = read_file(std::string(QZ_SOURCE_DIR) + "/packaging/launch.sh");
        EXPECT_EQ(read_file(app + "/launch.sh"), launch) << "launch.sh missing or partial";
        const std::string config = read_file(app + "/config.json");
        EXPECT_TRUE(config == read_file(dev_.path("config.old")) || config == dev_.package_entry("good.zip", "config.json"))
            << "config.json missing or partial: [" << config << "]";
        const std::string started = started_version(app);
        const std::string says = started_program_says(app, dev_.path(""));
        if (new_one_due) {
            EXPECT_EQ(says, NEW_SAYS);
        } else {
            EXPECT_TRUE(says == OLD_SAYS || says == NEW_SAYS) << "it says [" << says << "]";
        }
        EXPECT_EQ(started == "bin" ? OLD_SAYS : NEW_SAYS, says) << "launch.sh and the installer disagree";
    }

    test::UpdateDevice dev_;
    std::string log_;
};

TEST_F(PowerCut, EveryStepLeavesAnAppThatStarts) {
    install_old_version(dev_.app_dir());
    test::write_file(dev_.path("config.old"), read_file(dev_.app_dir() + "/config.json"));
    std::vector<std::string> steps;
    UpdateInstallOptions o = options();
    o.on_step = [&](std::string_view step) {
        copy_tree(dev_.app_dir(), dev_.path("cut/" + std::to_string(steps.size())));
        steps.emplace_back(step);
    };
    ASSERT_EQ(install(o), std::nullopt) << log_;
    ASSERT_GE(steps.size(), 8u);

    bool switched = false;
    for (size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("cut before step " + std::to_string(k) + ": " + steps[k]);
        expect_app_starts(dev_.path("cut/" + std::to_string(k)), switched);
        switched = switched || steps[k] == "set bin aside";
    }
    EXPECT_TRUE(switched) << "no step set the first install aside";
    expect_app_starts(dev_.app_dir(), true);
}

// Whatever a cut left, the next install goes through.
TEST_F(PowerCut, AnInstallAfterACutSucceeds) {
    install_old_version(dev_.app_dir());
    size_t steps = 0;
    UpdateInstallOptions o = options();
    o.on_step = [&](std::string_view) { copy_tree(dev_.app_dir(), dev_.path("cut/" + std::to_string(steps++))); };
    ASSERT_EQ(install(o), std::nullopt) << log_;
    for (size_t k = 0; k < steps; ++k) {
        SCOPED_TRACE("after a cut before step " + std::to_string(k));
        fs::remove_all(dev_.app_dir());
        copy_tree(dev_.path("cut/" + std::to_string(k)), dev_.app_dir());
        ASSERT_EQ(install(options()), std::nullopt) << log_;
        EXPECT_EQ(started_program_says(dev_.app_dir(), dev_.path("")), NEW_SAYS);
    }
}

// The history stays in the app folder through the whole install: a viewing
// recorded at any moment of it is there afterwards.
TEST_F(PowerCut, ProgressRecordedDuringTheInstallIsKept) {
    install_old_version(dev_.app_dir());
    const std::string history = dev_.app_dir() + "/history.json";
    int64_t position = 0;
    UpdateInstallOptions o = options();
    o.on_step = [&](std::string_view) {
        ++position;
        testing::internal::CaptureStderr();
        record_progress(history, {"m", "T", "", "S", 1, "E", "http://play/m", position, 7200}, 1);
        testing::internal::GetCapturedStderr();
    };
    ASSERT_EQ(install_update_package(o), std::nullopt);
    ASSERT_GE(position, 8);
    const auto items = load_history(history);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].last_pos_secs, position);
}

// ------------------------------------------------------------ on an image

class PowerCutOnImage : public PowerCut, public ::testing::WithParamInterface<const char*> {};

// The card is FAT: no exchange of names, and what was not flushed when the
// power went is not there. Each cut is a copy of the image as the device
// held it at that instant, mounted afterwards and started from.
TEST_P(PowerCutOnImage, EveryStepLeavesAnAppThatStarts) {
    const std::string type = GetParam();
    const std::string card = dev_.root() + "/mnt/SDCARD";
    std::string why_not;
    auto mount = test::LoopMount::make(type, dev_.path("card.img"), card, 8, why_not);
    if (!mount) GTEST_SKIP() << "no " << type << " image can be mounted here: " << why_not;
    const std::string app = card + "/Apps/qz-nuvalto";
    ASSERT_EQ(dev_.app_dir(), app);
    install_old_version(app);
    test::write_file(dev_.path("config.old"), read_file(app + "/config.json"));
    // The old version has long been on the card.
    ASSERT_TRUE(test::run_shell("sync -f '" + app + "'"));

    std::vector<std::string> steps;
    UpdateInstallOptions o = options();
    o.on_step = [&](std::string_view step) {
        fs::copy_file(dev_.path("card.img"), dev_.path("cut-" + std::to_string(steps.size()) + ".img"));
        steps.emplace_back(step);
    };
    ASSERT_EQ(install(o), std::nullopt) << log_;
    ASSERT_TRUE(mount->unmount());
    fs::copy_file(dev_.path("card.img"), dev_.path("cut-" + std::to_string(steps.size()) + ".img"));
    steps.emplace_back("(after the install)");

    bool switched = false;
    for (size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("power cut before step " + std::to_string(k) + ": " + steps[k]);
        const std::string at = dev_.path("cut-mount");
        auto cut = test::LoopMount::mount(type, dev_.path("cut-" + std::to_string(k) + ".img"), at, why_not);
        ASSERT_TRUE(cut) << why_not;
        // Setting bin/ aside is flushed before the next step starts.
        expect_app_starts(at + "/Apps/qz-nuvalto", switched);
        ASSERT_TRUE(cut->unmount());
        switched = switched || steps[k] == "set bin aside";
    }
}

INSTANTIATE_TEST_SUITE_P(Update, PowerCutOnImage, ::testing::Values("vfat", "ext2"),
                         [](const auto& info) { return std::string(info.param); });

// ------------------------------------------------------------ launch.sh and the installer

struct FolderState {
    const char* name;
    bool first_install;
    std::string a;  // "": no folder; "program": the program, no mark; else the mark's text
    std::string b;
    std::string expected;  // "bin", "version-a", "version-b" or ""
};

void PrintTo(const FolderState& c, std::ostream* os) { *os << c.name; }

class StartedVersion : public ::testing::TestWithParam<FolderState> {};

// The installer never writes the version launch.sh starts, so both must pick
// the same one from whatever a cut left.
TEST_P(StartedVersion, LaunchScriptAndInstallerAgree) {
    const auto& c = GetParam();
    test::TempDir dir;
    const std::string app = dir / "app";
    test::UpdateDevice::make_handheld_app(app);
    if (c.first_install) test::write_script(app + "/bin/qz-nuvalto-native64", "echo bin\n");
    for (const auto& [name, state] : {std::pair{"version-a", c.a}, std::pair{"version-b", c.b}}) {
        if (state.empty()) continue;
        test::write_script(app + "/" + name + "/bin/qz-nuvalto-native64", std::string("echo ") + name + "\n");
        if (state == "mark only") fs::remove(app + "/" + name + "/bin/qz-nuvalto-native64");
        if (state != "program" && state != "mark only") test::write_file(app + "/" + name + "/installed", state);
        if (state == "mark only") test::write_file(app + "/" + name + "/installed", "5 1.0.1\n");
    }
    EXPECT_EQ(started_version(app), c.expected);
    EXPECT_EQ(started_program_says(app, dir.path()), c.expected.empty() ? "failed" : c.expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Update, StartedVersion,
    ::testing::Values(FolderState{"FirstInstallOnly", true, "", "", "bin"},
                      FolderState{"FirstInstallWinsOverVersions", true, "3 1.0.2\n", "4 1.0.3\n", "bin"},
                      FolderState{"HigherSequenceWins", false, "3 1.0.2\n", "4 1.0.3\n", "version-b"},
                      FolderState{"HigherSequenceWinsInA", false, "12 1.0.2\n", "9 1.0.3\n", "version-a"},
                      FolderState{"TieGoesToA", false, "4 x\n", "4 y\n", "version-a"},
                      FolderState{"UnmarkedIsPassedOver", false, "3 1.0.2\n", "program", "version-a"},
                      FolderState{"MarkWithoutProgram", false, "mark only", "2 1.0.2\n", "version-b"},
                      FolderState{"NoVersionsNoFirstInstall", false, "", "", ""},
                      FolderState{"EmptyMarkFile", false, "\n", "2 1.0\n", "version-b"},
                      FolderState{"MarkNotANumber", false, "x 1.0\n", "2\n", "version-b"},
                      FolderState{"MarkOfTenDigits", false, "1234567890 1.0\n", "2 1.0\n", "version-b"},
                      FolderState{"MarkOfNineDigits", false, "123456789 1.0\n", "2 1.0\n", "version-a"},
                      FolderState{"BlanksAroundTheSequence", false, " \t7\t1.0\n", "2 1.0\n", "version-a"},
                      FolderState{"SequenceGluedToText", false, "7x 1.0\n", "2 1.0\n", "version-b"},
                      FolderState{"NoLineFeed", false, "7", "2 1.0\n", "version-a"},
                      FolderState{"SequenceOnTheSecondLine", false, "\n9 1.0\n", "2 1.0\n", "version-b"},
                      FolderState{"NothingToStart", false, "program", "program", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
