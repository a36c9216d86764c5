/*
 * Builds download-worker inputs for tests and runs a worker whose reports a test can wait on.
 * download_title, download_episode and enqueue make a title, its list entry and the enqueue
 * command from plain URLs, and test_download_settings shortens the retry pauses. DownloadRun gives
 * the worker callbacks that push each report into a channel. wait_for drains that channel on the
 * caller's thread, replacing items_ with each whole list and merging single-item progress reports
 * into it.
 */
#include "support/download_run.h"

#include <algorithm>
#include <filesystem>

#include "download/disk_space.h"

namespace qz::test {

MediaDetail download_title(const std::string& id, const std::vector<std::string>& urls) {
    MediaDetail title;
    title.id = id;
    title.title = "Phim " + id;
    title.slug = id + "-slug";
    title.thumbnail = "http://img.test/" + id + ".jpg";
    // The episode list is made present even when urls is empty, giving an empty list rather than
    // none.
    title.episodes.emplace();
    for (size_t i = 0; i < urls.size(); ++i) {
        // Each episode gets its 1-based number, a matching "Tập N" name and the fixed "S1".
        title.episodes->push_back({"Tập " + std::to_string(i + 1), urls[i], "S1", static_cast<uint32_t>(i + 1)});
    }
    return title;
}

DownloadItem download_episode(const MediaDetail& title, uint32_t number) {
    // number counts from 1; 0 or a number past the last episode makes at() throw
    // std::out_of_range.
    return new_download(title, title.episodes->at(number - 1), number, 1700000000);
}

EnqueueDownload enqueue(const MediaDetail& title, uint32_t number) {
    return EnqueueDownload{download_episode(title, number), title};
}

DownloadSettings test_download_settings(const std::string& root) {
    using namespace std::chrono_literals;
    DownloadSettings settings;
    settings.root = root;
    // Three retry pauses of 20 ms each.
    settings.retry_pauses = {20ms, 20ms, 20ms};
    settings.disk_space = query_disk_space;
    return settings;
}

DownloadRun::DownloadRun(const std::string& store, DownloadSettings settings, bool start_held) {
    auto [tx, rx] = make_channel<Report>();
    reports_ = std::move(rx);
    DownloadWorkerOptions options;
    options.store_path = store;
    options.loaded = load_downloads(store);
    options.settings = std::move(settings);
    options.start_held = start_held;
    options.progress_period = std::chrono::milliseconds(20);
    // Each callback holds its own copy of the sender. Whole-list changes are marked whole, and a
    // progress report becomes a one-item list.
    options.on_changed = [tx](DownloadsChanged c) { tx.send(Report{true, std::move(c.items)}); };
    options.on_progress = [tx](DownloadProgress p) { tx.send(Report{false, {std::move(p.item)}}); };
    worker_ = std::make_unique<DownloadWorker>(std::move(options));
}

DownloadRun::~DownloadRun() { worker_.reset(); }

// done is checked before each wait, so the call returns true at once when the current list already
// satisfies it. recv_for waits at most the time left, and an empty receive loops back to the
// deadline check.
bool DownloadRun::wait_for(const std::function<bool(const Items&)>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(items_)) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0)) return false;
        std::optional<Report> report = reports_.recv_for(left);
        if (!report) continue;
        if (report->whole) {
            items_ = std::move(report->items);
        } else if (DownloadItem* item = find_download(items_, report->items[0].key())) {
            const DownloadState state = item->state;
            *item = std::move(report->items[0]);
            item->state = state;
        }
    }
    return true;
}

bool DownloadRun::wait_state(const DownloadKey& key, DownloadState state, std::chrono::milliseconds timeout) {
    return wait_for(
        [&](const Items& items) {
            const DownloadItem* item = find_download(items, key);
            return item != nullptr && item->state == state;
        },
        timeout);
}

// The error_code overload makes a missing or unreadable folder give an empty list instead of
// throwing.
std::vector<std::string> files_in(const std::string& dir, bool finished_only) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (finished_only && name.ends_with(".part")) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qz::test
