// ctest-labels: threads
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "graphics/framebuffer.h"
#include "main/device_detect.h"
#include "main/paths.h"
#include "main/startup.h"
#include "support/env_guard.h"
#include "support/files.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

// One profile decision: the model file's text if it was read, the device variable's value if set,
// and the profile expected.
struct ProfileCase {
    const char* name;
    std::optional<std::string> model_file;
    std::optional<std::string> trimui_device;
    DeviceProfile expected;
};
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileSources : public ::testing::TestWithParam<ProfileCase> {};

// An unset variable is passed as a null pointer, the same as getenv gives for a missing name.
TEST_P(ProfileSources, ModelFileWinsOverTheVariable) {
    const ProfileCase& c = GetParam();
    EXPECT_EQ(profile_from_sources(c.model_file, c.trimui_device ? c.trimui_device->c_str() : nullptr), c.expected);
}

const auto BRICK = DeviceProfile::Brick;
const auto STANDARD = DeviceProfile::Standard;

// A model file that was read decides alone, even when it is empty or names another model. Its text
// is trimmed, non-ASCII spaces included, and matches when it contains brick in any letter case,
// with Unicode case folding. Only a file that is not valid UTF-8 falls back to the variable. The
// variable matches when it contains brick in any case without trimming, and is ignored when it is
// not valid UTF-8. Letters split by a space never match.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileSources,
    ::testing::Values(ProfileCase{"FileWithWhiteSpace", " \t TrimUI Brick \r\n", std::nullopt, BRICK},
                      ProfileCase{"FileOtherModelBeatsVariable", "TrimUI Smart Pro\n", "brick", STANDARD},
                      ProfileCase{"EmptyFileStillCounts", "", "brick", STANDARD},
                      ProfileCase{"UnicodeSpaceTrimmed",
                                  "\xE3\x80\x80"
                                  "BRICK\xC2\xA0",
                                  std::nullopt, BRICK},
                      ProfileCase{"KelvinSignLowersToK", "BRIC\xE2\x84\xAA", std::nullopt, BRICK},
                      ProfileCase{"NoFileVariableUpperCase", std::nullopt, "BRICK", BRICK},
                      ProfileCase{"NoFileVariableUntrimmedStillContains", std::nullopt, "  Trimui-Brick  ", BRICK},
                      ProfileCase{"NoFileNoVariable", std::nullopt, std::nullopt, STANDARD},
                      ProfileCase{"NoFileOtherVariable", std::nullopt, "smartpro", STANDARD},
                      ProfileCase{"InvalidFileFallsBackToVariable", "\xFF brick", "Brick", BRICK},
                      ProfileCase{"InvalidFileOtherVariable", "\xFF brick", "smartpro", STANDARD},
                      ProfileCase{"InvalidVariableIgnored", std::nullopt,
                                  "\xFF"
                                  "brick",
                                  STANDARD},
                      ProfileCase{"SplitWordDoesNotCount", "bri ck", std::nullopt, STANDARD}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

// The same decisions through the real file under a device root.
class DeviceRoot : public ::testing::Test {
protected:
    // root_ is declared before env_, so the temporary directory exists before its path goes into
    // QZ_DEVICE_ROOT. Members are destroyed in reverse order, so the variables are restored before
    // the directory is removed.
    test::TempDir root_;
    test::EnvGuard env_{"QZ_DEVICE_ROOT", root_.path()};
    // The host's own settings must not decide these tests.
    test::EnvGuard device_{"TRIMUI_DEVICE", std::nullopt};
    test::EnvGuard simulator_{"TRIMUI_SIMULATOR", std::nullopt};
};

// The file under the root overrides a variable that says otherwise, and each call reads it again,
// so rewriting the file changes the answer.
TEST_F(DeviceRoot, ProfileReadsTheModelFileUnderTheRoot) {
    test::EnvGuard device("TRIMUI_DEVICE", "smartpro");
    test::write_file(root_ / "etc/trimui_device.txt", "\n  TrimUI Brick\n");
    EXPECT_EQ(detect_device_profile(), DeviceProfile::Brick);
    test::write_file(root_ / "etc/trimui_device.txt", "TrimUI Smart Pro");
    EXPECT_EQ(detect_device_profile(), DeviceProfile::Standard);
}

// A missing file gives nullopt from read_model_file, and the variable BRICK then decides.
TEST_F(DeviceRoot, UnreadableModelFileFallsBackToTheVariable) {
    test::EnvGuard device("TRIMUI_DEVICE", "BRICK");
    EXPECT_EQ(read_model_file(), std::nullopt);
    EXPECT_EQ(detect_device_profile(), DeviceProfile::Brick);
    // A directory where the file should be opens but cannot be read.
    test::make_dirs(root_ / "etc/trimui_device.txt");
    EXPECT_EQ(read_model_file(), std::nullopt);
    EXPECT_EQ(detect_device_profile(), DeviceProfile::Brick);
}

struct SimulatorCase {
    std::optional<std::string> value;
    bool forced;
};
void PrintTo(const SimulatorCase& c, std::ostream* os) {
    if (!c.value) {
        *os << "unset";
    } else {
        // Bytes outside ASCII as hex, so test names stay valid text.
        *os << '"';
        for (unsigned char ch : *c.value) {
            // Printable ASCII is written as is; std::dec restores decimal output after each hex
            // byte.
            if (ch < 0x80) {
                *os << ch;
            } else {
                *os << "\\x" << std::hex << int(ch) << std::dec;
            }
        }
        *os << '"';
    }
    *os << (c.forced ? " forces" : " does not force");
}

class SimulatorSwitch : public ::testing::TestWithParam<SimulatorCase> {};

// Only 1, or true in any letter case, forces the simulator. Nothing is trimmed, so " 1" and "true
// " do not force it, and neither do yes, 01, an empty value or an unset variable.
TEST_P(SimulatorSwitch, OnlyOneOrTrueForce) {
    test::EnvGuard env("TRIMUI_SIMULATOR", GetParam().value);
    EXPECT_EQ(simulator_forced(), GetParam().forced) << GetParam().value.value_or("(unset)");
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulatorSwitch,
                         ::testing::Values(SimulatorCase{"TRUE", true}, SimulatorCase{"true", true},
                                           SimulatorCase{"tRuE", true}, SimulatorCase{"1", true},
                                           SimulatorCase{"yes", false}, SimulatorCase{"0", false},
                                           SimulatorCase{"", false}, SimulatorCase{" 1", false},
                                           SimulatorCase{"true ", false}, SimulatorCase{"01", false},
                                           SimulatorCase{"tru\xFF", false}, SimulatorCase{std::nullopt, false}));

// With no app directory under the root, data files go to the working directory while thumbnails go
// under the root's tmp.
TEST_F(DeviceRoot, WithoutAppDirFilesLiveInTheWorkingDirectoryAndTmp) {
    EXPECT_FALSE(app_dir_exists());
    EXPECT_EQ(data_dir(), ".");
    EXPECT_EQ(history_path(), "./history.json");
    EXPECT_EQ(catalog_cache_path(), "./catalog_cache.json");
    EXPECT_EQ(thumbnail_dir(), root_ / "tmp/qz_nuvalto_cache");
}

// Once the app directory exists, the data files and the thumbnail cache subdirectory all go inside
// it.
TEST_F(DeviceRoot, WithAppDirEverythingLivesThere) {
    test::make_dirs(root_ / "mnt/SDCARD/Apps/qz-nuvalto");
    const std::string app = root_ / "mnt/SDCARD/Apps/qz-nuvalto";
    EXPECT_TRUE(app_dir_exists());
    EXPECT_EQ(data_dir(), app);
    EXPECT_EQ(history_path(), app + "/history.json");
    EXPECT_EQ(catalog_cache_path(), app + "/catalog_cache.json");
    EXPECT_EQ(thumbnail_dir(), app + "/cache");
}

// The path is worked out on every call, so creating the directory between two calls moves it.
TEST_F(DeviceRoot, CatalogCachePathFollowsTheAppDirectoryAppearing) {
    EXPECT_EQ(catalog_cache_path(), "./catalog_cache.json");
    test::make_dirs(root_ / "mnt/SDCARD/Apps/qz-nuvalto");
    EXPECT_EQ(catalog_cache_path(), root_ / "mnt/SDCARD/Apps/qz-nuvalto/catalog_cache.json");
}

TEST(CreateDirAll, MakesEveryMissingLevelWithFullPermissions) {
    test::TempDir dir;
    // The umask is cleared so the created modes show exactly what create_dir_all asks for. It is
    // restored before any assertion can end the test early.
    const mode_t old_mask = ::umask(0);
    const bool made = create_dir_all(dir / "a/b/c");
    ::umask(old_mask);
    ASSERT_TRUE(made);
    for (const char* level : {"a", "a/b", "a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / level).c_str(), &st), 0) << level;
        // Only the permission bits are compared; 0777 on every level means no level was created
        // with narrower rights.
        EXPECT_EQ(st.st_mode & 07777, 0777u) << level;
    }
    EXPECT_TRUE(create_dir_all(dir / "a/b/c")) << "an existing directory is fine";
}

// A regular file where a directory belongs makes the call fail both for a path below it and for
// the path itself.
TEST(CreateDirAll, FailsWhenAFileIsInTheWay) {
    test::TempDir dir;
    test::write_file(dir / "a", "x");
    EXPECT_FALSE(create_dir_all(dir / "a/b"));
    EXPECT_FALSE(create_dir_all(dir / "a"));
}

struct ArgsCase {
    std::vector<std::string> args;
    bool reset;
};
void PrintTo(const ArgsCase& c, std::ostream* os) {
    *os << "argv";
    for (const auto& a : c.args)
        *os << " " << a;
    *os << (c.reset ? " resets" : " starts");
}

class ResetArgument : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ResetArgument, OnlyAnExactArgumentAfterTheProgramName) {
    EXPECT_EQ(wants_display_reset(GetParam().args), GetParam().reset);
}

// argv[0] is never checked, so a lone --reset-disp counts as the program name. Any later argument
// must equal --reset-disp exactly, in that letter case and with nothing appended; an empty argv
// resets nothing.
INSTANTIATE_TEST_SUITE_P(Cases, ResetArgument,
                         ::testing::Values(ArgsCase{{"qz-nuvalto", "--reset-disp"}, true},
                                           ArgsCase{{"qz-nuvalto", "-v", "--reset-disp", "x"}, true},
                                           ArgsCase{{"qz-nuvalto", "--reset-disp-now"}, false},
                                           ArgsCase{{"qz-nuvalto", "--RESET-DISP"}, false},
                                           ArgsCase{{"qz-nuvalto", "reset-disp"}, false},
                                           ArgsCase{{"qz-nuvalto", "--reset-disp="}, false},
                                           ArgsCase{{"--reset-disp"}, false}, ArgsCase{{"qz-nuvalto"}, false},
                                           ArgsCase{{}, false}));

// The desktop window is asked for by an exact argument or QZ_WINDOW=1.
struct WindowCase {
    std::vector<std::string> args;
    std::optional<std::string> env;
    bool window;
};
void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << "argv";
    for (const auto& a : c.args) *os << " " << a;
    *os << " QZ_WINDOW=" << c.env.value_or("(unset)") << (c.window ? " window" : " no window");
}

