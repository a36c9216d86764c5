#include "player/hls_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "common/log.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "player/hls_rewrite.h"
#include "player/http_head.h"
#include "player/proxy_intake.h"
#include "player/stream_kind.h"
#include "player/upstream_fetch.h"
#include "process/capped_text.h"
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

constexpr size_t RELAY_CHUNK = 64 * 1024;
// A client has this long for its whole request head, however it trickles.
constexpr auto HEAD_DEADLINE = 4s;
// The listener looks at the stop flag at least this often.
constexpr auto LISTEN_TICK = 20ms;
constexpr auto ERROR_SLEEP = 50ms;
// curl's own connect time-outs are 6 and 8 s; an upstream that connected but
// sends no answer head is given up after this.
constexpr auto HEAD_TIMEOUT = 20s;
// An answer of unknown kind is a playlist when its first bytes say so.
constexpr size_t SNIFF_BYTES = 32;
constexpr auto SNIFF_TIMEOUT = 10s;
constexpr auto PLAYLIST_TIMEOUT = 12s;
constexpr size_t SEND_CHUNK = 64 * 1024;
constexpr size_t KEY_BYTES = 16;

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

// What one request may be given, and how it tells in the log: the session's
// own requests (they carry its key) are logged, strangers' are not, so no
// other client can fill the log.
struct Serving {
    ProxyLinks links;  // the port, the key when the request carried it, the level
    bool own = false;
};

// Logged for the session's own requests only.
void log_refusal(const Serving& serving, const std::string& why, const std::string& url) {
    if (serving.own) log::proxy("Refusing playlist (" + why + "): " + url);
}

// The rewritten playlist, its length counted first so that the answer goes
// out a piece at a time and is never held whole; the 502 when it would pass
// REWRITTEN_PLAYLIST_MAX_BYTES.
void send_playlist(int fd, std::string_view fetched, const std::string& playlist_url, const Serving& serving) {
    const std::string playlist = utf8::make_valid(fetched);
    size_t length = 0;
    for_each_rewritten_line(playlist, playlist_url, serving.links, [&length](std::string_view line) {
        length += line.size();
        return length <= REWRITTEN_PLAYLIST_MAX_BYTES;
    });
    if (length > REWRITTEN_PLAYLIST_MAX_BYTES) {
        log_refusal(serving, "rewritten " + too_large_text(REWRITTEN_PLAYLIST_MAX_BYTES), playlist_url);
        send_all(fd, FAILURE);
        return;
    }
    std::string out(PLAYLIST_HEAD_START);
    out += std::to_string(length);
    out += PLAYLIST_HEAD_END;
    bool sent = true;
    for_each_rewritten_line(playlist, playlist_url, serving.links, [&](std::string_view line) {
        out += line;
        if (out.size() >= SEND_CHUNK) {
            sent = send_all(fd, out);
            out.clear();
        }
        return sent;
    });
    if (sent) send_all(fd, out);
}

// A playlist deeper than the nesting limit is the failure: a master that
// names itself must not be fetched round and round.
bool too_deep(const Serving& serving, const std::string& url) {
    if (serving.links.level <= MAX_PLAYLIST_NESTING) return false;
    log_refusal(serving, "nested deeper than " + std::to_string(MAX_PLAYLIST_NESTING), url);
    return true;
}

// A playlist URL: fetched whole (up to PLAYLIST_MAX_BYTES), rewritten,
// served. An answer that is not a playlist at all (a 404 page, an HTML error
// page served with 200) is the failure, so ffmpeg gives up at once instead
// of parsing it.
void serve_playlist(int fd, const std::string& playlist_url, const Serving& serving) {
    // Only http(s) reaches curl: a decoded "-o..." or "file:///..." would
    // be an option or a local read.
    if (!is_fetchable_url(playlist_url) || too_deep(serving, playlist_url)) {
        send_all(fd, FAILURE);
        return;
    }
    auto run = run_capture("curl", curl_args_proxy_playlist(playlist_url), body_limits(PLAYLIST_MAX_BYTES));
    const auto* out = std::get_if<CommandOutput>(&run);
    if (out != nullptr && out->end == CaptureEnd::TooLarge) {
        log_refusal(serving, too_large_text(PLAYLIST_MAX_BYTES), playlist_url);
    }
    if (out == nullptr || !out->ok() || !starts_like_playlist(out->stdout_data)) {
        send_all(fd, FAILURE);
        return;
    }
    send_playlist(fd, out->stdout_data, playlist_url, serving);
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
void relay(int fd, const ProxyRoute& route, const Serving& serving) {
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
        if (!too_deep(serving, route.url) && fetch->read_all(PLAYLIST_MAX_BYTES, PLAYLIST_TIMEOUT) &&
            starts_like_playlist(fetch->body())) {
            send_playlist(fd, fetch->body(), route.url, serving);
        } else {
            if (fetch->body().size() > PLAYLIST_MAX_BYTES) {
                log_refusal(serving, too_large_text(PLAYLIST_MAX_BYTES), route.url);
            }
            send_all(fd, FAILURE);
        }
        return;
    }
    const std::string head = video ? relay_head(fetch->head(), VIDEO_TYPE) : std::string(SEGMENT_HEAD);
    if (!send_all(fd, head) || !send_all(fd, fetch->body())) return;
    pump(fetch->curl(), fd);
}

