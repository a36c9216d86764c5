#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "catalog/media_records.h"
#include "common/channel.h"
#include "download/download_item.h"
#include "download/download_job.h"
#include "download/download_store.h"

namespace qz {

// What the main loop asks of the download worker.
struct EnqueueDownload {
    DownloadItem item;
    MediaDetail title;  // kept beside the episodes when it is the title's first
};
// Cancels a queued or running episode, or deletes a downloaded one: its
// folder and its entry go.
struct RemoveDownload {
    DownloadKey key;
};
// A failed episode goes back into the queue.
struct RetryDownload {
    DownloadKey key;
};
// While an episode streams from the network the transfers stop (true), and
// go on when it ends (false).
struct HoldDownloads {
    bool hold = true;
};
using DownloadCommand = std::variant<EnqueueDownload, RemoveDownload, RetryDownload, HoldDownloads>;

// What the worker tells the main loop.
// The whole list, after anything but progress changed. commands_seen counts
// the commands handled before it was sent, so the loop can tell a list that
// does not show its latest command yet.
struct DownloadsChanged {
    std::vector<DownloadItem> items;
    DiskSpace space;
    uint64_t commands_seen = 0;
};
// The running episode's progress, at most a few times a second.
struct DownloadProgress {
    DownloadItem item;
    DiskSpace space;
};

struct DownloadWorkerOptions {
    std::string store_path;   // "downloads.json"
    LoadedDownloads loaded;   // the list as start-up read it
    DownloadSettings settings;
    std::function<void(DownloadsChanged)> on_changed;
    std::function<void(DownloadProgress)> on_progress;
    bool start_held = false;  // nothing is fetched until HoldDownloads{false}
    std::chrono::milliseconds progress_period{500};
};

// The one download thread: episodes one at a time, in queue order. It alone
// writes the downloads list and touches the downloads folder; the main loop
// talks to it only through commands and its reports. Destroying it stops
// every transfer and joins the thread.
class DownloadWorker {
public:
    // Throws std::system_error when the thread cannot be started.
    explicit DownloadWorker(DownloadWorkerOptions options);
    ~DownloadWorker();
    DownloadWorker(const DownloadWorker&) = delete;
    DownloadWorker& operator=(const DownloadWorker&) = delete;

    void send(DownloadCommand command);

private:
    Sender<std::optional<DownloadCommand>> commands_;  // nothing: stop
    std::thread thread_;
};

}  // namespace qz
