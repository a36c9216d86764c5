// ctest-labels: threads
// The status thread: one reading at once, then only the readings that
// differ, and a prompt stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "status/status_monitor.h"
#include "support/env_guard.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fixture points QZ_DEVICE_ROOT at a temporary root and records every reading the monitor
// publishes, in order.
class StatusMonitorTest : public ::testing::Test {
protected:
    StatusMonitorTest() { test::make_dirs(dir_ / "root"); }

    void put_capacity(const std::string& text) {
        test::write_file(dir_ / "root/sys/class/power_supply/axp2202-battery/capacity", text);
    }
    void start(std::chrono::milliseconds period) {
        // The clock is fixed at 08:15:00, so only the device files can change a reading. The
        // callback runs on the monitor's thread, hence the lock.
        monitor_ = std::make_unique<StatusMonitor>(
            fixed_local_clock({8, 15, 0}),
            [this](const StatusReading& r) {
                std::lock_guard lock(mutex_);
                published_.push_back(r);
            },
            period);
    }
    // Returns a copy taken under the lock, so callers can index it without racing the monitor
    // thread.
    std::vector<StatusReading> published() {
        std::lock_guard lock(mutex_);
        return published_;
    }
    // Waits until n readings were published, at most the timeout.
    bool wait_for_count(size_t n, std::chrono::milliseconds timeout) {
        // Polls every 5 ms until the count is reached, and fails once the deadline has passed.
        const auto deadline = Clock::now() + timeout;
        while (published().size() < n) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    test::TempDir dir_;
    test::EnvGuard root_{"QZ_DEVICE_ROOT", dir_ / "root"};
    std::mutex mutex_;
    std::vector<StatusReading> published_;
    // Members are destroyed in reverse order, so monitor_ stops its thread before mutex_ and
    // published_ are destroyed and before the environment variable is restored.
    std::unique_ptr<StatusMonitor> monitor_;
};

TEST_F(StatusMonitorTest, PublishesTheFirstReadingAtOnceThenOnlyChanges) {
    put_capacity("80\n");
    start(50ms);
    ASSERT_TRUE(wait_for_count(1, 5s));
    // The charger and Wi-Fi files are absent, so both read false.
    EXPECT_EQ(published()[0], (StatusReading{80, false, false, "08:15"}));
    EXPECT_EQ(monitor_->latest(), published()[0]);

    // At a 50 ms period this spans about eight polls, and none of them may publish.
    std::this_thread::sleep_for(400ms);  // about eight readings, all the same
    EXPECT_EQ(published().size(), 1u) << "an unchanged reading was published";

    put_capacity("79\n");
    ASSERT_TRUE(wait_for_count(2, 5s));
    EXPECT_EQ(published()[1].battery_percent, 79);
    EXPECT_EQ(monitor_->latest().battery_percent, 79);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(published().size(), 2u);
}

// The monitor is reset while it waits out its full period, and the destructor must still return in
// under a second.
TEST_F(StatusMonitorTest, StopsWithoutWaitingOutItsPeriod) {
    start(STATUS_POLL_PERIOD);
    ASSERT_TRUE(wait_for_count(1, 5s));
    const auto before = Clock::now();
    monitor_.reset();
    EXPECT_LT(Clock::now() - before, 1s);
}

}  // namespace
}  // namespace qz
