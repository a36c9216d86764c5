/*
 * Downloads one episode through a chain of stages: an optional extraction request to the catalog
 * resolves the stream URL, then playlists are fetched down to a media playlist whose files are
 * fetched in parallel batches and verified against a second fetch, or the URL is taken as one
 * video file fetched with resume. tasks_ holds the current stage's tasks, each owning one curl
 * transfer or one batch; advance() starts idle tasks whose not_before has passed and pump() reads
 * them, and a finished task may replace every task with the next stage's single task, which bumps
 * generation_. A failed transfer waits through retry pauses, while fail() stops everything once
 * and records the first reason. After each pump, check_limits enforces the episode size cap and
 * the card's free space.
 */
#include "download/download_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/file_io.h"
#include "common/log.h"
#include "download/download_paths.h"
#include "download/file_batch.h"
#include "player/hls_rewrite.h"
#include "player/launcher.h"
#include "process/curl_args.h"

namespace qz {

namespace {

constexpr size_t EXTRACT_MAX_BYTES = 64 * 1024;
// A "video" this small that starts like a playlist is read as one.
constexpr uint64_t SNIFF_MAX_BYTES = 4 * 1024 * 1024;
// The card is asked again after this much was written.
constexpr uint64_t SPACE_CHECK_BYTES = 1024 * 1024;
// Files fetched by one curl run at most.
constexpr size_t FILES_PER_BATCH = 64;
// With this many segments on the card, their mean size predicts the rest.
constexpr uint32_t ESTIMATE_AFTER_SEGMENTS = 3;

// The card shows a fixed text; what names the path and goes to the log.
DownloadRefusal card_write_failure(const std::string& what) {
    return {"Không ghi được vào thẻ nhớ", what};
}

// Gives 0 for a missing path or anything but a regular file; stat follows symlinks here.
uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

// lstat does not follow symlinks, so a symlink under a planned file name is not taken as an
// episode file already on the card.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What stopped runs left unfinished; a curl of a killed run may still be
// writing into its own, which then goes with its name.
void remove_partial_files(const std::string& dir) {
    // Errors go into ec and are ignored; a missing folder gives an empty iteration.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().ends_with(".part")) std::filesystem::remove(entry.path(), ec);
    }
}

// Flushes and closes a finished file, then gives it its final name.
bool complete_file(UniqueFd file, const std::string& part, const std::string& final_path) {
    // The data is synced before closing and the rename happens only when both succeed, so a file
    // under its final name has had its data flushed first.
    const bool synced = ::fdatasync(file.get()) == 0;
    if (!file.close() || !synced) return false;
    return ::rename(part.c_str(), final_path.c_str()) == 0;
}

}  // namespace

// Extract, Playlist, Verify and Video use running, one curl transfer into memory or a file; Files
// uses batch; a task with neither is idle and waits for not_before.
struct DownloadJob::Task {
    enum class Kind { Extract, Playlist, Verify, Files, Video };
    Kind kind = Kind::Playlist;
    std::vector<size_t> files;  // Files: indices into the plan's files
    size_t failures = 0;        // in a row; a retried file's task has one file
    // Defaults to the clock's epoch, so a new task may start at the first advance().
    SteadyTime not_before{};
    std::optional<Transfer> running;
    std::optional<FileBatch> batch;  // Files, while curl runs
    bool busy() const { return running || batch; }
    void stop() {
        if (running) running->cancel();
        running.reset();
        if (batch) batch->cancel();
        batch.reset();
    }
};

// failures is 1-based: with the pauses 2 s, 8 s and 30 s, the first failure gives now + 2 s, the
// third now + 30 s, and the fourth, or a count of 0, gives nothing.
std::optional<SteadyTime> next_try_at(size_t failures, SteadyTime now,
                                      const std::vector<std::chrono::milliseconds>& pauses) {
    if (failures == 0 || failures > pauses.size()) return std::nullopt;
    return now + pauses[failures - 1];
}

// Any occurrence of ".m3u8" in what without_query returns counts, even inside a longer path part.
bool looks_like_playlist_url(const std::string& url) {
    return without_query(url).find(".m3u8") != std::string_view::npos;
}

