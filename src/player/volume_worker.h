#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace qz {

// Applies volume levels on a thread of its own. One level runs about a dozen
// mixer programs to completion; on the session's thread a held volume key
// would stall status polling, the end of the stream and the overlay. A level
// asked for while another is being applied replaces any level still
// waiting, so a held key ends on its last level without replaying each step.
class VolumeWorker {
public:
    using Apply = std::function<void(uint32_t level, bool firmware_message)>;

    // The thread starts with the first request.
    explicit VolumeWorker(Apply apply);
    // Applies what is still waiting, then ends the thread.
    ~VolumeWorker();
    VolumeWorker(const VolumeWorker&) = delete;
    VolumeWorker& operator=(const VolumeWorker&) = delete;

    // Never waits for a level to be applied. A thread that cannot start ends
    // the program, as every failed thread does.
    void request(uint32_t level, bool firmware_message);
    // Returns once the last level asked for has been applied.
    void finish();

private:
    struct Level {
        uint32_t level;
        bool firmware_message;
    };
    void run();

    Apply apply_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Level> waiting_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qz
