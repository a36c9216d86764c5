#include "download/file_batch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "common/unique_fd.h"
#include "process/curl_args.h"

namespace qz {

namespace {

// A few bytes a line: more than this is not curl's report.
constexpr size_t REPORT_MAX_BYTES = 64 * 1024;

std::optional<int> parse_exit_code(std::string_view line) {
    int code = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), code);
    if (error != std::errc() || end == line.data()) return std::nullopt;
    return code;
}

uint64_t size_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

// A group of finished files is flushed together: the first flush commits
// what the others need too, so the card is asked to wait once a group
// rather than once a file.
constexpr size_t FLUSH_GROUP = 8;
// Waits until what was written to a file has gone to the card, and says
// whether that failed; after a flush of the card there is nothing left.
constexpr unsigned int WAIT_FOR_WRITING =
    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;

}  // namespace

std::variant<FileBatch, std::string> FileBatch::start(std::vector<BatchFile> files, uint64_t max_file_bytes) {
    std::vector<std::pair<std::string, std::string>> fetches;
    for (const BatchFile& f : files) {
        ::unlink(f.part.c_str());
        fetches.emplace_back(f.url, f.part);
    }
    SpawnResult spawned = spawn_piped_both("curl", curl_args_download_parts(fetches, max_file_bytes),
                                           SpawnOptions{.ends_with_parent = true});
    if (auto* error = std::get_if<SpawnError>(&spawned)) return error->message;
    return FileBatch(std::move(std::get<ChildProcess>(spawned)), std::move(files));
}

FileBatch::FileBatch(ChildProcess child, std::vector<BatchFile> files)
    : child_(std::move(child)), reports_(child_.take_stderr()), files_(std::move(files)) {
    child_.close_stdout();  // every body goes to its file
    ::fcntl(reports_.get(), F_SETFL, ::fcntl(reports_.get(), F_GETFL) | O_NONBLOCK);
}

bool FileBatch::read_reports() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(reports_.get(), buf, sizeof buf);
        if (n > 0) {
            text_.append(buf, static_cast<size_t>(n));
            if (text_.size() > REPORT_MAX_BYTES) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

FileBatch::~FileBatch() { cancel(); }

std::vector<BatchOutcome> FileBatch::pump() {
    std::vector<BatchOutcome> ended;
    if (next_ >= files_.size()) return ended;
    const bool going = read_reports();
    size_t taken = 0;
    for (size_t eol; next_ < files_.size() && (eol = text_.find('\n', taken)) != std::string::npos;) {
        const std::optional<int> code = parse_exit_code(std::string_view(text_).substr(taken, eol - taken));
        taken = eol + 1;
        ended.push_back({next_++, code.value_or(-1), true, 0});
    }
    text_.erase(0, taken);
    if (!going) {
        // What curl never reported failed the way curl itself ended.
        if (text_.size() > REPORT_MAX_BYTES) child_.kill(SIGKILL);
        const int status = child_.wait();
        const int code = WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : -1;
        while (next_ < files_.size())
            ended.push_back({next_++, code, true, 0});
    }
    std::vector<BatchOutcome> out;
    for (BatchOutcome& e : ended) {
        if (e.exit_code == 0 && hold_finished(e)) continue;
        out.push_back(e);
        ::unlink(files_[e.index].part.c_str());
    }
    if (pending_.size() >= FLUSH_GROUP || next_ >= files_.size()) flush_pending(out);
    return out;
}

// A finished file's writing to the card starts now, in the background; it
// keeps its temporary name until flushed. False when it cannot be opened.
bool FileBatch::hold_finished(BatchOutcome& e) {
    const BatchFile& f = files_[e.index];
    // An empty body leaves no file: it is made.
    UniqueFd file(::open(f.part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file) {
        e.written = false;
        return false;
    }
    ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    pending_bytes_ += size_of(f.part);
    pending_.push_back({e.index, std::move(file)});
    return true;
}

// Flushes each held file to the card, then gives it its final name, so a
// power cut never leaves a named file that is not whole.
void FileBatch::flush_pending(std::vector<BatchOutcome>& out) {
    // One flush of the card for the group: a flush per new file costs the
    // file system a commit or a cache flush of the card each, which took
    // longer than the fetching. After it, each file is only asked whether
    // its writing failed (the wait finds nothing left to write). Every flush
    // comes before the first rename: a rename between two flushes makes the
    // second one commit again.
    const bool card_flushed = pending_.size() > 1 && ::syncfs(pending_.front().file.get()) == 0;
    std::vector<BatchOutcome> flushed;
    for (Pending& p : pending_) {
        const BatchFile& f = files_[p.index];
        BatchOutcome done{p.index, 0, true, size_of(f.part)};
        const bool synced = card_flushed ? ::sync_file_range(p.file.get(), 0, 0, WAIT_FOR_WRITING) == 0
                                         : ::fdatasync(p.file.get()) == 0;
        done.written = p.file.close() && synced;
        flushed.push_back(done);
    }
    for (BatchOutcome& done : flushed) {
        const BatchFile& f = files_[done.index];
        done.written = done.written && ::rename(f.part.c_str(), f.final_path.c_str()) == 0;
        if (!done.written) ::unlink(f.part.c_str());
        out.push_back(done);
    }
    pending_.clear();
    pending_bytes_ = 0;
}

uint64_t FileBatch::current_bytes() const {
    return pending_bytes_ + (next_ < files_.size() ? size_of(files_[next_].part) : 0);
}

void FileBatch::cancel() {
    if (child_.pid() > 0 && !child_.reaped()) {
        child_.kill(SIGKILL);
        child_.wait();
    }
    for (size_t i = next_; i < files_.size(); ++i)
        ::unlink(files_[i].part.c_str());
    for (const Pending& p : pending_)
        ::unlink(files_[p.index].part.c_str());
    pending_.clear();
    pending_bytes_ = 0;
    next_ = files_.size();
}

}  // namespace qz