class WindowRequest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowRequest, ExactArgumentOrVariableOne) {
    test::EnvGuard env("QZ_WINDOW", GetParam().env);
    EXPECT_EQ(wants_window(GetParam().args), GetParam().window);
}

// QZ_WINDOW counts only when it is exactly 1. An exact --window after the program name wins even
// when the variable is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowRequest,
    ::testing::Values(WindowCase{{"qz-nuvalto", "--window"}, std::nullopt, true},
                      WindowCase{{"qz-nuvalto", "x", "--window"}, std::nullopt, true},
                      WindowCase{{"qz-nuvalto"}, "1", true}, WindowCase{{"qz-nuvalto", "--window"}, "0", true},
                      WindowCase{{"qz-nuvalto", "--windows"}, std::nullopt, false},
                      WindowCase{{"qz-nuvalto", "--WINDOW"}, std::nullopt, false},
                      WindowCase{{"--window"}, std::nullopt, false}, WindowCase{{"qz-nuvalto"}, "true", false},
                      WindowCase{{"qz-nuvalto"}, "", false}, WindowCase{{"qz-nuvalto"}, std::nullopt, false}));

struct InputCase {
    bool simulator;
    bool framebuffer_node;
    bool start;
};
void PrintTo(const InputCase& c, std::ostream* os) {
    *os << (c.simulator ? "simulator" : "device") << (c.framebuffer_node ? " with fb0" : " without fb0");
}

