// ctest-labels: threads host
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "common/channel.h"
#include "main/app_workers.h"
#include "support/files.h"
#include "support/signing_key.h"
#include "support/update_device.h"
#include "update/ota_client.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

// Upper bound on every wait in this file; a healthy run finishes far sooner, so a hang shows up as
// a failure instead of stalling the suite.
constexpr auto WAIT = 20s;

bool is_executable(const std::string& path) {
    struct stat st{};
    // Only the owner's execute bit is checked; a missing file counts as not executable.
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

// A reported state as text: "downloading" or the error.
std::string status_of(const std::optional<UpdateState>& s) {
    // Gives a readable token for every outcome, so a failing EXPECT_EQ shows what arrived instead
    // of crashing on an empty optional.
    if (!s) return "<nothing>";
    if (std::holds_alternative<UpdateDownloading>(*s)) return "downloading";
    if (const auto* f = std::get_if<UpdateFailed>(&*s)) return f->error;
    return "<another state>";
}

// Reports go to a channel, as the application's workers send them on.
UpdateReport reporter(const Sender<UpdateState>& tx) {
    // The sender is captured by copy, so the channel stays open at least as long as the worker
    // holds this callable.
    return [tx](UpdateState state) { tx.send(std::move(state)); };
}

// Starts from the shared test options and sets only the expected checksum, which the empty default
// leaves blank.
UpdateInstallOptions install_options(const std::string& url, const std::string& sha256 = {}) {
    UpdateInstallOptions options = test::install_options(url);
    options.sha256 = sha256;
    return options;
}

void wait_until_idle() {
    // Polls every 10 ms up to WAIT and returns quietly on timeout, so callers that need the slot
    // free must check update_install_running themselves.
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (update_install_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
}

class UpdateWorker : public ::testing::Test {
protected:
    // The install slot is process-wide, so a thread left over from an earlier test could still
    // hold it; each test waits for it to be free before starting.
    void SetUp() override {
        ASSERT_TRUE(dev_.ready());
        wait_until_idle();
        ASSERT_FALSE(update_install_running());
    }
    void TearDown() override { wait_until_idle(); }

    test::UpdateDevice dev_;
};

TEST_F(UpdateWorker, CheckThreadSendsOneUpdateChecked) {
    test::write_file(dev_.path("srv/ota/qz-nuvalto.json"),
                     R"({"version": "1.0.1", "name": "n", "changelog": "c", "download_url": "u"})");
    // A manifest newer than the 1.0.0 passed as current, so the check yields an OtaManifest rather
    // than another result.
    auto [tx, rx] = make_channel<UpdateCheckResult>();
    testing::internal::CaptureStderr();
    start_update_check({dev_.url("/ota/qz-nuvalto.json"), "1.0.0"},
                       [tx = tx](UpdateCheckResult result) { tx.send(std::move(result)); });
    tx.reset();  // the channel closes once the thread is done with its copy
    auto first = rx.recv_for(WAIT);
    auto second = rx.recv_for(WAIT);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first);
    const auto* manifest = std::get_if<OtaManifest>(&*first);
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ(manifest->version, "1.0.1");
    // After the one result the channel is closed, so a second receive finds nothing, which shows
    // exactly one message was sent.
    EXPECT_FALSE(second);
}

TEST_F(UpdateWorker, SuccessfulInstallEndsWithStatus42AfterTheChmods) {
    std::promise<int> exited;
    std::atomic<bool> launcher_executable{false};
    UpdateInstallOptions options = install_options(dev_.url("/packages/good.zip"), dev_.sha("good.zip"));
    // Replaces the real exit so the test process survives. It records whether launch.sh is already
    // executable at the moment of exit, which shows that the chmods come before the exit.
    options.exit_process = [&](int status) {
        launcher_executable = is_executable(dev_.app_dir() + "/launch.sh");
        exited.set_value(status);
    };
    auto [tx, rx] = make_channel<UpdateState>();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(start_update_install(options, reporter(tx)));
    auto done = exited.get_future();
    ASSERT_EQ(done.wait_for(WAIT), std::future_status::ready);
    wait_until_idle();
    testing::internal::GetCapturedStderr();

    // Only a downloading report is sent; the exit status alone signals success.
    EXPECT_EQ(done.get(), UPDATE_EXIT_STATUS);
    EXPECT_TRUE(launcher_executable);
    EXPECT_EQ(status_of(rx.try_recv()), "downloading");
    EXPECT_FALSE(rx.try_recv());  // success sends nothing more
}

TEST_F(UpdateWorker, FailedInstallSendsDownloadingThenFailedAndFreesTheSlot) {
    auto [tx, rx] = make_channel<UpdateState>();
    testing::internal::CaptureStderr();
    // The checksum of corrupt.zip is paired with good.zip, so the download succeeds but fails
    // verification.
    ASSERT_TRUE(
        start_update_install(install_options(dev_.url("/packages/good.zip"), dev_.sha("corrupt.zip")), reporter(tx)));
    auto first = rx.recv_for(WAIT);
    auto second = rx.recv_for(WAIT);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status_of(first), "downloading");
    EXPECT_EQ(status_of(second), UPDATE_ERR_CHECKSUM);
    // Free by the time the failure can be seen.
    EXPECT_FALSE(update_install_running());
}