// When no extraction is needed, or the catalog URL cannot be fetched, the URL is resolved right
// here, so the job may already be in its Playlist or Video stage, or failed, when construction
// ends; otherwise one Extract task waits for the first advance().
DownloadJob::DownloadJob(DownloadItem item, const DownloadSettings& settings)
    : item_(std::move(item)), settings_(settings) {
    const LaunchOptions launch{settings_.catalog_base_url, settings_.signed_stream_host,
                               settings_.signed_stream_marker};
    if (!needs_signed_extraction(item_.play_url, launch) || !is_fetchable_url(settings_.catalog_base_url)) {
        on_resolved(downgrade_scheme(item_.play_url, settings_.signed_stream_marker));
        return;
    }
    auto task = std::make_unique<Task>();
    task->kind = Task::Kind::Extract;
    tasks_.push_back(std::move(task));
}

// Only the transfers are stopped; files already renamed to their final names stay for a later job.
DownloadJob::~DownloadJob() {
    for (const auto& task : tasks_) task->stop();
}

// item_ counts finished files only; the bytes of files still being written are added to the copy
// handed out.
DownloadItem DownloadJob::item() const {
    DownloadItem out = item_;
    out.bytes_done += bytes_in_flight();
    return out;
}

std::string DownloadJob::dir() const { return episode_dir(settings_.root, item_.key()); }

// Only the first call while Running has any effect, so a later failure never overwrites failure_;
// replace_tasks bumps generation_, which pump() watches.
void DownloadJob::fail(DownloadRefusal why) {
    if (status_ != JobStatus::Running) return;
    status_ = JobStatus::Failed;
    for (const auto& task : tasks_) task->stop();
    replace_tasks(nullptr);
    failure_ = std::move(why);
}

// With no free-space callback, or an unknown answer, the card counts as having room.
bool DownloadJob::card_has_room() {
    if (!settings_.disk_space) return true;
    const DiskSpace space = settings_.disk_space(dir());
    if (!space.known || space.free_bytes >= settings_.min_free_bytes) return true;
    fail(refusal_no_space());
    return false;
}

// Only the tasks that write to the card ask about free space first. The variant starts as an error
// text and each kind either replaces it or returns early, so a curl that cannot start fails the
// job with that text in the log.
bool DownloadJob::start_task(Task& task) {
    const bool writes = task.kind == Task::Kind::Files || task.kind == Task::Kind::Video;
    if (writes && !card_has_room()) return false;
    std::variant<Transfer, std::string> started = std::string("not started");
    switch (task.kind) {
        case Task::Kind::Extract:
            started = Transfer::to_memory(
                curl_args_extract(settings_.catalog_base_url, extract_request_body(item_.play_url)),
                EXTRACT_MAX_BYTES);
            break;
        case Task::Kind::Playlist:
        case Task::Kind::Verify:
            started = Transfer::to_memory(curl_args_download_playlist(playlist_url_), PLAYLIST_MAX_BYTES);
            break;
        case Task::Kind::Files:
            return start_batch(task);
        case Task::Kind::Video: {
            const std::string part = dir() + "/" + partial_name(video_name_);
            // O_APPEND keeps what an earlier run wrote, so the transfer resumes behind it;
            // O_NOFOLLOW makes the open fail when the partial name is a symlink.
            UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
            if (!fd) {
                fail(card_write_failure("cannot create " + part));
                return false;
            }
            // The resume offset is the partial file's size; the byte cap is what the episode limit
            // still allows, so with an 8 GB limit and 3 GB already there 5 GB remain, and an
            // offset past the limit leaves 0.
            const uint64_t offset = file_size(part);
            item_.bytes_done = offset;
            started = Transfer::to_file(curl_args_download_video(url_, offset, settings_.max_episode_bytes),
                                        std::move(fd), true, settings_.max_episode_bytes - std::min(offset, settings_.max_episode_bytes));
            break;
        }
    }
    if (auto* error = std::get_if<std::string>(&started)) {
        fail({"Không chạy được curl", "curl could not be started: " + *error});
        return false;
    }
    // The error case returned above, so the variant holds a Transfer here.
    task.running.emplace(std::move(std::get<Transfer>(started)));
    return true;
}