void serve(int fd, const ProxyRoute& route, const Serving& serving) {
    switch (route.kind) {
        case ProxyRoute::Kind::Head:
            send_all(fd, HEAD_ANSWER);
            break;
        case ProxyRoute::Kind::Playlist:
            serve_playlist(fd, route.url, serving);
            break;
        case ProxyRoute::Kind::Segment:
        case ProxyRoute::Kind::Video:
            relay(fd, route, serving);
            break;
    }
}

// A failed allocation ends this request with the failure, never the program.
void handle_request(UniqueFd socket, const ProxyRoute& route, const Serving& serving) {
    try {
        serve(socket.get(), route, serving);
    } catch (const std::bad_alloc&) {
        send_all(socket.get(), FAILURE);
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

// What the listener shares with the handlers it starts: the session's URL,
// key and port, and the live handlers of strangers and of the session.
struct ListenState {
    std::string upstream;
    std::string key;
    uint16_t port = 0;
    std::shared_ptr<std::atomic<size_t>> strangers = std::make_shared<std::atomic<size_t>>(0);
    std::shared_ptr<std::atomic<size_t>> own = std::make_shared<std::atomic<size_t>>(0);
};

// Starts a detached handler for a complete head. The session's own requests
// have places of their own, so strangers holding all of theirs never make
// ffmpeg wait; a request over its limit, or whose thread cannot start, is
// closed at once.
void dispatch(HeadIntake::Ready ready, const ListenState& state) {
    ProxyRoute route = route_proxy_request(ready.head, state.upstream);
    const bool own = route.key == state.key;
    const auto& live = own ? state.own : state.strangers;
    if (live->load() >= (own ? PROXY_OWN_HANDLERS : PROXY_MAX_HANDLERS)) return;
    Serving serving{ProxyLinks{state.port, own ? state.key : std::string(), route.level}, own};
    auto slot = std::make_shared<HandlerSlot>(live);
    try {
        std::thread([socket = std::move(ready.socket), route = std::move(route), serving = std::move(serving),
                     slot]() mutable { handle_request(std::move(socket), route, serving); })
            .detach();
    } catch (const std::system_error&) {
        // The handler never ran: its socket and slot are released with it.
    }
}

// Waits until the listener or a waiting client has something, or the nearest
// head deadline or the next look at the stop flag comes.
void wait_for_clients(int listener, const HeadIntake& intake) {
    std::vector<pollfd> fds = intake.poll_set();
    fds.push_back(pollfd{listener, POLLIN, 0});
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<HeadIntake::Clock::duration>(LISTEN_TICK, intake.next_deadline(HeadIntake::Clock::now())
                                                                .value_or(LISTEN_TICK)));
    ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait.count(), 1)));
}

// Takes every connection waiting on the listener; false when the stop's
// wake-up connection came (it gets no handler).
bool accept_waiting(int listener, HeadIntake& intake, const std::atomic<bool>& stop) {
    for (;;) {
        UniqueFd socket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return true;
            if (!stop.load()) log::proxy("Accept error: " + error_text(error));
            std::this_thread::sleep_for(ERROR_SLEEP);
            return true;
        }
        if (stop.load()) return false;
        intake.add(std::move(socket), HeadIntake::Clock::now());
    }
}

void listen_loop(UniqueFd listener, ListenState state, std::shared_ptr<std::atomic<bool>> stop) {
    HeadIntake intake(PROXY_MAX_HANDLERS, HEAD_DEADLINE);
    while (!stop->load()) {
        wait_for_clients(listener.get(), intake);
        try {
            if (!accept_waiting(listener.get(), intake, *stop)) break;
            for (HeadIntake::Ready& ready : intake.advance(HeadIntake::Clock::now())) dispatch(std::move(ready), state);
        } catch (const std::bad_alloc&) {
            // Nothing held here is worth the program: the heads waiting now
            // are dropped, and the listener goes on.
            intake = HeadIntake(PROXY_MAX_HANDLERS, HEAD_DEADLINE);
        }
    }
    log::proxy("Listener terminated on port " + std::to_string(state.port));
}

// A key no other client can guess: the session's own requests carry it.
std::string make_session_key() {
    unsigned char bytes[KEY_BYTES];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<size_t>(n);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string key;
    for (const unsigned char b : bytes) {
        key.push_back(HEX[b >> 4]);
        key.push_back(HEX[b & 0x0F]);
    }
    return key;
}

}  // namespace

StreamProxy& StreamProxy::operator=(StreamProxy&& other) noexcept {
    if (this != &other) {
        stop_stream_proxy(*this);
        port_ = other.port_;
        key_ = std::move(other.key_);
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
    proxy.key_ = make_session_key();
    if (proxy.key_.empty()) return ProxyError{error_text(errno)};
    proxy.stop_ = std::make_shared<std::atomic<bool>>(false);
    ListenState state;
    state.upstream = upstream_url;
    state.key = proxy.key_;
    state.port = *port;
    try {
        proxy.listener_ = std::thread(listen_loop, std::move(listener), std::move(state), proxy.stop_);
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

std::string proxy_source_url(uint16_t port, const std::string& stream_url, const std::string& key) {
    const std::string base = "http://" + std::string(PROXY_HOST) + ":" + std::to_string(port);
    const bool playlist = stream_kind_of_url(stream_url) == StreamKind::Playlist;
    return base + (playlist ? std::string(PROXY_PLAYLIST_PATH) : "/video") + (key.empty() ? "" : "?k=" + key);
}

}  // namespace qz
