#pragma once

#include <atomic>

#include "common/unique_fd.h"

namespace qz {

// A "keep going" flag shared with a thread that sleeps in poll: clearing it
// also makes wake_fd() readable, so that thread wakes at once instead of
// looking at the flag now and then.
class RunFlag {
public:
    RunFlag();
    RunFlag(const RunFlag&) = delete;
    RunFlag& operator=(const RunFlag&) = delete;

    bool load() const { return running_.load(); }
    // false wakes the sleepers; true again does not take that back.
    void store(bool running);

    // Readable once the flag was cleared; -1 when no descriptor could be
    // made (a sleeper then has to look at the flag now and then).
    int wake_fd() const { return wake_.get(); }

private:
    std::atomic<bool> running_{true};
    UniqueFd wake_;
};

}  // namespace qz