// The files of a task in one curl run, each under a name of this run (a
// curl left behind by a killed run never writes into this run's files).
bool DownloadJob::start_batch(Task& task) {
    // task.files holds indices into plan_.files; each file gets its URL, this run's partial path
    // and its final path.
    std::vector<BatchFile> files;
    for (const size_t i : task.files) {
        const HlsFile& f = plan_.files[i];
        files.push_back({f.url, dir() + "/" + run_partial_name(f.name), dir() + "/" + f.name});
    }
    // The budget subtracts finished bytes and every other lane's in-flight bytes from the limit,
    // never going below 0; this task's batch is not set yet, so it is not counted.
    const uint64_t budget =
        settings_.max_episode_bytes - std::min(settings_.max_episode_bytes, item_.bytes_done + bytes_in_flight());
    auto started = FileBatch::start(std::move(files), budget);
    if (auto* error = std::get_if<std::string>(&started)) {
        fail({"Không chạy được curl", "curl could not be started: " + *error});
        return false;
    }
    task.batch.emplace(std::move(std::get<FileBatch>(started)));
    return true;
}

// In the Files stage, lanes are topped up before idle tasks are started; the loop ends as soon as
// a start fails the job.
void DownloadJob::advance(SteadyTime now) {
    if (status_ != JobStatus::Running) return;
    if (stage_ == Stage::Files) start_files(now);
    for (size_t i = 0; i < tasks_.size() && status_ == JobStatus::Running; ++i) {
        Task& task = *tasks_[i];
        if (!task.busy() && now >= task.not_before) start_task(task);
    }
}

// Fills the free transfer slots with the next files, while the card has room.
void DownloadJob::start_files(SteadyTime now) {
    // Retry tasks occupy lanes too. Example with parallel 3 and 100 files left: the first lane
    // takes ceil(100/3) = 34, the next ceil(66/2) = 33 and the last 33; with 400 left the first
    // take of 134 is capped at FILES_PER_BATCH, 64.
    while (tasks_.size() < settings_.parallel && next_todo_ < todo_.size()) {
        auto task = std::make_unique<Task>();
        task->kind = Task::Kind::Files;
        // Consecutive files, the rest shared out evenly so that the lanes
        // finish together.
        const size_t left = todo_.size() - next_todo_;
        const size_t lanes = settings_.parallel - tasks_.size();
        const size_t take = std::clamp<size_t>((left + lanes - 1) / lanes, 1, FILES_PER_BATCH);
        task->files.assign(todo_.begin() + static_cast<std::ptrdiff_t>(next_todo_),
                           todo_.begin() + static_cast<std::ptrdiff_t>(next_todo_ + take));
        next_todo_ += take;
        task->not_before = now;
        tasks_.push_back(std::move(task));
    }
    // Verify starts only when every file has been handed out and no task, retries included, is
    // left.
    if (tasks_.empty() && next_todo_ >= todo_.size()) {
        stage_ = Stage::Verify;
        auto task = std::make_unique<Task>();
        task->kind = Task::Kind::Verify;
        replace_tasks(std::move(task));
    }
}

// Ended tasks are erased in place, with i stepped back so the next task is not skipped.
void DownloadJob::pump(SteadyTime now) {
    for (size_t i = 0; i < tasks_.size() && status_ == JobStatus::Running; ++i) {
        Task& task = *tasks_[i];
        if (task.batch) {
            const bool done = pump_batch(task, now);
            if (status_ != JobStatus::Running) break;  // the tasks are gone
            if (done) tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i--));
            continue;
        }
        // A pump() that returns true means the transfer is still going.
        if (!task.running || task.running->pump()) continue;
        const uint64_t generation = generation_;
        const bool finished = on_end(task, now);
        // A new stage replaced the tasks; their transfers start in advance().
        if (generation != generation_) break;
        if (finished) tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i--));
    }
    // Retries made by pump_batch join tasks_ only after the loop, and are dropped when the job has
    // failed meanwhile.
    for (auto& retry : retries_) {
        if (status_ == JobStatus::Running) tasks_.push_back(std::move(retry));
    }
    retries_.clear();
    if (status_ == JobStatus::Running) check_limits();
}

// Every Task in tasks_ is destroyed, so a reference to one is no longer valid after this call.
void DownloadJob::replace_tasks(std::unique_ptr<Task> next) {
    tasks_.clear();
    ++generation_;
    if (next) tasks_.push_back(std::move(next));
}

