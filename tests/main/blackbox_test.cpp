// ctest-labels: threads host
// Runs the real executable under a temporary device root: a regular file as
// "/dev/fb0" (it opens but cannot be mapped, so the program draws into memory
// while the input thread runs) and named pipes as the four evdev nodes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/evdev_fifo.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

// Runs the built program as a child process and judges it only by its exit status, its standard
// error and the files it leaves under a temporary root. The Program fixture lays out that root
// first: an empty file as the framebuffer and FIFOs as event nodes. It then starts the child with
// QZ_DEVICE_ROOT pointing at that root. Parameterised suites cover the display-reset flag, inputs
// that end the program, inputs it ignores, having no event nodes, running without an input thread,
// and a thread that cannot be created.
const std::string BANNER =
    "=================================================\n"
    " \xF0\x9F\x9A\x80 Starting QZ-NUVALTO for TrimUI (All Media)\n"
    " Version: 1.0.0\n"
    "=================================================\n";
const std::string EXIT_LINE = "Exiting QZ-Nuvalto...\n";
// Written first by --reset-disp, and expected even when no framebuffer exists.
const std::string RESTORE_LINE = "[Native] Restoring Allwinner display layer to opaque mode...\n";
// Logged when none of the event nodes could be opened.
const std::string NO_NODES = "[Input] Notice: No evdev event nodes opened.\n";

// Event type codes from the Linux evdev interface: 1 is EV_KEY and 3 is EV_ABS. In the records
// below, key code 304 is BTN_SOUTH, 305 is BTN_EAST and 1 is KEY_ESC. A key value of 1 is a press,
// 0 a release and 2 an auto-repeat.
constexpr uint16_t KEY = 1, ABS = 3;

// Long enough to tell "ignored" from "not yet handled" on a loaded machine:
// the program reads within a few milliseconds and handles within one frame.
constexpr auto SETTLE = 300ms;

// Each test gets a fresh dir_, whose root subdirectory becomes the device root, and at most one
// child.
class Program : public ::testing::Test {
protected:
    // Returned as a string so tests can append "/dev/..." to it and pass it as the value of
    // QZ_DEVICE_ROOT.
    std::string root() const { return dir_ / "root"; }
    // Creates root/dev/fb0 with no content. Tests that leave it out exercise start-up without a
    // framebuffer node, as NoFramebufferNode does.
    void add_framebuffer_file() { test::write_file(dir_ / "root/dev/fb0", ""); }
    // Fills fifos_, which the tests index 0 to 3. Without this call fifos_ stays empty and no
    // event node exists under the root.
    void add_event_fifos() { fifos_ = test::make_app_event_fifos(root()); }
    // Both directories are made here even when a test created nothing, so the child has a root and
    // a work directory. insert_or_assign lets QZ_DEVICE_ROOT override any value a caller put in
    // env.
    test::ChildOptions child_options(std::vector<std::string> args,
                                     std::map<std::string, std::optional<std::string>> env) {
        test::make_dirs(dir_ / "root");
        test::make_dirs(dir_ / "work");
        test::ChildOptions options = test::options_under_root(test::program_path(), dir_.path());
        options.args = std::move(args);
        env.insert_or_assign("QZ_DEVICE_ROOT", root());
        options.env = std::move(env);
        // Stays empty unless a test sets stack_limit_ before starting, as
        // ThreadThatCannotStartStopsTheProgram does.
        options.stack_limit = stack_limit_;
        return options;
    }
    void start(std::vector<std::string> args = {}, std::map<std::string, std::optional<std::string>> env = {}) {
        child_ = std::make_unique<test::Child>(child_options(std::move(args), std::move(env)));
    }
    // Starts with a stale B press waiting in every node and returns once the
    // program's initial flush took them all; from then on writes are read by
    // the polling loop.
    void start_and_pass_flush(std::vector<std::string> args = {}) {
        // Needs add_event_fifos first, because the stale presses are written into fifos_.
        ASSERT_TRUE(test::start_past_flush(child_, child_options(std::move(args), {}), fifos_));
    }
    // Requires a started child_. The status must be 0 and stderr must begin with BANNER; rfind at
    // position 0 only matches a prefix. EXIT_LINE must appear exactly once and be the last text
    // written, so nothing is logged after shutdown.
    void expect_clean_exit() {
        std::optional<int> status = child_->wait_exit();
        ASSERT_EQ(status, 0) << child_->stderr_text();
        const std::string err = child_->stderr_text();
        EXPECT_EQ(err.rfind(BANNER, 0), 0u) << err;
        EXPECT_EQ(test::count_of(err, EXIT_LINE), 1u) << err;
        EXPECT_TRUE(err.ends_with(EXIT_LINE)) << err;
    }

