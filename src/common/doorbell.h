#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qz {

// Wakes one waiting thread when something it watches has news: a channel
// that got a value, a poster that became ready. A ring is kept until the
// next wait takes it, so news that comes while the waiter is busy is never
// missed; several rings before a wait make one.
class Doorbell {
public:
    void ring() {
        {
            std::lock_guard lock(mutex_);
            rung_ = true;
        }
        ready_.notify_all();
    }

    // Takes a ring that came, without waiting; true when there was one.
    bool take() {
        std::lock_guard lock(mutex_);
        const bool rang = rung_;
        rung_ = false;
        return rang;
    }

    // Waits until a ring or the deadline; true when it rang. Takes the ring.
    template <class Clock, class Duration>
    bool wait_until(std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(mutex_);
        ready_.wait_until(lock, deadline, [this] { return rung_; });
        const bool rang = rung_;
        rung_ = false;
        return rang;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool rung_ = false;
};

}  // namespace qz
