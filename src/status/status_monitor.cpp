/*
 * Polls the status on its own thread: each pass reads the files and the clock, stores the reading
 * under the mutex for latest(), publishes it when it changed, then sleeps until
 * status_poll_delay() runs out or the destructor wakes it.
 */
#include "status/status_monitor.h"

#include <utility>

namespace qz {

StatusMonitor::StatusMonitor(LocalClock clock, Publish on_change, std::chrono::milliseconds period)
    : clock_(std::move(clock)), on_change_(std::move(on_change)), period_(period), thread_([this] { run(); }) {}

StatusMonitor::~StatusMonitor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

StatusReading StatusMonitor::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void StatusMonitor::run() {
    StatusReading previous;
    bool first = true;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Unlocked for the file reads and for on_change, so latest() never waits on them and
        // on_change may itself call latest().
        lock.unlock();
        const std::optional<LocalTime> time = clock_ ? clock_() : std::nullopt;
        const StatusReading reading = read_status(previous, time);
        const bool changed = first || reading != previous;
        first = false;
        previous = reading;
        lock.lock();
        latest_ = reading;
        lock.unlock();
        if (changed && on_change_) on_change_(reading);
        lock.lock();
        // The predicate makes a stop set before the wait begins end it at once.
        wake_.wait_for(lock, status_poll_delay(time, period_), [this] { return stopping_; });
    }
}

}  // namespace qz
