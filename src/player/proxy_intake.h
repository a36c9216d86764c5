#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace qz {

// The proxy's connections whose request head is still arriving, read by the
// listener itself without a thread each. A connection has one deadline for
// its whole head, however it trickles; and when every place is taken, the
// connection waiting longest makes room for the newcomer, so clients that
// never finish their heads cannot keep a prompt one (the session's own
// ffmpeg) out.
class HeadIntake {
public:
    using Clock = std::chrono::steady_clock;

    // A head of at most MAX_HEAD bytes, taken in as it came.
    static constexpr size_t MAX_HEAD = 4096;

    struct Ready {
        UniqueFd socket;
        std::string head;
    };

    HeadIntake(size_t capacity, Clock::duration deadline) : capacity_(capacity), deadline_(deadline) {}

    // Takes a new connection at now, closing the longest-waiting one when
    // full.
    void add(UniqueFd socket, Clock::time_point now);

    // Reads, without waiting, what each connection has sent. Returns the
    // ones whose head is complete ("\r\n\r\n" or "\n\n"), fills MAX_HEAD, or
    // was ended by the client after some bytes. Closes, without an answer,
    // those that hung up having sent nothing and those past their deadline.
    std::vector<Ready> advance(Clock::time_point now);

    // One POLLIN entry per waiting connection.
    std::vector<pollfd> poll_set() const;

    // Time left until the nearest deadline; nothing while none waits.
    std::optional<Clock::duration> next_deadline(Clock::time_point now) const;

    size_t size() const { return waiting_.size(); }

private:
    struct Waiting {
        UniqueFd socket;
        std::string head;
        Clock::time_point deadline;
    };
    enum class Read { Pending, Ready, Dropped };
    static Read read_more(Waiting& w);

    size_t capacity_;
    Clock::duration deadline_;
    std::deque<Waiting> waiting_;  // oldest first
};

// True when data holds a whole request head.
bool request_head_complete(std::string_view data);

}  // namespace qz