// Reuses DeviceRoot, so dev/fb0 is created under the temporary root and the host's simulator and
// device variables start cleared.
class InputDecision : public DeviceRoot, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputDecision, NeedsTheNodeAndNoForcedSimulator) {
    if (GetParam().framebuffer_node) test::write_file(root_ / "dev/fb0", "");
    EXPECT_EQ(should_start_input(GetParam().simulator), GetParam().start);
}

// Input starts only when dev/fb0 exists and the simulator is not forced; the other three
// combinations never start it.
INSTANTIATE_TEST_SUITE_P(Cases, InputDecision,
                         ::testing::Values(InputCase{false, true, true}, InputCase{true, true, false},
                                           InputCase{false, false, false}, InputCase{true, false, false}));

// Only config is filled in; every other option keeps its default.
StartupOptions build_options() {
    StartupOptions options;
    options.config = build_app_config();
    return options;
}

// Without a framebuffer node no thread starts, so this runs in-process.
TEST_F(DeviceRoot, StartUpWithoutFramebufferUsesTheProfileSizeAndHasNoInput) {
    // A model file naming Brick selects the 1024 by 768 size, and the app directory makes start_up
    // put the cache and history there.
    test::write_file(root_ / "etc/trimui_device.txt", "TrimUI Brick");
    test::make_dirs(root_ / "mnt/SDCARD/Apps/qz-nuvalto");
    test::StderrCapture capture;
    std::unique_ptr<StartupContext> ctx = start_up(build_options());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->profile, DeviceProfile::Brick);
    EXPECT_EQ(ctx->framebuffer.width(), 1024u);
    EXPECT_EQ(ctx->framebuffer.height(), 768u);
    // There is no dev/fb0 under the root, so the framebuffer stays in memory only.
    EXPECT_FALSE(ctx->framebuffer.has_device());
    // The sending end is gone, so the channel reports closed at once.
    const auto start = std::chrono::steady_clock::now();
    // recv_for must return nullopt long before its 5-second wait ends, which shows the channel is
    // closed and not merely empty.
    EXPECT_EQ(ctx->input.recv_for(5s), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(test::is_directory(root_ / "mnt/SDCARD/Apps/qz-nuvalto/cache"));
    EXPECT_EQ(ctx->paths.history, root_ / "mnt/SDCARD/Apps/qz-nuvalto/history.json");
    EXPECT_EQ(capture.text().find("[Input]"), std::string::npos);
}

