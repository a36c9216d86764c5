// ctest-labels: threads
// A controller that goes away must not keep the input thread spinning, and
// the nodes that remain must go on working.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "input/input_thread.h"
#include "support/evdev_fifo.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t KEY = 1;

// Voluntary context switches of one thread of this process: every poll that
// sleeps and every pause between rounds is one, so it counts wake-ups.
long voluntary_switches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

// Whether this process still holds a descriptor on path (an unlinked FIFO
// shows as "path (deleted)").
bool holds_descriptor_on(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind(path, 0) == 0) return true;
    }
    return false;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class InputHangupTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::tie(sender_, receiver_) = make_channel<Button>();
        for (int i = 0; i < 2; ++i) {
            paths_.push_back(dir_ / ("event" + std::to_string(i)));
            fifos_[i] = std::make_unique<test::EventFifo>(paths_[i]);
        }
    }

    // Runs the loop on a thread of its own whose id the test can watch; it
    // never returns while a node is open, so it is left detached.
    void start_loop() {
        auto started = std::make_shared<std::atomic<pid_t>>(0);
        std::thread([started, sender = std::move(sender_), paths = paths_]() mutable {
            started->store(static_cast<pid_t>(::syscall(SYS_gettid)));
            run_input_loop(std::move(sender), paths);
        }).detach();
        ASSERT_TRUE(eventually([&] { return started->load() != 0; }));
        tid_ = started->load();
        ASSERT_TRUE(eventually([&] { return holds_descriptor_on(paths_[0]) && holds_descriptor_on(paths_[1]); }));
        ASSERT_TRUE(test::wait_until_reading(*fifos_[0], receiver_)) << "the loop never read past its flush";
    }

    test::TempDir dir_;
    std::vector<std::string> paths_;
    std::unique_ptr<test::EventFifo> fifos_[2];
    Sender<Button> sender_;
    Receiver<Button> receiver_;
    pid_t tid_ = 0;
};

TEST_F(InputHangupTest, HungUpNodeIsDroppedAndTheThreadGoesBackToSleepingInPoll) {
    start_loop();
    fifos_[1].reset();  // its last writer closes: the node reports POLLHUP from now on

    std::this_thread::sleep_for(200ms);  // a few rounds to notice the hang-up
    // An idle round is one 50 ms poll plus the 5 ms pause: about 36 wake-ups a
    // second. A node that keeps reporting POLLHUP makes it about 200.
    const long before = voluntary_switches(tid_);
    std::this_thread::sleep_for(1s);
    const long wakeups = voluntary_switches(tid_) - before;
    ASSERT_GE(before, 0);
    std::cout << "wake-ups in one second after the hang-up: " << wakeups << "\n";
    EXPECT_LT(wakeups, 60) << "the input thread keeps waking with nothing to read";
    EXPECT_FALSE(holds_descriptor_on(paths_[1])) << "the hung-up node stays open";

    fifos_[0]->press(305);
    auto button = receiver_.recv_for(5s);
    ASSERT_TRUE(button.has_value()) << "the remaining node stopped working";
    EXPECT_EQ(*button, Button::A);
}

TEST_F(InputHangupTest, EventsWrittenBeforeTheHangupStillArrive) {
    start_loop();
    // Two presses queued, then the writer goes: the data is read before the
    // node is dropped.
    fifos_[1]->write_bytes(test::evdev_records({{KEY, 307, 1}, {KEY, 308, 1}}));
    fifos_[1].reset();
    std::vector<Button> got;
    while (got.size() < 2) {
        auto b = receiver_.recv_for(5s);
        if (!b) break;
        got.push_back(*b);
    }
    EXPECT_EQ(got, (std::vector<Button>{Button::Y, Button::X}));
    EXPECT_TRUE(eventually([&] { return !holds_descriptor_on(paths_[1]); }));
}

TEST_F(InputHangupTest, ThreadEndsAndClosesTheChannelWhenEveryNodeHungUp) {
    start_loop();
    fifos_[0].reset();
    fifos_[1].reset();
    EXPECT_TRUE(eventually([&] { return !holds_descriptor_on(paths_[0]) && !holds_descriptor_on(paths_[1]); }));
    // recv() returns nothing only once every sender is gone. The watcher may
    // outlive a failing test, so it owns what it touches.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    std::thread([closed, rx = receiver_]() {
        while (rx.recv()) {
        }
        closed->store(true);
    }).detach();
    EXPECT_TRUE(eventually([&] { return closed->load(); })) << "the channel stays open";
}

}  // namespace
}  // namespace qz
