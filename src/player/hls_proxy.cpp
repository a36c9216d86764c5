#include "player/hls_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "common/log.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "player/hls_rewrite.h"
#include "player/http_head.h"
#include "player/stream_kind.h"
#include "player/upstream_fetch.h"
#include "process/command.h"
#include "process/curl_args.h"

namespace qz {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view PLAYLIST_HEAD_START =
    "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: ";
constexpr std::string_view PLAYLIST_HEAD_END = "\r\nConnection: close\r\n\r\n";
constexpr std::string_view HEAD_ANSWER =
    "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nConnection: close\r\n\r\n";
constexpr std::string_view SEGMENT_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nConnection: close\r\n\r\n";
constexpr std::string_view VIDEO_TYPE = "video/mp4";
constexpr std::string_view FAILURE = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

constexpr size_t REQUEST_BUFFER = 4096;
constexpr size_t RELAY_CHUNK = 64 * 1024;
constexpr int REQUEST_TIMEOUT_SECS = 4;
constexpr auto IDLE_SLEEP = 20ms;
constexpr auto ERROR_SLEEP = 50ms;
// curl's own connect time-outs are 6 and 8 s; an upstream that connected but
// sends no answer head is given up after this.
constexpr auto HEAD_TIMEOUT = 20s;
// An answer of unknown kind is a playlist when its first bytes say so.
constexpr size_t SNIFF_BYTES = 32;
constexpr auto SNIFF_TIMEOUT = 10s;
constexpr size_t PLAYLIST_MAX_BYTES = 8 * 1024 * 1024;
constexpr auto PLAYLIST_TIMEOUT = 12s;

std::string error_text(int error) { return std::system_category().message(error); }

sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A listening socket on 127.0.0.1:port, or the error that prevented it.
std::variant<UniqueFd, int> listen_on(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return errno;
    // A session started right after the last one must get the port back
    // while the old connections sit in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = loopback_address(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
    if (::listen(fd.get(), 128) != 0) return errno;
    return fd;
}

std::optional<uint16_t> bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
    return ntohs(addr.sin_port);
}

// Never raises SIGPIPE: a client that hangs up must not end the program.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void set_receive_timeout(int fd, int secs) {
    timeval tv{};
    tv.tv_sec = secs;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool header_complete(std::string_view data) {
    return data.find("\r\n\r\n") != std::string_view::npos || data.find("\n\n") != std::string_view::npos;
}