// Returns false for every failure: the task stays for its retry, or it is already gone because the
// stage changed or the job failed.
bool DownloadJob::on_end(Task& task, SteadyTime now) {
    if (task.running->end().ok()) {
        task.failures = 0;
        return on_success(task);
    }
    const TransferEnd end = task.running->end();
    TransferFailure failure = describe_transfer_failure(end);
    task.running.reset();
    // curl's exit code 33 reports that the range request did not work, so the partial file is
    // deleted and the next try fetches from byte 0.
    if (task.kind == Task::Kind::Video && end.exit_code == 33) {
        ::unlink((dir() + "/" + partial_name(video_name_)).c_str());  // start it over
    }
    if (task.kind == Task::Kind::Extract) {
        // As in playback: a failed extraction keeps the URL as it came.
        on_resolved(downgrade_scheme(item_.play_url, settings_.signed_stream_marker));
        return false;
    }
    schedule_retry(task, std::move(failure), now);
    return false;
}

// The task waits its pause before trying again, or the episode fails once
// the pauses are used up (or trying again cannot help).
void DownloadJob::schedule_retry(Task& task, TransferFailure failure, SteadyTime now) {
    // failures is raised before the lookup, so the first failure waits the first pause; a failure
    // marked as not worth retrying fails the job at once.
    const std::optional<SteadyTime> next =
        failure.retry ? next_try_at(++task.failures, now, settings_.retry_pauses) : std::nullopt;
    if (!next) return fail(std::move(failure.what));
    log::download("'" + item_.movie_title + "' episode " + std::to_string(item_.episode_number) + ": " +
                  failure.what.log_text + "; trying again (" + std::to_string(task.failures) + "/" +
                  std::to_string(settings_.retry_pauses.size()) + ")");
    task.not_before = *next;
}

// Takes the batch's finished files; true once the task is done with. A file
// that failed waits in a task of its own, which a one-file task stays.
bool DownloadJob::pump_batch(Task& task, SteadyTime now) {
    // out.index indexes task.files, which in turn indexes plan_.files; a successful segment adds 1
    // to segments_done, any other file only its bytes.
    for (const BatchOutcome& out : task.batch->pump()) {
        const size_t file = task.files[out.index];
        if (out.ok()) {
            item_.bytes_done += out.bytes;
            item_.segments_done += plan_.files[file].kind == HlsFileKind::Segment;
            continue;
        }
        // A file that arrived but could not be put in place fails the whole job; the comma returns
        // true after fail().
        if (!out.written) return fail(card_write_failure("cannot complete " + plan_.files[file].name)), true;
        // curl's write error: a card that filled up, or one that failed.
        if (out.exit_code == 23 && !card_has_room()) return true;
        // A one-file task retries itself: its batch goes, and it stays in tasks_ as idle until
        // not_before.
        if (task.files.size() == 1) {
            task.batch.reset();
            schedule_retry(task, describe_transfer_failure({out.exit_code, 0, false}), now);
            return false;
        }
        auto retry = std::make_unique<Task>();
        retry->kind = Task::Kind::Files;
        retry->files = {file};
        // When the pauses are used up this fails the job, and the retry task is dropped.
        schedule_retry(*retry, describe_transfer_failure({out.exit_code, 0, false}), now);
        if (status_ != JobStatus::Running) return true;
        retries_.push_back(std::move(retry));
    }
    // The task is done once curl has ended and every outcome has been taken.
    return !task.batch->running();
}

bool DownloadJob::on_success(Task& task) {
    // The transfer is moved out first because the handlers below may replace the tasks and destroy
    // task.
    Transfer done = std::move(*task.running);
    task.running.reset();
    switch (task.kind) {
        case Task::Kind::Extract: {
            std::optional<std::string> url = extracted_url(CommandOutput{0, done.text(), {}});
            if (url) log::download("Extracted stream URL: " + *url);
            // An answer with no URL in it falls back to the episode's own URL, as a failed request
            // does.
            on_resolved(downgrade_scheme(url.value_or(item_.play_url), settings_.signed_stream_marker));
            return false;
        }
        case Task::Kind::Playlist:
            on_playlist(done.text());
            return false;
        case Task::Kind::Verify:
            on_verified(done.text());
            return false;
        case Task::Kind::Files:
            return true;
        case Task::Kind::Video:
            on_video_done(done);
            return false;
    }
    return true;
}

