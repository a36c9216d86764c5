#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/unique_fd.h"
#include "download/download_item.h"
#include "process/command.h"

namespace qz {

// The response heads curl -i writes before a body: one block per response
// (interim 1xx answers and followed redirects included), the final one
// describing the body.
class ResponseHeads {
public:
    // Takes bytes of curl's output; returns how many of them belonged to the
    // heads (the rest is body), or nothing while the final head is not
    // complete yet. A head block over 64 KB makes failed() true.
    std::optional<size_t> feed(std::string_view bytes);
    bool complete() const { return complete_; }
    bool failed() const { return failed_; }
    int status() const { return status_; }
    // The size of the whole file: Content-Range's total of a 206 answer,
    // Content-Length of a 200 one; nothing when the head does not say.
    std::optional<uint64_t> file_size() const { return file_size_; }

private:
    void parse_block(std::string_view block);

    std::string pending_;
    bool complete_ = false;
    bool failed_ = false;
    int status_ = 0;
    std::optional<uint64_t> file_size_;
};

// How a transfer ended.
struct TransferEnd {
    int exit_code = -1;  // curl's exit code; -1 when it did not exit normally
    int write_error = 0;  // errno of a failed write to the destination, 0 if none
    bool too_large = false;  // the body went past the limit it was given
    bool ok() const { return exit_code == 0 && write_error == 0 && !too_large; }
};

// One curl run whose body comes back through a pipe, never blocking: the
// download worker polls fd() and calls pump() when it is readable. The body
// goes to memory (up to a limit) or is appended to a file.
class Transfer {
public:
    // Starts curl with the arguments; the spawn error's text on failure.
    static std::variant<Transfer, std::string> to_memory(const std::vector<std::string>& args, size_t limit);
    // Appends the body to fd (which the transfer then owns). With heads, the
    // output starts with curl -i's response heads.
    static std::variant<Transfer, std::string> to_file(const std::vector<std::string>& args, UniqueFd file,
                                                       bool heads, uint64_t limit);

    Transfer(Transfer&&) noexcept = default;
    Transfer& operator=(Transfer&&) noexcept = default;
    ~Transfer();

    int fd() const { return child_.stdout_fd(); }
    // Reads what is waiting. True while the transfer goes on; false once it
    // has ended (end of the output, or a write that failed), after which
    // end() tells how.
    bool pump();
    const TransferEnd& end() const { return end_; }
    // Stops curl at once (kill and reap).
    void cancel();

    const std::string& text() const { return text_; }
    uint64_t body_bytes() const { return body_bytes_; }
    const ResponseHeads& heads() const { return heads_; }
    // The destination file, for a caller that flushes and closes it.
    UniqueFd take_file() { return std::move(file_); }

private:
    Transfer(ChildProcess child, UniqueFd file, bool memory, bool heads, uint64_t limit);
    bool take(const char* data, size_t size);
    void finish();

    ChildProcess child_;
    UniqueFd file_;
    bool memory_ = true;
    bool want_heads_ = false;
    uint64_t limit_ = 0;
    ResponseHeads heads_;
    std::string text_;
    uint64_t body_bytes_ = 0;
    bool running_ = true;
    TransferEnd end_;
};

// Whether a wait status is an exit with code 0..255, and which.
std::optional<int> exit_code_of(int wait_status);

// What a failed transfer means for the episode, and whether trying again
// may help (a network or server failure may pass; a full card, a file over
// the limit or a failed write will not).
struct TransferFailure {
    DownloadRefusal what;
    bool retry = true;
};
TransferFailure describe_transfer_failure(const TransferEnd& end);

}  // namespace qz
