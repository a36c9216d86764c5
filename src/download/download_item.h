#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/media_records.h"

namespace qz {

// Where one episode of the downloads list stands. Downloading is only ever
// stored by a run that was stopped mid-way; the next run takes it up again.
enum class DownloadState { Queued, Downloading, Done, Failed };

// An episode of the downloads list is named by its title and number, as its
// folder on the card is.
struct DownloadKey {
    std::string movie_id;
    uint32_t episode_number = 0;
    bool operator==(const DownloadKey&) const = default;
};

// One episode of "downloads.json". Field order is the order written to disk.
struct DownloadItem {
    std::string movie_id;
    std::string movie_title;
    std::string movie_slug;
    std::string poster_url;
    std::string server_name;
    uint32_t episode_number = 0;
    std::string episode_title;
    std::string play_url;  // the stream URL as the catalog gave it
    DownloadState state = DownloadState::Queued;
    std::string file_name;  // what the players open inside the episode folder, once done
    uint64_t bytes_done = 0;
    uint64_t bytes_total = 0;  // 0 while unknown
    uint32_t segments_done = 0;
    uint32_t segments_total = 0;  // 0 for a plain video file or while unknown
    std::string error;            // why it failed, as the card shows it
    uint64_t added_at = 0;        // wall clock, whole seconds

    DownloadKey key() const { return {movie_id, episode_number}; }
    bool operator==(const DownloadItem&) const = default;
};

// "queued", "downloading", "done", "failed".
std::string_view download_state_name(DownloadState state);
std::optional<DownloadState> download_state_from_name(std::string_view name);

// The share done, 0 to 1: segments for a playlist, bytes for a plain file;
// 0 while neither total is known.
double download_fraction(const DownloadItem& item);

// A new item for an episode of a title, queued at added_at (wall clock,
// whole seconds).
DownloadItem new_download(const MediaDetail& title, const EpisodeItem& episode, uint32_t number, uint64_t added_at);

// The item of that episode, or nullptr.
const DownloadItem* find_download(const std::vector<DownloadItem>& items, const DownloadKey& key);
DownloadItem* find_download(std::vector<DownloadItem>& items, const DownloadKey& key);

// Why a download cannot go on: the text its card shows and the log's words.
struct DownloadRefusal {
    std::string card_text;
    std::string log_text;
    bool operator==(const DownloadRefusal&) const = default;
};

// Refusals shared by the planning and the worker.
DownloadRefusal refusal_not_http();
DownloadRefusal refusal_no_space();
DownloadRefusal refusal_too_large();

// Free and total space of the card where the downloads go.
struct DiskSpace {
    bool known = false;
    uint64_t free_bytes = 0;
    uint64_t total_bytes = 0;
    bool operator==(const DiskSpace&) const = default;
};

// A size as the screens show it: "850 MB", "3.2 GB", "21 GB" (1024-based,
// one decimal below 10 GB, none above; whole megabytes below a gigabyte).
std::string size_text(uint64_t bytes);

}  // namespace qz
