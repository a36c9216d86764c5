/*
 * Runs the download queue on its own thread. DownloadWorker creates a channel, and a Runner on the
 * thread owns the list, at most one DownloadJob and the hold flag. Each loop round drains the
 * commands, reports the list if any came, and starts the first queued or unfinished episode when
 * idle and not held. It then either waits on the channel or polls the job's descriptors and pumps
 * the job. An empty optional on the channel stops the loop; list changes are saved and sent
 * through on_changed, and progress through on_progress at most once per progress_period.
 */
#include "download/download_worker.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/log.h"
#include "download/detail_copy.h"
#include "download/download_paths.h"

namespace qz {

namespace {

using namespace std::chrono_literals;

// The longest the loop waits without looking at its commands while
// transfers run.
constexpr auto COMMAND_LATENCY = 100ms;
// With nothing running, the loop blocks on the channel this long before looking again.
constexpr auto IDLE_WAIT = 1s;

std::string episode_name(const DownloadItem& item) {
    return "'" + item.movie_title + "' episode " + std::to_string(item.episode_number);
}

// Everything of the thread: the list, the job, the hold.
class Runner {
public:
    // items_ is moved out of options_ after options_ itself is built, which relies on options_
    // being declared before items_.
    Runner(DownloadWorkerOptions options, Receiver<std::optional<DownloadCommand>> commands)
        : options_(std::move(options)), commands_(std::move(commands)), items_(std::move(options_.loaded.items)),
          held_(options_.start_held) {}

    void run() {
        report_changed();
        for (;;) {
            bool changed = false;
            while (auto command = commands_.try_recv()) {
                if (!*command) return;
                handle(std::move(**command));
                changed = true;
            }
            if (changed) report_changed();
            if (!job_ && !held_) start_next();
            if (!job_) {
                if (!wait_for_command(IDLE_WAIT)) return;
                continue;
            }
            if (!step()) return;
        }
    }

private:
    // One round of the running job: start what is due, wait for its
    // transfers (or a command), read them. False when the worker must stop.
    bool step() {
        job_->advance(options_.settings.now());
        // advance can end the job; its outcome is stored before anything is polled.
        if (finish_if_ended()) return true;
        fds_.clear();
        job_->poll_fds(fds_);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(COMMAND_LATENCY);
        if (auto wake = job_->wake_at()) {
            const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(*wake - options_.settings.now());
            // The wait is the shorter of COMMAND_LATENCY and the time to the job's wake-up, never
            // negative: a wake 30ms away waits 30ms, one 2s away waits 100ms, and one already past
            // waits 0.
            wait = std::clamp(until, std::chrono::milliseconds(0), wait);
        }
        // Without descriptors the wait is on the channel, so a command ends it early.
        if (fds_.empty()) return wait_for_command(wait);
        // poll does not watch the channel, so a command sent meanwhile waits for the timeout, at
        // most COMMAND_LATENCY.
        const int ready = ::poll(fds_.data(), fds_.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) log::download("poll failed: " + std::system_category().message(errno));
        // pump runs whatever poll returned, timeouts and EINTR included.
        job_->pump(options_.settings.now());
        if (!finish_if_ended()) report_progress();
        return true;
    }

    // Waits up to timeout for one command and handles it; false on stop.
    bool wait_for_command(std::chrono::milliseconds timeout) {
        auto command = commands_.recv_for(timeout);
        if (!command) return true;  // nothing came
        // An empty command is the stop the destructor sends.
        if (!*command) return false;
        handle(std::move(**command));
        report_changed();
        return true;
    }

    void handle(DownloadCommand command) {
        // Every command counts, including one that changes nothing, so commands_seen matches what
        // the main loop sent.
        ++commands_seen_;
        std::visit([this](auto& c) { on(c); }, command);
    }

    void on(EnqueueDownload& c) {
        // An episode already listed is requeued only when it failed; done, queued or running ones
        // are left as they are.
        if (DownloadItem* existing = find_download(items_, c.item.key())) {
            if (existing->state == DownloadState::Failed) requeue(*existing);
            return;
        }
        // The caller's state, file name, error and counts are reset, so a new entry always starts
        // queued from zero.
        DownloadItem item = std::move(c.item);
        item.state = DownloadState::Queued;
        item.file_name.clear();
        item.error.clear();
        item.bytes_done = item.bytes_total = 0;
        item.segments_done = item.segments_total = 0;
        keep_detail_copy(c.title);
        log::download("Queued " + episode_name(item));
        items_.push_back(std::move(item));
        save();
    }

    void on(RemoveDownload& c) {
        auto it = std::find_if(items_.begin(), items_.end(), [&](const DownloadItem& d) { return d.key() == c.key; });
        if (it == items_.end()) return;
        // The running job for this episode is dropped before its folder goes.
        if (job_ && job_->item().key() == c.key) job_.reset();
        log::download("Removed " + episode_name(*it));
        items_.erase(it);
        // This runs after the erase, so remove_files no longer counts this entry as one of the
        // title's.
        remove_files(c.key);
        save();
    }

    void on(RetryDownload& c) {
        DownloadItem* item = find_download(items_, c.key);
        if (item && item->state == DownloadState::Failed) requeue(*item);
    }

    void on(HoldDownloads& c) {
        if (c.hold == held_) return;
        held_ = c.hold;
        if (held_ && job_) {
            // The episode stays "downloading"; a new job takes it up again.
            record_progress(job_->item());
            // No save here; the counts reach the file with the next save.
            job_.reset();
        }
        log::download(held_ ? "Paused while an episode streams" : "Going on");
    }

