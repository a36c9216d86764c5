/*
 * Runs curl as a child whose standard output is a nonblocking pipe, and moves what arrives into
 * memory or a file. pump reads a bounded number of chunks per call and hands each to take, which
 * first feeds ResponseHeads when heads were asked for, then enforces the byte limit and stores the
 * body. End of output leads to finish, which reaps curl and records its exit code. ResponseHeads
 * splits curl -i output into head blocks and keeps only the final one's status and file size.
 * describe_transfer_failure turns a TransferEnd into a refusal and a retry decision.
 */
#include "download/transfer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "common/file_io.h"
#include "common/utf8.h"

namespace qz {

namespace {

// Caps both a single complete head block and the unterminated tail kept between feeds.
constexpr size_t HEAD_BLOCK_MAX = 64 * 1024;
// One thread-local buffer of this size serves the reads of every transfer on a thread.
constexpr size_t READ_CHUNK = 256 * 1024;
// Reads per pump: enough to drain a full pipe, few enough that three
// transfers take turns.
constexpr int READS_PER_PUMP = 8;
constexpr int PIPE_BYTES = 1024 * 1024;

std::optional<uint64_t> parse_u64(std::string_view text) {
    const std::string t = utf8::trim(text);
    uint64_t v = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (error != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return v;
}

// Header names are compared ASCII case-insensitively, so "content-length" matches too.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Where the head block that starts at from ends (after its blank line).
std::optional<size_t> block_end(std::string_view buf, size_t from) {
    // Takes whichever terminator comes first, so both CRLF and bare-LF heads work. Example:
    // "HTTP/1.1 200 OK\r\n\r\nbody" has CRLFCRLF at 15 and returns 19, the index of the body's
    // first byte.
    const size_t crlf = buf.find("\r\n\r\n", from);
    const size_t lf = buf.find("\n\n", from);
    if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::nullopt;
    if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) return crlf + 4;
    return lf + 2;
}

}  // namespace

// old marks where this call's bytes begin in buf, so the return value counts only new bytes.
// Example: pending holds "HTTP/1.1 200 OK\r\n" (17 bytes) and "\r\nabc" arrives; the block ends at
// 19, the call returns 2, and "abc" is body.
std::optional<size_t> ResponseHeads::feed(std::string_view bytes) {
    if (complete_ || failed_) return std::nullopt;
    std::string buf = std::move(pending_);
    const size_t old = buf.size();
    buf.append(bytes);
    size_t start = 0;
    for (;;) {
        const std::optional<size_t> end = block_end(buf, start);
        if (!end) {
            // The unfinished tail is kept for the next call. Once it exceeds the cap, failed_ is
            // set and every later feed returns nothing at once.
            pending_ = buf.substr(start);
            failed_ = pending_.size() > HEAD_BLOCK_MAX;
            return std::nullopt;
        }
        if (*end - start > HEAD_BLOCK_MAX) {
            failed_ = true;
            return std::nullopt;
        }
        parse_block(std::string_view(buf).substr(start, *end - start));
        start = *end;
        // Otherwise the loop goes on to the next block, since an interim or redirect head and the
        // final one can arrive in the same chunk.
        if (complete_) return start - old;
    }
}

// The status is the three characters after the first space, so "HTTP/2 200" gives 200. An
// unparsable status stays 0, which is neither interim nor redirect, so that block is taken as
// final. Lines without a colon are skipped, and values keep their leading space for parse_u64 to
// trim.
void ResponseHeads::parse_block(std::string_view block) {
    int status = 0;
    bool location = false;
    std::optional<uint64_t> length;
    std::optional<uint64_t> range_total;
    size_t pos = 0;
    bool first = true;
    while (pos < block.size()) {
        size_t eol = block.find('\n', pos);
        if (eol == std::string_view::npos) eol = block.size();
        std::string_view line = block.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (first) {
            first = false;
            const size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                std::string_view code = line.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), status);
            }
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 1);
        if (equals_ignoring_case(name, "Location")) {
            location = true;
        } else if (equals_ignoring_case(name, "Content-Length")) {
            length = parse_u64(value);
        } else if (equals_ignoring_case(name, "Content-Range")) {
            const size_t slash = value.rfind('/');
            if (slash != std::string_view::npos) range_total = parse_u64(value.substr(slash + 1));
        }
    }
    // An interim answer or a redirect that curl follows: another head comes.
    if ((status >= 100 && status < 200) || (status >= 300 && status < 400 && location)) return;
    // A 3xx without Location is final too. Only 206 and 200 set a size: "Content-Range: bytes
    // 100-199/1000" gives 1000, while any other final status, such as 404, leaves it empty.
    complete_ = true;
    status_ = status;
    if (status == 206) {
        file_size_ = range_total;
    } else if (status == 200) {
        file_size_ = length;
    }
}

// A negative status (a failed wait) or death by a signal gives nothing.
std::optional<int> exit_code_of(int wait_status) {
    if (wait_status < 0 || !WIFEXITED(wait_status)) return std::nullopt;
    return WEXITSTATUS(wait_status);
}

