#include "common/run_flag.h"

#include <sys/eventfd.h>

#include <cstdint>

namespace qz {

RunFlag::RunFlag() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void RunFlag::store(bool running) {
    running_.store(running);
    if (running || !wake_) return;
    const uint64_t one = 1;
    // A full counter still reads as readable, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

}  // namespace qz
