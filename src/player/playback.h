#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "status/status_reading.h"

namespace qz {

enum class PlaybackAction { Exited, NextEpisode, PrevEpisode };

// How a session ended, in whole seconds.
struct PlaybackOutcome {
    int64_t position_secs = 0;
    PlaybackAction action = PlaybackAction::Exited;
    int64_t duration_secs = 0;
};

// Receives the position and duration (whole seconds) while a stream plays,
// on the session's thread, so a dead battery loses little.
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