// The cache is read beside the first start-up steps; its shelves are there
// when start-up returns.
TEST_F(DeviceRoot, StartUpShowsTheCachedShelves) {
    test::make_dirs(root_ / "mnt/SDCARD/Apps/qz-nuvalto");
    // One year is a JSON number and another a string, and both entries must still load.
    test::write_file(root_ / "mnt/SDCARD/Apps/qz-nuvalto/catalog_cache.json",
                     R"({"phim-bo":[{"id":"b1","title":"Hai","slug":"hai"}],"phim-le":[{"id":"l1","title":"Mot",)"
                     R"("slug":"mot","year":2024},{"id":"l2","title":"Ba","slug":"ba","year":"2025"}]})");
    test::StderrCapture capture;
    std::unique_ptr<StartupContext> ctx = start_up(build_options());
    ASSERT_NE(ctx, nullptr);
    const CatalogMap& cache = ctx->state.home.catalog_cache;
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.at("phim-le").size(), 2u);
    const Shelf& first = ctx->state.home.shelves.at(0);
    // phim-bo comes first in the file, yet phim-le is row 0, so row order does not follow the
    // file's key order.
    EXPECT_EQ(first.shelf_key, "phim-le");
    ASSERT_EQ(first.entries.size(), 2u);
    EXPECT_EQ(std::get<MediaItem>(first.entries[0]).id, "l1");  // in the cached order
    EXPECT_FALSE(first.loading);
}

// No model file and no app directory: Standard profile at 1280 pixels wide, thumbnails under the
// root's tmp, and the catalog cache in the working directory.
TEST_F(DeviceRoot, StartUpCreatesTheFallbackThumbnailDirectory) {
    test::StderrCapture capture;
    std::unique_ptr<StartupContext> ctx = start_up(build_options());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->profile, DeviceProfile::Standard);
    EXPECT_EQ(ctx->framebuffer.width(), 1280u);
    EXPECT_TRUE(test::is_directory(root_ / "tmp/qz_nuvalto_cache"));
    EXPECT_EQ(ctx->paths.catalog_cache, "./catalog_cache.json");
}

}  // namespace
}  // namespace qz