    void requeue(DownloadItem& item) {
        item.state = DownloadState::Queued;
        item.error.clear();
        log::download("Queued again " + episode_name(item));
        save();
    }

    // The title's detail is kept from its first queued episode on.
    void keep_detail_copy(const MediaDetail& title) {
        const std::string path = title_detail_path(options_.settings.root, title.id);
        std::error_code ec;
        // An existing copy is kept; an error from exists counts as no copy.
        if (std::filesystem::exists(path, ec)) return;
        std::filesystem::create_directories(title_dir(options_.settings.root, title.id), ec);
        if (ec || !save_detail_copy(path, title)) log::download("Could not keep the detail of '" + title.title + "'");
    }

    // The episode's folder; the title's folder too once no episode of it is
    // left (its detail copy is the only other file the program puts there).
    void remove_files(const DownloadKey& key) {
        const std::string& root = options_.settings.root;
        std::error_code ec;
        // A missing folder is not an error for remove_all; other errors are only logged.
        std::filesystem::remove_all(episode_dir(root, key), ec);
        if (ec) log::download("Could not remove " + episode_dir(root, key) + ": " + ec.message());
        const bool title_left = std::any_of(items_.begin(), items_.end(),
                                            [&](const DownloadItem& d) { return d.movie_id == key.movie_id; });
        if (title_left) return;
        // Both errors are ignored; the folder stays when anything else is still in it.
        std::filesystem::remove(title_detail_path(root, key.movie_id), ec);
        std::filesystem::remove(title_dir(root, key.movie_id), ec);  // only when empty
    }

    void start_next() {
        // List order decides; an entry still Downloading, from a hold or an earlier run, is taken
        // up like a queued one.
        auto next = std::find_if(items_.begin(), items_.end(), [](const DownloadItem& d) {
            return d.state == DownloadState::Queued || d.state == DownloadState::Downloading;
        });
        if (next == items_.end()) return;
        if (next->state != DownloadState::Downloading) {
            next->state = DownloadState::Downloading;
            save();
        }
        log::download("Downloading " + episode_name(*next));
        job_ = std::make_unique<DownloadJob>(*next, options_.settings);
        report_changed();
        // The job may already have ended when it was built; its outcome is then stored at once.
        finish_if_ended();
    }

    // Stores the outcome of a job that has ended; false while it runs.
    bool finish_if_ended() {
        if (!job_ || job_->status() == JobStatus::Running) return false;
        DownloadItem done = job_->item();
        DownloadItem* item = find_download(items_, done.key());
        if (item != nullptr) {
            *item = done;
            if (job_->status() == JobStatus::Done) {
                item->state = DownloadState::Done;
                item->error.clear();
                log::download("Finished " + episode_name(*item) + ": " + std::to_string(item->bytes_done) + " bytes");
            } else {
                item->state = DownloadState::Failed;
                item->error = job_->failure()->card_text;
                log::download("Failed " + episode_name(*item) + ": " + job_->failure()->log_text);
            }
        }
        job_.reset();
        save();
        report_changed();
        return true;
    }

    void record_progress(const DownloadItem& progress) {
        DownloadItem* item = find_download(items_, progress.key());
        if (item == nullptr) return;
        item->bytes_done = progress.bytes_done;
        item->bytes_total = progress.bytes_total;
        item->segments_done = progress.segments_done;
        item->segments_total = progress.segments_total;
    }

    void report_progress() {
        const SteadyTime now = options_.settings.now();
        // last_progress_ starts at zero, so the first report goes out at once; with 500ms and
        // 100ms rounds, a report goes out at most every fifth round.
        if (now - last_progress_ < options_.progress_period) return;
        last_progress_ = now;
        const DownloadItem progress = job_->item();
        // The list keeps the latest counts in memory, so the next DownloadsChanged carries them.
        record_progress(progress);
        options_.on_progress(DownloadProgress{progress, space()});
    }

    void report_changed() { options_.on_changed(DownloadsChanged{items_, space(), commands_seen_}); }

    DiskSpace space() const {
        return options_.settings.disk_space ? options_.settings.disk_space(options_.settings.root) : DiskSpace{};
    }

    void save() {
        // A list that could not be read is never written; changes stay in memory for this run.
        if (!options_.loaded.writable) return;
        if (!save_downloads(options_.store_path, items_)) log::download("Could not write " + options_.store_path);
    }

    DownloadWorkerOptions options_;
    Receiver<std::optional<DownloadCommand>> commands_;
    std::vector<DownloadItem> items_;
    std::unique_ptr<DownloadJob> job_;
    bool held_ = false;
    uint64_t commands_seen_ = 0;
    SteadyTime last_progress_{};
    std::vector<pollfd> fds_;
};

}  // namespace

DownloadWorker::DownloadWorker(DownloadWorkerOptions options) {
    auto [tx, rx] = make_channel<std::optional<DownloadCommand>>();
    commands_ = std::move(tx);
    // The options and the receiver move into the thread, and the Runner is built there, so all its
    // state lives on that thread.
    thread_ = std::thread([options = std::move(options), rx = std::move(rx)]() mutable {
        Runner(std::move(options), std::move(rx)).run();
    });
}

DownloadWorker::~DownloadWorker() {
    // The stop is seen at the next command check, after the job's current round; join then waits
    // for the Runner to return.
    commands_.send(std::nullopt);
    if (thread_.joinable()) thread_.join();
}

void DownloadWorker::send(DownloadCommand command) { commands_.send(std::move(command)); }

}  // namespace qz