    test::TempDir dir_;
    // Empty until add_event_fifos runs; after that, indices 0 to 3 are the four event nodes.
    test::AppEventFifos fifos_;
    std::optional<unsigned long long> stack_limit_;
    // Null until start or start_and_pass_flush.
    std::unique_ptr<test::Child> child_;
};

// One run with --reset-disp somewhere in the arguments. expected_stderr is compared whole, so any
// banner or extra line fails the case.
struct ResetCase {
    const char* name;
    std::vector<std::string> args;
    bool framebuffer;
    bool disp_file;
    std::string expected_stderr;
};
// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class ResetDisplay : public Program, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetDisplay, RestoresAndExitsWithoutBanner) {
    const ResetCase& c = GetParam();
    if (c.framebuffer) add_framebuffer_file();
    // An empty regular file as /dev/disp opens, but the driver request on it fails, which produces
    // the DriverRequestFails message.
    if (c.disp_file) test::write_file(dir_ / "root/dev/disp", "");
    start(c.args);
    ASSERT_EQ(child_->wait_exit(), 0) << child_->stderr_text();
    EXPECT_EQ(child_->stderr_text(), c.expected_stderr);
    // The cache directory is made by normal start-up (see LongerArgumentStartsNormallyAndBEnds),
    // so its absence shows that the reset flag returned before start-up ran.
    EXPECT_FALSE(test::path_exists(dir_ / "root/tmp/qz_nuvalto_cache")) << "start-up ran";
}

// AnyPosition shows the flag is found among other arguments. The framebuffer cases show /dev/disp
// is only tried when root/dev/fb0 exists; without it, only RESTORE_LINE is written.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResetDisplay,
    ::testing::Values(
        ResetCase{"NoFramebufferDoesNothingMore", {"--reset-disp"}, false, false, RESTORE_LINE},
        ResetCase{"AnyPosition", {"one", "--reset-disp", "two"}, false, false, RESTORE_LINE},
        ResetCase{"NoDisplayDriver", {"--reset-disp"}, true, false,
                  RESTORE_LINE +
                      "[Player] Cannot open /dev/disp (No such file or directory). Skipping display layer "
                      "transparency.\n"},
        ResetCase{"DriverRequestFails", {"--reset-disp"}, true, true,
                  RESTORE_LINE + "[Player] /dev/disp DISP_LAYER_GET_CONFIG failed.\n"}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.name); });

TEST_F(Program, LongerArgumentStartsNormallyAndBEnds) {
    add_framebuffer_file();
    add_event_fifos();
    // Only the exact argument --reset-disp triggers the reset; a longer argument is not matched by
    // its prefix. So start-up runs and no "[Native]" line is written.
    start_and_pass_flush({"--reset-disp-now"});
    EXPECT_EQ(child_->stderr_text().find("[Native]"), std::string::npos);
    fifos_[0]->write_event(KEY, 304, 1);
    expect_clean_exit();
    EXPECT_TRUE(test::is_directory(dir_ / "root/tmp/qz_nuvalto_cache"));
}

