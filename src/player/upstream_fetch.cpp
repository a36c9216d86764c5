/*
 * Every read goes through read_once on curl's stdout. start() reads until the final HTTP head,
 * parsing and stripping each head in turn, and keeps whatever followed as the start of the body.
 * read_at_least and read_all then append more to that body with the same reader, each under its
 * own deadline. When start() returns nothing, the local ChildProcess is destroyed.
 */
#include "player/upstream_fetch.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <variant>

namespace qz {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t READ_CHUNK = 64 * 1024;

}  // namespace

UpstreamFetch::Read UpstreamFetch::read_once(ChildProcess& curl, std::string& into, Clock::time_point deadline) {
    for (;;) {
        // Time left is recomputed each round; at or past the deadline the read is Stalled without
        // touching the pipe.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Read::Stalled;
        pollfd fd{curl.stdout_fd(), POLLIN, 0};
        // Each poll waits at most 60 s, so a longer timeout is covered over several rounds and the
        // int cast stays in range.
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
        // A poll timeout or a signal only loops back to the deadline check.
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) return Read::End;
        char buf[READ_CHUNK];
        const ssize_t n = curl.read_some(buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file; a failure (including a child without a stdout pipe) also counts as
        // End.
        if (n <= 0) return Read::End;
        into.append(buf, static_cast<size_t>(n));
        return Read::Data;
    }
}

std::optional<UpstreamFetch> UpstreamFetch::start(const std::vector<std::string>& args,
                                                  std::chrono::milliseconds head_timeout) {
    auto spawned = spawn_piped("curl", args);
    auto* curl = std::get_if<ChildProcess>(&spawned);
    if (curl == nullptr) return std::nullopt;
    const Clock::time_point deadline = Clock::now() + head_timeout;
    std::string data;
    for (;;) {
        // Interim answers and followed redirects come first, each with its
        // own head; the last head belongs to the body.
        while (const std::optional<size_t> length = head_length(data)) {
            std::optional<HttpHead> head = parse_http_head(std::string_view(data).substr(0, *length));
            // An unparseable head fails the whole start.
            if (!head) return std::nullopt;
            data.erase(0, *length);
            // Heads that head_is_followed marks are dropped; the first one it does not mark is the
            // answer kept.
            if (!head_is_followed(*head)) return UpstreamFetch(std::move(*curl), std::move(*head), std::move(data));
        }
        // Too many bytes without a final head, or curl ending or stalling first, gives nothing.
        if (data.size() > MAX_HEADS_BYTES || read_once(*curl, data, deadline) != Read::Data) return std::nullopt;
    }
}

void UpstreamFetch::read_at_least(size_t n, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // Stops quietly on End or Stalled; callers learn what arrived from body().size().
    while (body_.size() < n && read_once(curl_, body_, deadline) == Read::Data) {
    }
}

bool UpstreamFetch::read_all(size_t max_bytes, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // Checked before each read, so the body may pass max_bytes by up to one chunk before false
        // is returned.
        if (body_.size() > max_bytes) return false;
        const Read read = read_once(curl_, body_, deadline);
        // End means the whole body arrived; Stalled gives false.
        if (read != Read::Data) return read == Read::End;
    }
}

}  // namespace qz
