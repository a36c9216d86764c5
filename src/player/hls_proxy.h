#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <variant>

namespace qz {

// The local HLS proxy of one ffmpeg session: a loopback HTTP server that
// hands ffmpeg the upstream playlist rewritten to point back at itself, and
// relays segments and plain videos from curl byte for byte, so ffmpeg only
// ever speaks plain HTTP to 127.0.0.1.

inline constexpr uint16_t PROXY_PORT = 8989;
// Live connection handlers beyond this are refused: a burst of idle clients
// must not exhaust the handheld's threads. It bounds, too, the connections
// still sending their heads.
inline constexpr size_t PROXY_MAX_HANDLERS = 64;
// The session's own requests (they carry its key) are counted apart, so
// strangers holding every place above never make ffmpeg wait.
inline constexpr size_t PROXY_OWN_HANDLERS = 16;

// Why the proxy could not listen at all.
struct ProxyError {
    std::string message;
};

// A running proxy. Stopping is idempotent; the destructor stops it too.
// Handlers still relaying when it stops run on until their client or curl
// ends; they share nothing with the handle but counters they co-own.
class StreamProxy {
public:
    StreamProxy() = default;
    StreamProxy(StreamProxy&& other) noexcept = default;
    StreamProxy& operator=(StreamProxy&& other) noexcept;
    StreamProxy(const StreamProxy&) = delete;
    StreamProxy& operator=(const StreamProxy&) = delete;
    ~StreamProxy();

    uint16_t port() const { return port_; }
    // What the session's own requests carry, so they are told from strangers'.
    const std::string& key() const { return key_; }
    bool running() const { return stop_ && !stop_->load(); }

private:
    friend std::variant<StreamProxy, ProxyError> start_stream_proxy(const std::string& upstream_url);
    friend void stop_stream_proxy(StreamProxy& proxy);

    uint16_t port_ = 0;
    std::string key_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread listener_;
};

using ProxyStart = std::variant<StreamProxy, ProxyError>;

// Listens on 127.0.0.1:8989, or on an ephemeral port when that one is
// busy, and serves upstream_url until stopped.
ProxyStart start_stream_proxy(const std::string& upstream_url);

// Sets the stop flag, wakes the listener with a connection of its own and
// joins it. Returns at once when already stopped.
void stop_stream_proxy(StreamProxy& proxy);

// What ffmpeg opens for a stream served by the proxy on port:
// "/stream.m3u8" when the URL's path names a playlist, "/video" for anything
// else (which the proxy still serves as a playlist when the answer is one),
// with "?k={key}" when a session key is given.
std::string proxy_source_url(uint16_t port, const std::string& stream_url, const std::string& key = {});

}  // namespace qz
