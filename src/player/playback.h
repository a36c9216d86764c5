#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "status/status_reading.h"

namespace qz {

enum class PlaybackAction { Exited, NextEpisode, PrevEpisode };

// Whether the stream was shown at all. Only a Played session moves the
// watch history; a Failed one also stops the episode chain and tells the
// user, where a silent return would read as "nothing happens".
enum class PlaybackResult {
    Played,      // the player showed the stream
    NotStarted,  // the user left (or moved on) before anything was shown
    Failed,      // refused URL, player not started, dead link, nothing decoded
};

// How a session ended, in whole seconds.
struct PlaybackOutcome {
    int64_t position_secs = 0;
    PlaybackAction action = PlaybackAction::Exited;
    int64_t duration_secs = 0;
    PlaybackResult result = PlaybackResult::Played;
};

// An outcome that ends the session without having played: Exited, and the
// position the session was asked to resume at (0 without one), which nobody
// records.
inline PlaybackOutcome failed_outcome(std::optional<int64_t> resume_secs) {
    const int64_t at = resume_secs && *resume_secs > 0 ? *resume_secs : 0;
    return PlaybackOutcome{at, PlaybackAction::Exited, 0, PlaybackResult::Failed};
}

// Receives the position and duration (whole seconds) while a stream plays,
// on the session's thread, so a crash or a dead battery loses little.
using ProgressCheckpoint = std::function<void(int64_t position_secs, int64_t duration_secs)>;

// The latest status reading (battery, charger, Wi-Fi, clock); cheap to call.
using StatusSource = std::function<StatusReading()>;
// One episode to play: the stream URL as the catalog gave it, the title and
// episode label the overlay shows, and where to resume (whole seconds).
struct PlayRequest {
    std::string url;
    std::string title;
    std::string episode_label;
    std::optional<int64_t> resume_secs;
    // Unset: nothing is recorded before the session ends.
    ProgressCheckpoint checkpoint{};
    // Unset: the overlay shows no status and nothing warns of a low battery.
    StatusSource status{};
};

}  // namespace qz