TEST_F(Program, ControllerConnectedAfterStartIsRead) {
    add_framebuffer_file();
    add_event_fifos();
    start_and_pass_flush();
    // Created after the initial flush, at a node number beyond the four made by add_event_fifos,
    // so only the program's later check for new nodes can find it.
    test::EventFifo pad(root() + "/dev/input/event5");
    ASSERT_TRUE(child_->wait_for_stderr("[Input] Notice: Event node " + root() + "/dev/input/event5 appeared; now read.\n"))
        << child_->stderr_text();
    pad.write_event(KEY, 304, 1);
    expect_clean_exit();
    // The root holds no console device, so no message about a tty may appear.
    EXPECT_EQ(child_->stderr_text().find("tty"), std::string::npos) << "without a console device nothing is said";
}

struct ExitCase {
    const char* name;
    int node;
    std::vector<uint8_t> bytes;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// Pads a record with extra 0x11 bytes. For example, one 24-byte record plus 6 bytes gives the
// 30-byte read of ThirtyByteRead.
std::vector<uint8_t> with_tail(std::vector<uint8_t> bytes, size_t extra) {
    bytes.insert(bytes.end(), extra, 0x11);
    return bytes;
}

class ExitInput : public Program, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitInput, EndsTheProgramWithStatusZero) {
    add_framebuffer_file();
    add_event_fifos();
    start_and_pass_flush();
    // The node field picks which of the four FIFOs receives the bytes, written with a single call.
    fifos_[GetParam().node]->write_bytes(GetParam().bytes);
    expect_clean_exit();
}

