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

// Flushes each finished file to the card and gives it its final name, so a
// power cut never leaves a named file that is not whole. An empty body
// leaves no file: it is made.
void complete(const std::vector<BatchFile>& files, std::vector<BatchOutcome>& ended) {
    std::vector<UniqueFd> open_files(ended.size());
    for (size_t i = 0; i < ended.size(); ++i) {
        if (ended[i].exit_code != 0) continue;
        const BatchFile& f = files[ended[i].index];
        open_files[i] = UniqueFd(::open(f.part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        ended[i].bytes = size_of(f.part);
        ended[i].written = static_cast<bool>(open_files[i]);
    }
    for (size_t i = 0; i < ended.size(); ++i) {
        if (!open_files[i]) continue;
        const BatchFile& f = files[ended[i].index];
        const bool synced = ::fdatasync(open_files[i].get()) == 0;
        ended[i].written = open_files[i].close() && synced && ::rename(f.part.c_str(), f.final_path.c_str()) == 0;
    }
    for (const BatchOutcome& out : ended) {
        if (!out.ok()) ::unlink(files[out.index].part.c_str());
    }
}

}  // namespace

std::variant<FileBatch, std::string> FileBatch::start(std::vector<BatchFile> files, uint64_t max_file_bytes) {
    std::vector<std::pair<std::string, std::string>> fetches;
    for (const BatchFile& f : files) {
        ::unlink(f.part.c_str());
        fetches.emplace_back(f.url, f.part);
    }
    SpawnResult spawned = spawn_piped_both("curl", curl_args_download_parts(fetches, max_file_bytes));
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
    complete(files_, ended);
    return ended;
}

uint64_t FileBatch::current_bytes() const { return next_ < files_.size() ? size_of(files_[next_].part) : 0; }

void FileBatch::cancel() {
    if (child_.pid() > 0 && !child_.reaped()) {
        child_.kill(SIGKILL);
        child_.wait();
    }
    for (size_t i = next_; i < files_.size(); ++i)
        ::unlink(files_[i].part.c_str());
    next_ = files_.size();
}

}  // namespace qz