// The episode folder is created here, before any stage that writes into it; replace_tasks hands
// the next stage's single task to advance().
void DownloadJob::on_resolved(std::string url) {
    if (!is_fetchable_url(url)) return fail(refusal_not_http());
    url_ = std::move(url);
    std::error_code ec;
    std::filesystem::create_directories(dir(), ec);
    if (ec) return fail(card_write_failure("cannot create " + dir() + ": " + ec.message()));
    auto task = std::make_unique<Task>();
    if (looks_like_playlist_url(url_)) {
        stage_ = Stage::Playlist;
        playlist_url_ = url_;
        task->kind = Task::Kind::Playlist;
    } else {
        stage_ = Stage::Video;
        video_name_ = plain_video_file_name(url_);
        task->kind = Task::Kind::Video;
    }
    replace_tasks(std::move(task));
}

// A variant playlist leads to another Playlist fetch of the chosen variant, resolved against the
// current playlist_url_; nesting_ counts these steps and ends the job past MAX_PLAYLIST_NESTING.
void DownloadJob::on_playlist(const std::string& text) {
    if (!is_playlist_text(text)) return fail({"Danh sách phát không hợp lệ", "not an HLS playlist"});
    if (!is_variant_playlist(text)) return plan_files(text);
    if (++nesting_ > MAX_PLAYLIST_NESTING) return fail(refusal_nested_too_deep());
    const VariantList list = parse_variant_playlist(text);
    const std::optional<size_t> chosen = choose_variant(list.variants, settings_.screen_height);
    if (!chosen) return fail({"Danh sách phát trống", "the variant playlist lists no variant"});
    auto url = variant_url(list, *chosen, playlist_url_);
    if (auto* refused = std::get_if<DownloadRefusal>(&url)) return fail(std::move(*refused));
    playlist_url_ = std::move(std::get<std::string>(url));
    auto task = std::make_unique<Task>();
    task->kind = Task::Kind::Playlist;
    replace_tasks(std::move(task));
}

// The media playlist's files; those already on the card count as done.
void DownloadJob::plan_files(const std::string& text) {
    auto planned = plan_media_playlist(text, playlist_url_);
    if (auto* refused = std::get_if<DownloadRefusal>(&planned)) return fail(std::move(*refused));
    plan_ = std::move(std::get<HlsPlan>(planned));
    media_refs_ = count_media_references(text);
    const auto segments = static_cast<uint32_t>(plan_.segment_count);
    if (item_.segments_total != 0 && item_.segments_total != segments) return fail_playlist_changed();
    item_.segments_total = segments;
    item_.segments_done = 0;
    item_.bytes_done = 0;
    remove_partial_files(dir());
    // Drops the finished Playlist task and bumps generation_; the Files lanes start at the next
    // advance().
    replace_tasks(nullptr);
    todo_.clear();
    next_todo_ = 0;
    for (size_t i = 0; i < plan_.files.size(); ++i) {
        const std::string path = dir() + "/" + plan_.files[i].name;
        if (is_regular_file(path)) {
            item_.bytes_done += file_size(path);
            item_.segments_done += plan_.files[i].kind == HlsFileKind::Segment;
        } else {
            todo_.push_back(i);
        }
    }
    stage_ = Stage::Files;
}

// expected comes from the response headers and may be absent.
void DownloadJob::on_video_done(Transfer& transfer) {
    const std::string part = dir() + "/" + partial_name(video_name_);
    const std::string final_path = dir() + "/" + video_name_;
    const std::optional<uint64_t> expected = transfer.heads().file_size();
    if (!complete_file(transfer.take_file(), part, final_path)) {
        return fail(card_write_failure("cannot complete " + final_path));
    }
    const uint64_t size = file_size(final_path);
    item_.bytes_done = size;
    // A short file goes back under its partial name, so a later job appends to it from where it
    // stopped.
    if (expected && *expected != size) {
        ::rename(final_path.c_str(), part.c_str());
        return fail({"Mất kết nối khi đang tải", "the file ended after " + std::to_string(size) + " of " +
                                                     std::to_string(*expected) + " bytes"});
    }
    // A small file whose text reads as a playlist is deleted and handled as a playlist fetched
    // from url_, which also serves as the base for its relative references.
    if (size <= SNIFF_MAX_BYTES) {
        const FileRead head = read_file_capped(final_path, SNIFF_MAX_BYTES);
        if (head.ok() && is_playlist_text(head.text)) {
            // A playlist behind a URL that did not say so.
            ::unlink(final_path.c_str());
            item_.bytes_done = 0;
            playlist_url_ = url_;
            return on_playlist(head.text);
        }
    }
    item_.file_name = video_name_;
    item_.bytes_total = size;
    status_ = JobStatus::Done;
}