// Each case ends the run: a BTN_SOUTH press, KEY_ESC on the last of the four nodes, and
// auto-repeat value 2. ThirtyByteRead has a record followed by 6 stray bytes. The last case has
// four records (96 bytes), with BTN_SOUTH after a stick move, a BTN_EAST press and a sync record.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitInput,
    ::testing::Values(ExitCase{"SouthPress", 0, test::evdev_records({{KEY, 304, 1}})},
                      ExitCase{"EscapeOnLastNode", 3, test::evdev_records({{KEY, 1, 1}})},
                      ExitCase{"AutoRepeatCounts", 1, test::evdev_records({{KEY, 304, 2}})},
                      ExitCase{"ThirtyByteRead", 2, with_tail(test::evdev_records({{KEY, 304, 1}}), 6)},
                      ExitCase{"AfterOtherEventsInOneRead", 0,
                               test::evdev_records({{ABS, 0, -32767}, {KEY, 305, 1}, {0, 0, 0}, {KEY, 304, 1}})}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

struct IgnoredCase {
    const char* name;
    std::vector<uint8_t> bytes;
};
void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class IgnoredInput : public Program, public ::testing::WithParamInterface<IgnoredCase> {};

// Writes to node 1 and waits until the program has read every byte, then waits SETTLE more so a
// late reaction would show. Only then does a BTN_SOUTH press on node 0 end the run cleanly.
TEST_P(IgnoredInput, KeepsRunningUntilB) {
    add_framebuffer_file();
    add_event_fifos();
    start_and_pass_flush();
    fifos_[1]->write_bytes(GetParam().bytes);
    ASSERT_TRUE(fifos_[1]->wait_drained());
    std::this_thread::sleep_for(SETTLE);
    ASSERT_TRUE(child_->running()) << child_->stderr_text();
    fifos_[0]->write_event(KEY, 304, 1);
    expect_clean_exit();
}

// None of these ends the program: axes 0 and 1 at exactly plus and minus 16000, a BTN_SOUTH
// release, a BTN_EAST press, or a record cut short.
INSTANTIATE_TEST_SUITE_P(
    Cases, IgnoredInput,
    ::testing::Values(IgnoredCase{"StickAtThresholds", test::evdev_records({{ABS, 0, 16000}, {ABS, 0, -16000},
                                                                            {ABS, 1, 16000}, {ABS, 1, -16000}})},
                      IgnoredCase{"ReleaseOfB", test::evdev_records({{KEY, 304, 0}})},
                      IgnoredCase{"EastIsA", test::evdev_records({{KEY, 305, 1}})},
                      IgnoredCase{"ShortRead", [] {
                                      auto b = test::evdev_records({{KEY, 304, 1}});
                                      // Cuts the 24-byte record to 23 bytes, one short of a whole
                                      // record, so it is not taken as a press.
                                      b.resize(23);
                                      return b;
                                  }()}),
    [](const ::testing::TestParamInfo<IgnoredCase>& info) { return std::string(info.param.name); });

// Runs with a framebuffer but no FIFOs. After SETTLE the program must still be running, and the
// notice must have been logged only once.
TEST_F(Program, WithoutEventNodesTheNoticeIsLoggedOnce) {
    add_framebuffer_file();
    start();
    ASSERT_TRUE(child_->wait_for_stderr(NO_NODES)) << child_->stderr_text();
    std::this_thread::sleep_for(SETTLE);
    EXPECT_TRUE(child_->running()) << child_->stderr_text();
    EXPECT_EQ(test::count_of(child_->stderr_text(), NO_NODES), 1u) << child_->stderr_text();
}

struct NoInputCase {
    const char* name;
    // Value given to TRIMUI_SIMULATOR.
    std::optional<std::string> simulator;
    bool framebuffer;
    // Part of the start-up line the test waits for before checking anything else.
    const char* framebuffer_notice;
};
void PrintTo(const NoInputCase& c, std::ostream* os) { *os << c.name; }

class NoInputThread : public Program, public ::testing::WithParamInterface<NoInputCase> {};

TEST_P(NoInputThread, NodesAreNeverReadButTheLoopRuns) {
    const NoInputCase& c = GetParam();
    if (c.framebuffer) add_framebuffer_file();
    add_event_fifos();
    // Written before the child starts, so a reader opening the node would take these 24 bytes;
    // pending() still at 24 shows nothing read it.
    fifos_[0]->write_event(KEY, 304, 1);
    start({}, {{"TRIMUI_SIMULATOR", c.simulator}});
    ASSERT_TRUE(child_->wait_for_stderr(c.framebuffer_notice)) << child_->stderr_text();
    std::this_thread::sleep_for(SETTLE);
    EXPECT_TRUE(child_->running()) << child_->stderr_text();
    EXPECT_EQ(fifos_[0]->pending(), 24) << "someone read the node";
    EXPECT_EQ(child_->stderr_text().find("[Input]"), std::string::npos) << child_->stderr_text();
    EXPECT_EQ(child_->stderr_text().rfind(BANNER, 0), 0u) << child_->stderr_text();
}

// "TRUE" forces simulator mode even though a framebuffer file exists. The second case has no
// framebuffer file at all. In both cases the banner still comes first and no "[Input]" line
// appears.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoInputThread,
    ::testing::Values(NoInputCase{"ForcedSimulator", "TRUE", true, "(Forced simulator mode). Initializing"},
                      NoInputCase{"NoFramebufferNode", "yes", false, "(No such file or directory). Initializing"}),
    [](const ::testing::TestParamInfo<NoInputCase>& info) { return std::string(info.param.name); });

// A default thread stack larger than memory makes thread creation fail.
TEST_F(Program, ThreadThatCannotStartStopsTheProgram) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "sanitizer runtimes do not start under this stack limit";
#endif
    add_framebuffer_file();
    add_event_fifos();
    // 1ULL << 42 bytes is 4 TiB, the stack limit the child gets.
    stack_limit_ = 1ULL << 42;
    start();
    std::optional<int> status = child_->wait_exit();
    ASSERT_TRUE(status.has_value()) << "did not exit\n" << child_->stderr_text();
    // A thread that fails to start is not a clean exit: the status is nonzero and EXIT_LINE never
    // appears.
    EXPECT_NE(*status, 0);
    const std::string err = child_->stderr_text();
    EXPECT_NE(err.find("failed to spawn thread\n"), std::string::npos) << err;
    EXPECT_EQ(err.find(EXIT_LINE), std::string::npos) << err;
}

}  // namespace
}  // namespace qz
