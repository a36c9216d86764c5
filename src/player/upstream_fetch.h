#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "player/http_head.h"
#include "process/command.h"

namespace qz {

// curl fetching one URL with the answer's heads printed in front of the body
// ("-i"): the proxy and the playlist copy look at the final answer's status,
// fields and first bytes before they decide what to do with the rest.
class UpstreamFetch {
public:
    // Heads past this are not an HTTP answer we relay.
    static constexpr size_t MAX_HEADS_BYTES = 64 * 1024;

    // Starts curl with args (which must hold "-i") and reads up to the final
    // head, for at most head_timeout. Nothing when curl could not start,
    // ended or fell silent before a head, or printed something else.
    static std::optional<UpstreamFetch> start(const std::vector<std::string>& args,
                                              std::chrono::milliseconds head_timeout);

    // curl is killed and reaped with the object.
    UpstreamFetch(UpstreamFetch&&) noexcept = default;
    UpstreamFetch& operator=(UpstreamFetch&&) noexcept = default;

    const HttpHead& head() const { return head_; }
    // The body read so far (what came with the head, and more after
    // read_at_least / read_all).
    const std::string& body() const { return body_; }
    std::string take_body() { return std::move(body_); }

    // Reads until the body holds n bytes, curl ends, or timeout passes.
    void read_at_least(size_t n, std::chrono::milliseconds timeout);
    // Reads the whole body; false when it passes max_bytes (reading stops
    // there) or does not end within timeout.
    bool read_all(size_t max_bytes, std::chrono::milliseconds timeout);

    // The running curl, for a relay that copies the rest itself.
    ChildProcess& curl() { return curl_; }

private:
    UpstreamFetch(ChildProcess curl, HttpHead head, std::string body)
        : curl_(std::move(curl)), head_(std::move(head)), body_(std::move(body)) {}

    enum class Read { Data, End, Stalled };
    // One read of up to 64 KiB, waiting at most until deadline.
    static Read read_once(ChildProcess& curl, std::string& into, std::chrono::steady_clock::time_point deadline);

    ChildProcess curl_;
    HttpHead head_;
    std::string body_;
};

}  // namespace qz