TEST_F(UpdateWorker, SecondInstallIsRefusedWhileOneRuns) {
    std::promise<int> exited;
    // The delayed package keeps the first install running long enough for the second call to find
    // the slot taken.
    UpdateInstallOptions slow = install_options(dev_.url("/packages/good.zip?delay=1.5"));
    slow.exit_process = [&](int status) { exited.set_value(status); };
    auto [tx, rx] = make_channel<UpdateState>();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(start_update_install(slow, reporter(tx)));
    EXPECT_TRUE(update_install_running());
    // A refused start returns false at once and never reports anything, so the panel keeps showing
    // the install that is still running.
    EXPECT_FALSE(start_update_install(install_options(dev_.url("/packages/corrupt.zip")), reporter(tx)));

    auto done = exited.get_future();
    ASSERT_EQ(done.wait_for(WAIT), std::future_status::ready);
    wait_until_idle();
    EXPECT_EQ(status_of(rx.try_recv()), "downloading");
    EXPECT_FALSE(rx.try_recv()) << "the refused install must send nothing";
    // The accepted install ran to its end and unpacked into version-a, untouched by the refused
    // call.
    EXPECT_TRUE(test::path_exists(dev_.app_dir() + "/version-a/share/readme.txt"));

    // Once the slot is free, a new install is accepted.
    EXPECT_TRUE(start_update_install(install_options(dev_.url("/packages/corrupt.zip")), reporter(tx)));
    EXPECT_EQ(status_of(rx.recv_for(WAIT)), "downloading");
    // Sent without a checksum, corrupt.zip passes to unpacking and fails there instead.
    EXPECT_EQ(status_of(rx.recv_for(WAIT)), UPDATE_ERR_EXTRACT);
    testing::internal::GetCapturedStderr();
}

// B on the update panel: the thread stops its download and reports the cancel.
TEST_F(UpdateWorker, CancelEndsTheRunningInstallWithItsText) {
    test::write_script(dev_.app_dir() + "/bin/qz-nuvalto-native64", "echo old\n");
    const auto before = test::tree_of(dev_.app_dir());
    auto [tx, rx] = make_channel<UpdateState>();
    testing::internal::CaptureStderr();
    // A cancel that arrives with nothing running must not be held over, or the install below would
    // stop at once.
    cancel_update_install();  // nothing runs: no effect on the next install
    ASSERT_TRUE(start_update_install(install_options(dev_.url("/packages/good.zip?delay=5")), reporter(tx)));
    EXPECT_EQ(status_of(rx.recv_for(WAIT)), "downloading");
    // Gives the download time to be under way, so the cancel interrupts a live transfer and not
    // the setup.
    std::this_thread::sleep_for(300ms);
    const auto asked = std::chrono::steady_clock::now();
    cancel_update_install();
    const auto second = rx.recv_for(WAIT);
    const auto took = std::chrono::steady_clock::now() - asked;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status_of(second), UPDATE_ERR_CANCELLED);
    // The cancel must take effect within 2 s, well inside the package's 5-second delay, so the
    // download is cut short rather than allowed to finish.
    EXPECT_LT(took, 2s);
    EXPECT_FALSE(update_install_running());
    // A cancelled install leaves the app folder exactly as it was and removes its temporary files.
    EXPECT_EQ(test::tree_of(dev_.app_dir()), before);
    EXPECT_TRUE(std::filesystem::is_empty(dev_.root() + "/tmp"));
}

// The desktop window offers updates but never installs one, even where a
// handheld app folder is at hand.
TEST_F(UpdateWorker, TheWindowNeverInstalls) {
    const auto before = test::tree_of(dev_.root());
    auto [tx, rx] = make_channel<WorkerMessage>();
    AppConfig config = build_app_config();
    // The window's configuration: the start is still accepted and reported as downloading, but the
    // worker then ends with the handheld-only error.
    config.installs_updates = false;
    AppWorkers workers(tx, config);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(workers.start_update_install(OtaManifest{"1.0.1", "n", "c", dev_.url("/packages/good.zip"), "", 0.1f}));
    const auto first = rx.recv_for(WAIT);
    const auto second = rx.recv_for(WAIT);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(status_of(std::get<UpdateStatus>(*first).state), "downloading");
    EXPECT_EQ(status_of(std::get<UpdateStatus>(*second).state), UPDATE_ERR_HANDHELD_ONLY);
    wait_until_idle();
    // The whole device tree is compared, so nothing may be written anywhere, not even in tmp.
    EXPECT_EQ(test::tree_of(dev_.root()), before);
}

TEST_F(UpdateWorker, RealExitEndsTheProcessWith42) {
    // Forked, so the child uses this server and leaves no process behind.
    GTEST_FLAG_SET(death_test_style, "fast");
    UpdateInstallOptions options = install_options(dev_.url("/packages/good.zip"));  // the default exit
    const auto install_here = [&] { run_update_install(options, [](UpdateState) {}); };
    // run_update_install runs in the calling thread, so the forked child really exits; its status
    // and the restart message on stderr are both checked.
    EXPECT_EXIT(install_here(),
        ::testing::ExitedWithCode(UPDATE_EXIT_STATUS), "Update successfully applied! Restarting QZ-Nuvalto");
}

}  // namespace
}  // namespace qz