// Files named after the old list would be taken for the new one's: they go,
// and a retry starts the episode afresh.
void DownloadJob::fail_playlist_changed() {
    std::error_code ec;
    std::filesystem::remove_all(dir(), ec);
    item_.segments_total = 0;
    item_.segments_done = 0;
    item_.bytes_done = 0;
    fail(refusal_playlist_changed());
}

// The second fetch of the media playlist must list as many media references as the first; any
// difference wipes the episode.
void DownloadJob::on_verified(const std::string& text) {
    if (count_media_references(text) != media_refs_) return fail_playlist_changed();
    remove_partial_files(dir());  // a curl of a killed run may have left one
    const std::string playlist = dir() + "/" + LOCAL_PLAYLIST_NAME;
    if (!write_file_atomic(playlist, plan_.local_playlist)) return fail(card_write_failure("cannot write " + playlist));
    item_.file_name = LOCAL_PLAYLIST_NAME;
    // The final total is what was actually written.
    item_.bytes_total = item_.bytes_done;
    status_ = JobStatus::Done;
}

// Extract, Playlist and Verify read into memory and add nothing here.
uint64_t DownloadJob::bytes_in_flight() const {
    uint64_t n = 0;
    for (const auto& task : tasks_) {
        if (task->batch) n += task->batch->current_bytes();
        if (task->running && task->kind == Task::Kind::Video) n += task->running->body_bytes();
    }
    return n;
}

// The size limit, and the card's free space now and then: measured, and as
// the rest of the episode is expected to need.
void DownloadJob::check_limits() {
    const uint64_t in_flight = bytes_in_flight();
    const uint64_t written = item_.bytes_done + in_flight;
    if (written > settings_.max_episode_bytes) return fail(refusal_too_large());
    uint64_t expected_total = 0;
    for (const auto& task : tasks_) {
        if (task->running && task->kind == Task::Kind::Video) {
            if (auto size = task->running->heads().file_size()) expected_total = *size;
        }
    }
    if (stage_ == Stage::Video && expected_total > settings_.max_episode_bytes) return fail(refusal_too_large());
    if (stage_ == Stage::Files && item_.segments_done >= ESTIMATE_AFTER_SEGMENTS && plan_.segment_count > 0) {
        // bytes_done includes non-segment files, so they weigh into the mean.
        expected_total = item_.bytes_done / item_.segments_done * plan_.segment_count;
    }
    // bytes_total never drops below what has been written.
    if (expected_total > 0) item_.bytes_total = std::max(expected_total, written);
    const bool first_estimate = expected_total > 0 && checked_at_bytes_ == 0;
    // The card is asked at the first estimate and then once per SPACE_CHECK_BYTES written;
    // checked_at_bytes_ is kept at 1 or more so the first estimate counts only once.
    if (!settings_.disk_space || (!first_estimate && written < checked_at_bytes_ + SPACE_CHECK_BYTES)) return;
    checked_at_bytes_ = std::max<uint64_t>(written, 1);
    const DiskSpace space = settings_.disk_space(dir());
    const uint64_t still_needed = expected_total > written ? expected_total - written : 0;
    // Free space must cover the reserve plus the rest still expected: with a 200 MB reserve, 1200
    // MB expected and 300 MB written, at least 1100 MB must be free.
    if (space.known && space.free_bytes < settings_.min_free_bytes + still_needed) fail(refusal_no_space());
}

// Each running transfer or batch adds one fd, read for input; idle tasks add none.
void DownloadJob::poll_fds(std::vector<pollfd>& fds) const {
    for (const auto& task : tasks_) {
        if (task->running) fds.push_back({task->running->fd(), POLLIN, 0});
        if (task->batch) fds.push_back({task->batch->fd(), POLLIN, 0});
    }
}

// The earliest not_before among idle tasks, which may already have passed; busy tasks wake the
// loop through their fds, and with no idle task there is nothing.
std::optional<SteadyTime> DownloadJob::wake_at() const {
    std::optional<SteadyTime> at;
    for (const auto& task : tasks_) {
        if (!task->busy() && (!at || task->not_before < *at)) at = task->not_before;
    }
    return at;
}

}  // namespace qz