// The local causes are checked before the exit code, because cancel() leaves exit_code at -1 and
// the real reason would otherwise show as "did not end normally". The local causes and exit 63
// return retry false; every other case keeps TransferFailure's default of true. The -1 case also
// covers a head block that failed in take.
TransferFailure describe_transfer_failure(const TransferEnd& end) {
    if (end.too_large) return {refusal_too_large(), false};
    if (end.write_error == ENOSPC) return {refusal_no_space(), false};
    if (end.write_error != 0) {
        return {{"Không ghi được vào thẻ nhớ", "writing to the card failed: " + std::system_category().message(end.write_error)},
                false};
    }
    const std::string code = std::to_string(end.exit_code);
    switch (end.exit_code) {
        case 6:
        case 7:
            return {{"Không kết nối được máy chủ", "curl could not connect (exit " + code + ")"}};
        case 22:
            return {{"Máy chủ báo lỗi", "the server answered with an error status (curl exit 22)"}};
        case 28:
            return {{"Mạng quá chậm hoặc mất kết nối", "the transfer timed out or stalled (curl exit 28)"}};
        case 18:
        case 52:
        case 55:
        case 56:
        case 92:
            return {{"Mất kết nối khi đang tải", "the connection broke off (curl exit " + code + ")"}};
        case 33:
            return {{"Máy chủ không cho tải tiếp", "the server cannot resume the file (curl exit 33)"}};
        case 63:
            return {refusal_too_large(), false};
        case -1:
            return {{"Lỗi tải", "curl did not end normally"}};
        default:
            return {{"Lỗi tải (curl " + code + ")", "curl exit " + code}};
    }
}

Transfer::Transfer(ChildProcess child, UniqueFd file, bool memory, bool heads, uint64_t limit)
    : child_(std::move(child)), file_(std::move(file)), memory_(memory), want_heads_(heads), limit_(limit) {
    // Nonblocking, so read_some reports EAGAIN instead of stalling pump. The result of the
    // pipe-size request is ignored.
    const int fd = child_.stdout_fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Fewer wake-ups per megabyte; a smaller pipe still works.
    ::fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES);
}

// Kills and reaps a curl still running, so dropping a Transfer leaves no live child.
Transfer::~Transfer() { cancel(); }

std::variant<Transfer, std::string> Transfer::to_memory(const std::vector<std::string>& args, size_t limit) {
    SpawnResult spawned = spawn_piped("curl", args, SpawnOptions{.ends_with_parent = true});
    if (auto* error = std::get_if<SpawnError>(&spawned)) return error->message;
    return Transfer(std::move(std::get<ChildProcess>(spawned)), UniqueFd(), true, false, limit);
}

std::variant<Transfer, std::string> Transfer::to_file(const std::vector<std::string>& args, UniqueFd file, bool heads,
                                                      uint64_t limit) {
    SpawnResult spawned = spawn_piped("curl", args, SpawnOptions{.ends_with_parent = true});
    if (auto* error = std::get_if<SpawnError>(&spawned)) return error->message;
    return Transfer(std::move(std::get<ChildProcess>(spawned)), std::move(file), false, heads, limit);
}

// Returns true on EAGAIN so the caller waits for more. After READS_PER_PUMP full reads, data still
// in the pipe waits for the next call: at most 2 MB per call with 256 KB reads. A zero or failed
// read calls finish.
bool Transfer::pump() {
    if (!running_) return false;
    static thread_local std::string buffer(READ_CHUNK, '\0');
    for (int i = 0; i < READS_PER_PUMP && running_; ++i) {
        const ssize_t n = child_.read_some(buffer.data(), buffer.size());
        if (n > 0) {
            if (!take(buffer.data(), static_cast<size_t>(n))) return false;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        finish();  // end of output, or a read error that ends it too
    }
    return running_;
}

// Head bytes are cut off before the limit check, so limit_ counts body bytes only. The check comes
// before storing, so a chunk that would cross the limit is dropped whole. Example: with limit
// 1000, 900 bytes stored and a 200-byte chunk, none of the 200 is written and too_large is set.
// body_bytes_ therefore never exceeds limit_.
bool Transfer::take(const char* data, size_t size) {
    if (want_heads_ && !heads_.complete()) {
        const std::optional<size_t> used = heads_.feed(std::string_view(data, size));
        if (!used) {
            if (heads_.failed()) {
                end_.exit_code = -1;
                cancel();
                return false;
            }
            return true;
        }
        data += *used;
        size -= *used;
    }
    if (size == 0) return true;
    if (body_bytes_ + size > limit_) {
        end_.too_large = true;
        cancel();
        return false;
    }
    body_bytes_ += size;
    if (memory_) {
        text_.append(data, size);
    } else if (!write_all(file_.get(), data, size)) {
        // Falls back to EIO so a failed write never reads as write_error 0, which would make ok()
        // true.
        end_.write_error = errno != 0 ? errno : EIO;
        cancel();
        return false;
    }
    return true;
}

// exit_code becomes -1 when curl died by a signal or the wait failed.
void Transfer::finish() {
    running_ = false;
    child_.close_stdout();
    const std::optional<int> code = exit_code_of(child_.wait());
    end_.exit_code = code ? *code : -1;
}

// Signals only a child that has not been reaped, so a second call or a call after finish does not
// kill again. end_ is left untouched.
void Transfer::cancel() {
    if (child_.pid() > 0 && !child_.reaped()) {
        child_.kill(SIGKILL);
        child_.wait();
    }
    child_.close_stdout();
    running_ = false;
}

}  // namespace qz
