#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/channel.h"
#include "download/download_worker.h"

namespace qz::test {

// A title with one episode per URL (numbered from 1), as the detail screen
// hands it to the download worker.
MediaDetail download_title(const std::string& id, const std::vector<std::string>& urls);
// The downloads-list entry of that title's episode number.
DownloadItem download_episode(const MediaDetail& title, uint32_t number);
EnqueueDownload enqueue(const MediaDetail& title, uint32_t number);

// Settings for a test: files under root, no catalog (no extraction), the
// real retry schedule shortened to a few milliseconds, the card asked with
// the real statvfs unless a test hands in its own answer.
DownloadSettings test_download_settings(const std::string& root);

// A running download worker and the list as it last reported it.
class DownloadRun {
public:
    using Items = std::vector<DownloadItem>;
    // store: "downloads.json" of the run; its list is loaded as start-up does.
    DownloadRun(const std::string& store, DownloadSettings settings, bool start_held = false);
    ~DownloadRun();

    void send(DownloadCommand command) { worker_->send(std::move(command)); }
    // Waits until the latest list satisfies done (progress reports
    // included); false after the timeout.
    bool wait_for(const std::function<bool(const Items&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Until the entry of that episode is in the state.
    bool wait_state(const DownloadKey& key, DownloadState state,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
    const Items& items() const { return items_; }
    const DownloadItem* find(const DownloadKey& key) const { return find_download(items_, key); }
    // Stops the worker and its transfers (as a program that ends).
    void stop() { worker_.reset(); }

private:
    struct Report {
        bool whole = false;
        Items items;
    };
    Receiver<Report> reports_;
    std::unique_ptr<DownloadWorker> worker_;
    Items items_;
};

// The file names in a folder (not the temporary ".part" ones when
// finished_only), sorted; empty when it does not exist.
std::vector<std::string> files_in(const std::string& dir, bool finished_only = false);

}  // namespace qz::test
