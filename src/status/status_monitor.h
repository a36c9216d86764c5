#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "status/status_reading.h"

namespace qz {

// The battery, charger and Wi-Fi files and the clock are read this often.
inline constexpr std::chrono::milliseconds STATUS_POLL_PERIOD{5000};

// Reads the status on a thread of its own (never on the main thread, never
// per frame) and hands each reading that differs from the one before to
// on_change, the first one always. The latest reading can also be asked for
// from any thread, which a playback session does while the main loop waits.
class StatusMonitor {
public:
    using Publish = std::function<void(const StatusReading&)>;

    // Starts the thread; the first reading is taken at once. Throws
    // std::system_error when the thread cannot start.
    StatusMonitor(LocalClock clock, Publish on_change, std::chrono::milliseconds period = STATUS_POLL_PERIOD);
    StatusMonitor(const StatusMonitor&) = delete;
    StatusMonitor& operator=(const StatusMonitor&) = delete;
    // Stops the thread and waits for it: at most one reading in progress.
    ~StatusMonitor();

    StatusReading latest() const;

private:
    void run();

    LocalClock clock_;
    Publish on_change_;
    std::chrono::milliseconds period_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    StatusReading latest_;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace qz
