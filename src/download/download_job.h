#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/download_item.h"
#include "download/hls_plan.h"
#include "download/transfer.h"

namespace qz {

using SteadyTime = std::chrono::steady_clock::time_point;

// What every download of a run shares: where files go, where stream URLs are
// resolved, the limits, and the clock and card the rules read. Tests hand in
// their own clock, pauses and free-space answer.
struct DownloadSettings {
    std::string root;  // the downloads folder, under the device root
    std::string catalog_base_url;
    std::string signed_stream_host;
    std::string signed_stream_marker;
    uint32_t screen_height = 720;
    uint64_t min_free_bytes = 200ull * 1024 * 1024;
    uint64_t max_episode_bytes = 8ull * 1024 * 1024 * 1024;
    size_t parallel = 3;
    // The pause before each try again of a failed transfer; once they are
    // used up the episode has failed.
    std::vector<std::chrono::milliseconds> retry_pauses{std::chrono::seconds(2), std::chrono::seconds(8),
                                                        std::chrono::seconds(30)};
    std::function<SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<DiskSpace(const std::string&)> disk_space;
};

// After the failures-th failure in a row of a transfer (1-based): when it
// may be tried again, or nothing once every pause has been used.
std::optional<SteadyTime> next_try_at(size_t failures, SteadyTime now,
                                      const std::vector<std::chrono::milliseconds>& pauses);

// Whether a stream URL names an HLS playlist (".m3u8" in its path); any other
// is fetched as one file, which may still turn out to hold a playlist.
bool looks_like_playlist_url(const std::string& url);

enum class JobStatus { Running, Done, Failed };

// One episode being downloaded: resolves its URL as playback does, fetches
// the playlists down to a media playlist (or takes the URL as one video
// file), then every file not on the card yet, up to settings.parallel at a
// time, each under a temporary name renamed when complete, checks that the
// playlist has not grown, and writes the local playlist. Driven by the
// worker's loop: advance() starts what is due, pump() reads the transfers.
// Dropping the job stops its transfers; finished files stay, so a later job
// for the same episode goes on where this one stopped.
class DownloadJob {
public:
    DownloadJob(DownloadItem item, const DownloadSettings& settings);
    ~DownloadJob();
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    void advance(SteadyTime now);
    void pump(SteadyTime now);
    // The transfers to wait for, and when a retry falls due (if any).
    void poll_fds(std::vector<pollfd>& fds) const;
    std::optional<SteadyTime> wake_at() const;

    JobStatus status() const { return status_; }
    // The item with its progress (bytes of unfinished files included); its
    // file name once done.
    DownloadItem item() const;
    // Why it failed; set once status() is Failed.
    const std::optional<DownloadRefusal>& failure() const { return failure_; }

private:
    struct Task;
    enum class Stage { Resolve, Playlist, Files, Verify, Video };

    std::string dir() const;
    void fail(DownloadRefusal why);
    // False (and the job failed) when the card is too full to write more.
    bool card_has_room();
    bool start_task(Task& task);
    bool start_batch(Task& task);
    bool pump_batch(Task& task, SteadyTime now);
    void schedule_retry(Task& task, TransferFailure failure, SteadyTime now);
    void start_files(SteadyTime now);
    // True when the task is finished and may go.
    bool on_end(Task& task, SteadyTime now);
    bool on_success(Task& task);
    void replace_tasks(std::unique_ptr<Task> next);
    void on_resolved(std::string url);
    void on_playlist(const std::string& text);
    void plan_files(const std::string& text);
    void on_video_done(Transfer& transfer);
    void on_verified(const std::string& text);
    void fail_playlist_changed();
    void check_limits();
    uint64_t bytes_in_flight() const;

    DownloadItem item_;
    const DownloadSettings& settings_;
    JobStatus status_ = JobStatus::Running;
    std::optional<DownloadRefusal> failure_;
    Stage stage_ = Stage::Resolve;
    std::vector<std::unique_ptr<Task>> tasks_;
    std::vector<std::unique_ptr<Task>> retries_;  // made while pumping, added after
    uint64_t generation_ = 0;  // counts the times tasks_ was replaced
    std::string url_;           // the resolved stream URL
    std::string playlist_url_;  // the playlist being fetched
    int nesting_ = 0;
    HlsPlan plan_;
    size_t media_refs_ = 0;
    std::vector<size_t> todo_;  // plan files still to fetch, in order
    size_t next_todo_ = 0;
    std::string video_name_;
    uint64_t checked_at_bytes_ = 0;  // bytes written when the card was last asked
};

}  // namespace qz
