#pragma once

#include <chrono>
#include <optional>

namespace qz {

// A place in the watch history every this much playing, so a dead battery,
// a crash or a kill loses at most that much of the evening.
inline constexpr std::chrono::seconds CHECKPOINT_PERIOD{15};

// When a session writes its position while it plays: after every
// CHECKPOINT_PERIOD of playing, counted between passes that both found the
// stream playing (paused, loading or stalled time does not count). Pure:
// every instant is passed in.
class CheckpointSchedule {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // One pass of the session; true when a checkpoint is due now.
    bool pass(TimePoint now, bool playing);
    // A checkpoint taken for another reason (a pause) starts the count again.
    void taken() { played_ = {}; }

private:
    std::optional<TimePoint> last_playing_;
    std::chrono::steady_clock::duration played_{};
};

}  // namespace qz
