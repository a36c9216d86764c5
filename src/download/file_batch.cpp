#include "download/file_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "common/unique_fd.h"
#include "process/curl_args.h"

namespace qz {

namespace {

// A few bytes a line: far more than any batch writes.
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
    auto started = Transfer::to_memory(curl_args_download_parts(fetches, max_file_bytes), REPORT_MAX_BYTES);
    if (auto* error = std::get_if<std::string>(&started)) return *error;
    return FileBatch(std::move(std::get<Transfer>(started)), std::move(files));
}

FileBatch::FileBatch(Transfer transfer, std::vector<BatchFile> files)
    : transfer_(std::move(transfer)), files_(std::move(files)) {}

FileBatch::~FileBatch() { cancel(); }

std::vector<BatchOutcome> FileBatch::pump() {
    std::vector<BatchOutcome> ended;
    const bool going = transfer_.pump();
    const std::string& text = transfer_.text();
    for (size_t eol; next_ < files_.size() && (eol = text.find('\n', text_done_)) != std::string::npos;) {
        const std::optional<int> code = parse_exit_code(std::string_view(text).substr(text_done_, eol - text_done_));
        text_done_ = eol + 1;
        ended.push_back({next_++, code.value_or(-1), true, 0});
    }
    if (!going) {
        // What curl never reported failed the way curl itself ended.
        const int code = transfer_.end().exit_code != 0 ? transfer_.end().exit_code : -1;
        while (next_ < files_.size())
            ended.push_back({next_++, code, true, 0});
    }
    complete(files_, ended);
    return ended;
}

uint64_t FileBatch::current_bytes() const { return next_ < files_.size() ? size_of(files_[next_].part) : 0; }

void FileBatch::cancel() {
    transfer_.cancel();
    for (size_t i = next_; i < files_.size(); ++i)
        ::unlink(files_[i].part.c_str());
    next_ = files_.size();
}

}  // namespace qz