// The request head, up to 4096 bytes; empty when the client sent nothing
// before hanging up or falling silent for 4 s.
std::string read_request(int fd) {
    set_receive_timeout(fd, REQUEST_TIMEOUT_SECS);
    std::string data;
    char buf[REQUEST_BUFFER];
    while (data.size() < REQUEST_BUFFER && !header_complete(data)) {
        ssize_t n = ::recv(fd, buf, REQUEST_BUFFER - data.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    set_receive_timeout(fd, 0);
    return data;
}

void send_playlist(int fd, std::string_view playlist, const std::string& playlist_url, uint16_t port) {
    const std::string body = rewrite_proxy_playlist(utf8::make_valid(playlist), playlist_url, port);
    std::string head(PLAYLIST_HEAD_START);
    head += std::to_string(body.size());
    head += PLAYLIST_HEAD_END;
    if (send_all(fd, head)) send_all(fd, body);
}

// A playlist URL: fetched whole, rewritten, served. An answer that is not a
// playlist at all (a 404 page, an HTML error page served with 200) is the
// failure, so ffmpeg gives up at once instead of parsing it.
void serve_playlist(int fd, const std::string& playlist_url, uint16_t port) {
    // Only http(s) reaches curl: a decoded "-o..." or "file:///..." would
    // be an option or a local read.
    if (!is_fetchable_url(playlist_url)) {
        send_all(fd, FAILURE);
        return;
    }
    auto run = run_capture("curl", curl_args_proxy_playlist(playlist_url));
    const auto* out = std::get_if<CommandOutput>(&run);
    if (out == nullptr || !out->ok() || !starts_like_playlist(out->stdout_data)) {
        send_all(fd, FAILURE);
        return;
    }
    send_playlist(fd, out->stdout_data, playlist_url, port);
}

// Copies curl's output into the socket as it arrives, until curl ends or
// the client hangs up; a relay never holds a whole segment in memory.
void pump(ChildProcess& curl, int fd) {
    char buf[RELAY_CHUNK];
    pollfd fds[2] = {{curl.stdout_fd(), POLLIN, 0}, {fd, POLLRDHUP, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) return;
        if (!fds[0].revents) continue;
        ssize_t n = curl.read_some(buf, sizeof buf);
        if (n <= 0 || !send_all(fd, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
}

// An answer whose URL did not say what it is, told by its content type or
// its first bytes.
bool answer_is_playlist(UpstreamFetch& fetch) {
    const std::optional<std::string> type = fetch.head().field("content-type");
    if (type && is_hls_content_type(*type)) return true;
    fetch.read_at_least(SNIFF_BYTES, SNIFF_TIMEOUT);
    return starts_like_playlist(fetch.body());
}

// What the relays pass on: a body, or for a video also the answer to a
// range past its end.
bool relayable(int status, bool video) { return (status >= 200 && status < 300) || (video && status == 416); }

// A segment or the session's video: the upstream answer's body streamed
// through. A video answer keeps the upstream's status and range fields, so
// ffmpeg can seek in it; an upstream that failed gets the failure head. An
// answer that turns out to be a playlist is served rewritten, so its
// relative segments resolve against the upstream, not the proxy.
void relay(int fd, const ProxyRoute& route, uint16_t port) {
    const bool video = route.kind == ProxyRoute::Kind::Video;
    std::optional<UpstreamFetch> fetch;
    if (is_fetchable_url(route.url)) {
        fetch = UpstreamFetch::start(video ? curl_args_proxy_relay(route.url, route.range)
                                           : curl_args_proxy_segment(route.url),
                                     HEAD_TIMEOUT);
    }
    if (!fetch || !relayable(fetch->head().status, video)) {
        send_all(fd, FAILURE);
        return;
    }
    if (route.sniff && answer_is_playlist(*fetch)) {
        if (fetch->read_all(PLAYLIST_MAX_BYTES, PLAYLIST_TIMEOUT) && starts_like_playlist(fetch->body())) {
            send_playlist(fd, fetch->body(), route.url, port);
        } else {
            send_all(fd, FAILURE);
        }
        return;
    }
    const std::string head = video ? relay_head(fetch->head(), VIDEO_TYPE) : std::string(SEGMENT_HEAD);
    if (!send_all(fd, head) || !send_all(fd, fetch->body())) return;
    pump(fetch->curl(), fd);
}

void handle_connection(UniqueFd socket, const std::string& upstream, uint16_t port) {
    const std::string head = read_request(socket.get());
    if (head.empty()) return;
    const ProxyRoute route = route_proxy_request(head, upstream);
    switch (route.kind) {
        case ProxyRoute::Kind::Head:
            send_all(socket.get(), HEAD_ANSWER);
            break;
        case ProxyRoute::Kind::Playlist:
            serve_playlist(socket.get(), route.url, port);
            break;
        case ProxyRoute::Kind::Segment:
        case ProxyRoute::Kind::Video:
            relay(socket.get(), route, port);
            break;
    }
}

// Counts a live handler for as long as it exists.
class HandlerSlot {
public:
    explicit HandlerSlot(std::shared_ptr<std::atomic<size_t>> live) : live_(std::move(live)) { ++*live_; }
    ~HandlerSlot() { --*live_; }
    HandlerSlot(const HandlerSlot&) = delete;
    HandlerSlot& operator=(const HandlerSlot&) = delete;

private:
    std::shared_ptr<std::atomic<size_t>> live_;
};

// Starts a detached handler for the connection unless PROXY_MAX_HANDLERS
// already run; a refused connection, or one whose thread cannot start, is
// closed at once.
void dispatch(UniqueFd socket, const std::string& upstream, uint16_t port,
              const std::shared_ptr<std::atomic<size_t>>& live) {
    if (live->load() >= PROXY_MAX_HANDLERS) return;
    auto slot = std::make_shared<HandlerSlot>(live);
    try {
        std::thread([socket = std::move(socket), upstream, port, slot]() mutable {
            handle_connection(std::move(socket), upstream, port);
        }).detach();
    } catch (const std::system_error&) {
        // The handler never ran: its socket and slot are released with it.
    }
}

void listen_loop(UniqueFd listener, std::string upstream, uint16_t port, std::shared_ptr<std::atomic<bool>> stop) {
    auto live = std::make_shared<std::atomic<size_t>>(0);
    while (!stop->load()) {
        UniqueFd socket(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                std::this_thread::sleep_for(IDLE_SLEEP);
            } else if (error != EINTR) {
                if (!stop->load()) log::proxy("Accept error: " + error_text(error));
                std::this_thread::sleep_for(ERROR_SLEEP);
            }
            continue;
        }
        // The wake-up connection of a stop gets no handler.
        if (stop->load()) break;
        dispatch(std::move(socket), upstream, port, live);
    }
    log::proxy("Listener terminated on port " + std::to_string(port));
}

}  // namespace

StreamProxy& StreamProxy::operator=(StreamProxy&& other) noexcept {
    if (this != &other) {
        stop_stream_proxy(*this);
        port_ = other.port_;
        stop_ = std::move(other.stop_);
        listener_ = std::move(other.listener_);
    }
    return *this;
}

StreamProxy::~StreamProxy() { stop_stream_proxy(*this); }

ProxyStart start_stream_proxy(const std::string& upstream_url) {
    auto listening = listen_on(PROXY_PORT);
    if (std::holds_alternative<UniqueFd>(listening)) {
        log::proxy("Started HTTP streaming proxy on 127.0.0.1:" + std::to_string(PROXY_PORT));
    } else {
        log::proxy("Port " + std::to_string(PROXY_PORT) + " unavailable (" + error_text(std::get<int>(listening)) +
                   "), using ephemeral port...");
        listening = listen_on(0);
        if (const int* error = std::get_if<int>(&listening)) return ProxyError{error_text(*error)};
    }
    UniqueFd listener = std::move(std::get<UniqueFd>(listening));
    std::optional<uint16_t> port = bound_port(listener.get());
    if (!port) return ProxyError{error_text(errno)};
    if (::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK) != 0) {
        return ProxyError{error_text(errno)};
    }
    StreamProxy proxy;
    proxy.port_ = *port;
    proxy.stop_ = std::make_shared<std::atomic<bool>>(false);
    try {
        proxy.listener_ = std::thread(listen_loop, std::move(listener), upstream_url, *port, proxy.stop_);
    } catch (const std::system_error& e) {
        proxy.stop_->store(true);
        return ProxyError{e.what()};
    }
    return proxy;
}

void stop_stream_proxy(StreamProxy& proxy) {
    if (!proxy.stop_ || proxy.stop_->exchange(true)) return;
    UniqueFd wake(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (wake) {
        sockaddr_in addr = loopback_address(proxy.port_);
        ::connect(wake.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    wake.reset();
    if (proxy.listener_.joinable()) proxy.listener_.join();
}

std::string proxy_source_url(uint16_t port, const std::string& stream_url) {
    const std::string base = "http://" + std::string(PROXY_HOST) + ":" + std::to_string(port);
    const bool playlist = stream_kind_of_url(stream_url) == StreamKind::Playlist;
    return base + (playlist ? std::string(PROXY_PLAYLIST_PATH) : "/video");
}

}  // namespace qz
