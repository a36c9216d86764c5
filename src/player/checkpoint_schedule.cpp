/*
 * Adds up playing time between consecutive playing passes and reports a checkpoint once it reaches
 * CHECKPOINT_PERIOD.
 */
#include "player/checkpoint_schedule.h"

namespace qz {

bool CheckpointSchedule::pass(TimePoint now, bool playing) {
    if (!playing) {
        last_playing_.reset();
        return false;
    }
    // A first pass after a pause only starts the count; a time at or before the last adds nothing.
    if (last_playing_ && now > *last_playing_) played_ += now - *last_playing_;
    last_playing_ = now;
    if (played_ < CHECKPOINT_PERIOD) return false;
    played_ = {};
    return true;
}

}  // namespace qz
