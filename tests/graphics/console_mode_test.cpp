// The console is switched to graphics mode while the program draws and back
// to text mode on every way out: given back, a fatal signal, the exit after
// an update, and --reset-disp's repair.
#include "graphics/console_mode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>

#include "support/files.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

// Appends 'G' or 'T' to a file for every mode request, with plain write(2),
// so the record survives a process that dies in a signal handler.
class RecordingConsole final : public ConsoleDevice {
public:
    RecordingConsole(const std::string& record, bool exists, bool refuses) : exists_(exists), refuses_(refuses) {
        fd_ = ::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    ~RecordingConsole() override { ::close(fd_); }
    bool open() override { return exists_; }
    bool set_mode(int mode) override {
        const char c = mode == CONSOLE_GRAPHICS ? 'G' : mode == CONSOLE_TEXT ? 'T' : '?';
        (void)!::write(fd_, &c, 1);
        if (refuses_) errno = ENOTTY;
        return !refuses_;
    }
    std::string name() const override { return "/dev/tty0"; }

private:
    int fd_ = -1;
    bool exists_, refuses_;
};

class ConsoleModeTest : public ::testing::Test {
protected:
    void TearDown() override { give_back_console(); }

    std::unique_ptr<ConsoleDevice> console(bool exists = true, bool refuses = false) {
        return std::make_unique<RecordingConsole>(record_, exists, refuses);
    }
    std::string requests() const { return test::path_exists(record_) ? test::read_file(record_) : ""; }

    test::TempDir dir_;
    const std::string record_ = dir_ / "modes";
};

TEST_F(ConsoleModeTest, HeldInGraphicsAndGivenBackInTextOnce) {
    const std::string log = test::stderr_of([&] { EXPECT_TRUE(take_console(console())); });
    EXPECT_EQ(log, "");
    EXPECT_TRUE(console_held());
    EXPECT_EQ(requests(), "G");
    give_back_console();
    give_back_console();
    EXPECT_FALSE(console_held());
    EXPECT_EQ(requests(), "GT");
}

TEST_F(ConsoleModeTest, NoConsoleDeviceMeansNothingAtAll) {
    const std::string log = test::stderr_of([&] { EXPECT_FALSE(take_console(console(false))); });
    EXPECT_EQ(log, "");
    EXPECT_FALSE(console_held());
    give_back_console();
    EXPECT_EQ(requests(), "");
}

TEST_F(ConsoleModeTest, RefusingDeviceGetsOneNoticeAndIsNotHeld) {
    const std::string log = test::stderr_of([&] { EXPECT_FALSE(take_console(console(true, true))); });
    EXPECT_EQ(log,
              "[Framebuffer] Notice: /dev/tty0 refused graphics mode (Inappropriate ioctl for device); console text "
              "may show over the screen.\n");
    EXPECT_FALSE(console_held());
    give_back_console();
    EXPECT_EQ(requests(), "G") << "no text-mode request for a console that was never switched";
}

TEST_F(ConsoleModeTest, ResetAsksForTextModeHeldOrNot) {
    RecordingConsole present(record_, true, false);
    reset_console_mode(present);
    EXPECT_EQ(requests(), "T");
    RecordingConsole absent(record_, false, false);
    reset_console_mode(absent);
    EXPECT_EQ(requests(), "T");
}

// ---- ways out that run no destructor ----------------------------------------

// The statements run in a forked child, which also works under qemu-user.
class ConsoleDeathTest : public ConsoleModeTest {};

class FatalSignal : public ConsoleDeathTest, public ::testing::WithParamInterface<int> {};

TEST_P(FatalSignal, GivesTheConsoleBackAndStillEndsTheProcess) {
    const int sig = GetParam();
    EXPECT_EXIT(
        {
            take_console(console());
            ::raise(sig);
            std::_Exit(0);  // not reached
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(requests(), "GT");
}

// SIGSEGV, SIGBUS and SIGFPE are taken by the sanitizers' own handlers in
// those builds, and a handled signal keeps its handler; these never are.
INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, ::testing::Values(SIGTERM, SIGABRT, SIGHUP, SIGINT, SIGPIPE),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(ConsoleDeathTest, SignalTheProgramIgnoresStaysIgnored) {
    EXPECT_EXIT(
        {
            ::signal(SIGUSR1, SIG_IGN);
            take_console(console());
            ::raise(SIGUSR1);
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(requests(), "G");
}

TEST_F(ConsoleDeathTest, SignalAfterTheConsoleWasGivenBackRequestsNothingMore) {
    EXPECT_EXIT(
        {
            take_console(console());
            give_back_console();
            ::raise(SIGTERM);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(requests(), "GT");
}

TEST_F(ConsoleDeathTest, UpdateExitGivesTheConsoleBack) {
    EXPECT_EXIT(
        {
            take_console(console());
            exit_giving_back_console(42);
        },
        ::testing::ExitedWithCode(42), "");
    EXPECT_EQ(requests(), "GT");
}

}  // namespace
}  // namespace qz
