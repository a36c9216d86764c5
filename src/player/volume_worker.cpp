/*
 * request() stores only the latest level in a single slot and wakes the thread; run() takes it,
 * applies it with the mutex released, and then clears busy_. finish() waits until the slot is
 * empty and nothing is being applied, and the destructor sets stopping_ before joining.
 */
#include "player/volume_worker.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "common/detached_thread.h"
#include "common/log.h"

namespace qz {

VolumeWorker::VolumeWorker(Apply apply) : apply_(std::move(apply)) {}

VolumeWorker::~VolumeWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void VolumeWorker::request(uint32_t level, bool firmware_message) {
    {
        std::lock_guard lock(mutex_);
        waiting_ = Level{level, firmware_message};
        // Started under the lock, so two requests can never start two threads.
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                log::plain("failed to spawn thread");
                std::_Exit(SPAWN_FAILURE_STATUS);
            }
        }
    }
    changed_.notify_all();
}

void VolumeWorker::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_ && !busy_; });
}

void VolumeWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return waiting_ || stopping_; });
        // Even when stopping, a waiting level is applied first; only an empty slot ends the
        // thread.
        if (!waiting_) return;
        const Level next = *waiting_;
        waiting_.reset();
        busy_ = true;
        // Unlocked during the apply, so request() can replace the waiting level meanwhile.
        lock.unlock();
        apply_(next.level, next.firmware_message);
        lock.lock();
        busy_ = false;
        // Wakes finish() and any wait on the next level.
        changed_.notify_all();
    }
}

}  // namespace qz
