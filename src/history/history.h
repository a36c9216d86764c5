#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// One title of the watch history. Field order is the order written to disk.
struct HistoryItem {
    std::string movie_id;
    std::string movie_title;
    std::string poster_url;
    std::string server_name;
    uint32_t episode_number = 0;
    std::string episode_title;
    std::string play_url;
    int64_t last_pos_secs = 0;
    int64_t duration_secs = 0;
    uint64_t updated_at = 0;

    bool operator==(const HistoryItem&) const = default;
};

inline constexpr size_t HISTORY_MAX_ENTRIES = 30;
// A history file larger than this is not read (it is not one of ours).
inline constexpr size_t HISTORY_MAX_BYTES = 1024 * 1024;

// What one entry may keep, so that a full history always fits
// HISTORY_MAX_BYTES, whatever the catalog sends.
inline constexpr size_t HISTORY_TEXT_MAX_CHARS = 200;  // titles and labels
inline constexpr size_t HISTORY_ID_MAX_BYTES = 256;
inline constexpr size_t HISTORY_URL_MAX_BYTES = 4096;
// Positions and durations past a week are no media's; they read as 0.
inline constexpr int64_t HISTORY_MAX_SECS = 7 * 24 * 3600;

// The list stored at path, newest first. Empty when the file is missing,
// unreadable, not UTF-8, not a JSON array, or any entry is incomplete or
// carries a value of the wrong type.
std::vector<HistoryItem> load_history(const std::string& path);

// Stores one viewing at the front of the history, replacing any older entry
// of the same title. The viewing carries the session's raw position and
// duration; the stored position is normalized and updated_at becomes now_secs.
// A viewing without a title id or stream URL is not stored.
void record_progress(const std::string& path, HistoryItem viewing, uint64_t now_secs);

// The same store, through the same atomic replace, for a session that still
// plays: its position so far, so a crash or a dead battery loses little.
// Logged as a checkpoint, not as a recording.
void record_checkpoint(const std::string& path, HistoryItem viewing, uint64_t now_secs);

// Seconds since the epoch on the wall clock (0 before it).
uint64_t wall_clock_secs();

// The resume position kept for a viewing: 0 when it ended within the last
// 30 seconds of a media longer than a minute, or when it is negative or past
// HISTORY_MAX_SECS.
int64_t normalized_position(int64_t position_secs, int64_t duration_secs);

// A duration as kept: 0 (none reported) when negative or past HISTORY_MAX_SECS.
int64_t normalized_duration(int64_t duration_secs);

// The entry as it may be stored: titles and labels cut to
// HISTORY_TEXT_MAX_CHARS characters (malformed UTF-8 replaced), a poster URL
// that is too long or holds control characters dropped, the duration and
// position normalized. nullopt when the id or the stream URL cannot be kept
// whole (longer than their caps, or a URL with control characters): such a
// viewing is not stored.
std::optional<HistoryItem> bounded_history_item(HistoryItem item);

// The entries of a history file's text; nullopt when it is not one (not
// UTF-8, not a JSON array of entries). Repeated keys are allowed, the last
// one counting, and so is a byte order mark.
std::optional<std::vector<HistoryItem>> parse_history(std::string_view text);

// The file text: a two-space indented JSON array, no final line feed.
std::string serialize_history(const std::vector<HistoryItem>& items);

// Where an unreadable history is moved before it is replaced: the first
// free name among "{path}.bad", "{path}.bad.1", "{path}.bad.2", ..., so no
// earlier backup is ever overwritten.
std::string history_backup_path(const std::string& path);

// Takes every entry of the title (movie_id, compared byte for byte) out of
// the history, so its continue-watching card is gone for good. True when the
// file no longer holds it; false when the file could not be read or written
// (it is then as it was).
bool forget_title(const std::string& path, const std::string& movie_id);

}  // namespace qz
