/*
 * Holds accepted sockets whose request head is still arriving, oldest first, each with one
 * deadline fixed when it was added. The listener adds each new connection, polls on poll_set()
 * with next_deadline() as its timeout, then calls advance() to collect finished heads and drop
 * stale connections. No thread is used: every read is non-blocking, and a dropped connection
 * closes when its UniqueFd is destroyed.
 */
#include "player/proxy_intake.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace qz {

bool request_head_complete(std::string_view data) {
    return data.find("\r\n\r\n") != std::string_view::npos || data.find("\n\n") != std::string_view::npos;
}

void HeadIntake::add(UniqueFd socket, Clock::time_point now) {
    // With no capacity, every connection is closed as soon as the socket goes out of scope.
    if (capacity_ == 0) return;
    // When full, the front (the oldest) is popped and closed so the newcomer gets its place.
    if (waiting_.size() >= capacity_) waiting_.pop_front();
    waiting_.push_back(Waiting{std::move(socket), {}, now + deadline_});
}

HeadIntake::Read HeadIntake::read_more(Waiting& w) {
    char buf[MAX_HEAD];
    while (w.head.size() < MAX_HEAD && !request_head_complete(w.head)) {
        // Only the room left is asked for, so a head never grows past MAX_HEAD: with 4000 bytes
        // held, at most 96 more are read.
        const ssize_t n = ::recv(w.socket.get(), buf, MAX_HEAD - w.head.size(), MSG_DONTWAIT);
        if (n > 0) {
            w.head.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A socket with nothing more for now is kept; advance() decides whether its deadline has
        // passed.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Pending;
        // The client ended (or the socket failed): what it sent is its head.
        return w.head.empty() ? Read::Dropped : Read::Ready;
    }
    return Read::Ready;
}

std::vector<HeadIntake::Ready> HeadIntake::advance(Clock::time_point now) {
    std::vector<Ready> ready;
    std::deque<Waiting> still;
    for (Waiting& w : waiting_) {
        const Read read = read_more(w);
        if (read == Read::Ready) {
            ready.push_back(Ready{std::move(w.socket), std::move(w.head)});
        } else if (read == Read::Pending && now < w.deadline) {
            still.push_back(std::move(w));
        }
        // Dropped, or past its deadline without a whole head: closed here.
    }
    // Replacing the deque destroys the entries left behind, which closes their sockets.
    waiting_ = std::move(still);
    return ready;
}

std::vector<pollfd> HeadIntake::poll_set() const {
    std::vector<pollfd> fds;
    fds.reserve(waiting_.size());
    for (const Waiting& w : waiting_) fds.push_back(pollfd{w.socket.get(), POLLIN, 0});
    return fds;
}

std::optional<HeadIntake::Clock::duration> HeadIntake::next_deadline(Clock::time_point now) const {
    if (waiting_.empty()) return std::nullopt;
    Clock::time_point nearest = waiting_.front().deadline;
    for (const Waiting& w : waiting_) nearest = std::min(nearest, w.deadline);
    // An overdue deadline gives zero, so the poll returns at once.
    return std::max(nearest - now, Clock::duration::zero());
}

}  // namespace qz
