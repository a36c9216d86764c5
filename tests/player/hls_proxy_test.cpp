// The local HLS proxy against a real HLS origin, with raw sockets, real curl
// and real ffmpeg as its clients.
// ctest-labels: threads host
// ctest-lock: fixed-ports
#include "player/hls_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/unique_fd.h"
#include "player/hls_rewrite.h"
#include "process/command.h"
#include "support/build_speed.h"
#include "support/env_guard.h"
#include "support/files.h"
#include "support/hls_origin.h"
#include "support/loopback_server.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string PLAYLIST_HEAD_PREFIX =
    "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: ";
const std::string HEAD_ANSWER =
    "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nConnection: close\r\n\r\n";
const std::string SEGMENT_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nConnection: close\r\n\r\n";
const std::string VIDEO_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n";
const std::string FAILURE = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

UniqueFd connect_to(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
    return fd;
}

// How long an answer may take (a capped rewrite counts 32 MiB, which takes
// ThreadSanitizer's build over 15 s).
constexpr std::chrono::milliseconds ANSWER_WAIT = 15s * test::SLOW_BUILD_FACTOR;

// Everything the server sends until it closes, or nothing after timeout.
std::optional<std::string> read_to_close(int fd, std::chrono::milliseconds timeout = ANSWER_WAIT) {
    std::string data;
    const auto deadline = Clock::now() + timeout;
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return data;
        data.append(buf, static_cast<size_t>(n));
    }
}

// One request over a raw socket; the whole answer, head included.
std::string http_exchange(uint16_t port, const std::string& request) {
    UniqueFd fd = connect_to(port);
    if (!fd) return "<connect failed>";
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    return read_to_close(fd.get()).value_or("<timed out>");
}

std::string get(uint16_t port, const std::string& path) {
    return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

std::string playlist_answer(const std::string& body) {
    return PLAYLIST_HEAD_PREFIX + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The proxied references of a rewritten playlist, URI lines and URI="..."
// attributes alike, as request paths.
std::vector<std::string> reference_paths(const std::string& playlist, uint16_t port) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    std::vector<std::string> out;
    for (std::string line : playlist_lines(playlist)) {
        if (const size_t uri = line.find("URI=\""); line.starts_with("#") && uri != std::string::npos) {
            line = line.substr(uri + 5);
            line = line.substr(0, line.find('"'));
        }
        if (line.starts_with(origin)) out.push_back(line.substr(origin.size()));
    }
    return out;
}

// What real ffmpeg decodes from url: one line per video frame with its hash.
std::string frame_hashes(const std::string& url) {
    auto run = run_capture("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", url, "-map", "0:v:0",
                                      "-f", "framemd5", "-"});
    const auto& out = std::get<CommandOutput>(run);
    EXPECT_TRUE(out.ok()) << url << ": " << out.stderr_data;
    return out.stdout_data;
}

// Every test holds the fixed port's lock, so a proxy of another test
// program never answers in its place.
class HlsProxy : public ::testing::Test {
protected:
    void SetUp() override {
        if (!port_lock_.locked()) GTEST_SKIP() << port_lock_.problem();
        ASSERT_FALSE(test::hls_stream_dir().empty());
        ASSERT_TRUE(origin_.running()) << origin_.error();
    }

    StreamProxy start(const std::string& upstream) {
        auto started = start_stream_proxy(upstream);
        if (auto* error = std::get_if<ProxyError>(&started)) {
            ADD_FAILURE() << "proxy did not start: " << error->message;
            return StreamProxy();
        }
        return std::move(std::get<StreamProxy>(started));
    }

    test::PortLock port_lock_{PROXY_PORT};
    test::HlsOrigin origin_;
};

TEST_F(HlsProxy, AnswersWithTheFixedHeadsByteForByte) {
    const std::string upstream = origin_.url("/a/b/index.m3u8");
    StreamProxy proxy = start(upstream);
    const uint16_t port = proxy.port();
    EXPECT_EQ(port, PROXY_PORT);

    const std::string rewritten = rewrite_proxy_playlist(test::hls_stream_file("a/b/index.m3u8"), upstream, port);
    EXPECT_EQ(get(port, "/stream.m3u8"), playlist_answer(rewritten));
    EXPECT_EQ(get(port, "/stream.m3u8?token=1"), playlist_answer(rewritten));
    EXPECT_EQ(http_exchange(port, "HEAD /stream.m3u8 HTTP/1.1\r\n\r\n"), HEAD_ANSWER);
    EXPECT_EQ(http_exchange(port, "HEAD /anything HTTP/1.0\n\n"), HEAD_ANSWER);

    const std::string segment_path = "/segment?url=" + percent_encode(origin_.url("/a/b/seg1.ts"));
    EXPECT_EQ(get(port, segment_path), SEGMENT_HEAD + test::hls_stream_file("a/b/seg1.ts"));

    // A missing upstream playlist (nothing listens) gives the 502.
    const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x/index.m3u8";
    EXPECT_EQ(get(port, "/segment?url=" + percent_encode(dead)), FAILURE);
}

TEST_F(HlsProxy, RelaysTheUpstreamVideoForEveryOtherPath) {
    const std::string upstream = origin_.url("/clip.mp4");
    StreamProxy proxy = start(upstream);
    const std::string clip = test::hls_stream_file("clip.mp4");
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                               std::to_string(clip.size()) + "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n" +
                               clip;
    for (const std::string request : {"GET /video HTTP/1.1\r\n\r\n", "GET /other/path HTTP/1.1\r\n\r\n", "GET\r\n\r\n",
                                      "POST /video HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}) {
        EXPECT_EQ(http_exchange(proxy.port(), request), answer) << request;
    }
    EXPECT_EQ(origin_.count("GET /clip.mp4"), 4u);
}

TEST_F(HlsProxy, EveryReferenceFetchedWithCurlIsTheOriginsFileByteForByte) {
    for (const std::string playlist : {"a/b/index.m3u8", "a/b/abs.m3u8", "k/index.m3u8"}) {
        SCOPED_TRACE(playlist);
        const std::string upstream = origin_.url("/" + playlist);
        StreamProxy proxy = start(upstream);
        const std::string base = "http://127.0.0.1:" + std::to_string(proxy.port());
        auto listed = run_capture("curl", {"-s", "-f", base + "/stream.m3u8"});
        ASSERT_TRUE(std::get<CommandOutput>(listed).ok());
        const std::string body = std::get<CommandOutput>(listed).stdout_data;
        const std::vector<std::string> paths = reference_paths(body, proxy.port());
        // Three segments, plus the key of the encrypted one.
        ASSERT_EQ(paths.size(), playlist.starts_with("k/") ? 4u : 3u) << body;
        for (const std::string& path : paths) {
            const std::optional<std::string> upstream_url = decode_segment_url(path);
            ASSERT_TRUE(upstream_url) << path;
            const std::string file = upstream_url->substr(origin_.base_url().size() + 1);
            auto fetched = run_capture("curl", {"-s", "-f", base + path});
            EXPECT_EQ(std::get<CommandOutput>(fetched).stdout_data, test::hls_stream_file(file)) << path;
        }
    }
}

TEST_F(HlsProxy, ANestedPlaylistIsAnsweredRewrittenAgainstItsOwnUrl) {
    StreamProxy proxy = start(origin_.url("/master.m3u8"));
    const std::string master = get(proxy.port(), "/stream.m3u8");
    const std::string nested_url = origin_.url("/a/b/index.m3u8");
    const std::string nested_path = "/segment?url=" + percent_encode(nested_url);
    ASSERT_NE(master.find("http://127.0.0.1:8989" + nested_path + "\n"), std::string::npos) << master;

    const std::string nested = get(proxy.port(), nested_path);
    // Its references name the level below it.
    EXPECT_EQ(nested, playlist_answer(rewrite_proxy_playlist(test::hls_stream_file("a/b/index.m3u8"), nested_url,
                                                             ProxyLinks{8989, "", 1})));
    EXPECT_NE(nested.find(percent_encode(origin_.url("/a/b/seg0.ts"))), std::string::npos);
}

// ffmpeg through the proxy decodes exactly what it decodes from the origin,
// for a nested playlist and for an encrypted one whose key comes through the
// proxy too.
TEST_F(HlsProxy, FfmpegThroughTheProxyDecodesWhatItDecodesFromTheOrigin) {
    if (!test::have_programs({"ffmpeg"})) GTEST_SKIP() << "ffmpeg is not installed";
    for (const std::string playlist : {"master.m3u8", "k/index.m3u8"}) {
        SCOPED_TRACE(playlist);
        const std::string direct = frame_hashes(origin_.url("/" + playlist));
        ASSERT_NE(direct.find("0,"), std::string::npos) << direct;
        StreamProxy proxy = start(origin_.url("/" + playlist));
        EXPECT_EQ(frame_hashes(proxy_source_url(proxy.port(), playlist)), direct);
    }
    EXPECT_EQ(origin_.count("GET /k/key.bin"), 2u);
}

// The relay passes the client's byte range to the origin and the origin's
// status and range fields back: ffmpeg sees a seekable file.
TEST_F(HlsProxy, VideoRelayHonoursByteRanges) {
    StreamProxy proxy = start(origin_.url("/tail.mp4"));
    const std::string file = test::hls_stream_file("tail.mp4");
    const std::string size = std::to_string(file.size());
    EXPECT_EQ(http_exchange(proxy.port(), "GET /video HTTP/1.1\r\nRange: bytes=1000-1999\r\n\r\n"),
              "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\n"
              "Content-Range: bytes 1000-1999/" + size + "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n" +
                  file.substr(1000, 1000));
    const size_t tail_from = file.size() - 300;
    EXPECT_EQ(http_exchange(proxy.port(), "GET /video HTTP/1.1\r\nRange: bytes=" + std::to_string(tail_from) + "-\r\n\r\n"),
              "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 300\r\nContent-Range: bytes " +
                  std::to_string(tail_from) + "-" + std::to_string(file.size() - 1) + "/" + size +
                  "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n" + file.substr(tail_from));
    EXPECT_EQ(http_exchange(proxy.port(), "GET /video HTTP/1.1\r\nRange: bytes=" + size + "-\r\n\r\n"),
              "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: video/mp4\r\nContent-Length: 0\r\n"
              "Content-Range: bytes */" + size + "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n");
    // The origin was asked for those ranges, and sent only them.
    const std::vector<std::string> transfers = origin_.transfers();
    const auto seen = [&](const std::string& line) {
        return std::find(transfers.begin(), transfers.end(), line) != transfers.end();
    };
    EXPECT_TRUE(seen("GET /tail.mp4 bytes=1000-1999 1000"));
    EXPECT_TRUE(seen("GET /tail.mp4 bytes=" + std::to_string(tail_from) + "- 300"));
    EXPECT_EQ(origin_.bytes_sent(), 1300u);
}

// An MP4 whose index sits at its end plays only when ffmpeg can jump there
// and back; started at 80 % (with the pipeline's short probe) it asks the
// origin for the bytes near 80 %.
TEST_F(HlsProxy, FfmpegPlaysAnMp4WithItsIndexAtTheEndFromAResumePoint) {
    if (!test::have_programs({"ffmpeg"})) GTEST_SKIP() << "ffmpeg is not installed";
    test::HlsOrigin origin(test::hls_long_stream_dir(), 0);
    ASSERT_TRUE(origin.running()) << origin.error();
    StreamProxy proxy = start(origin.url("/tail.mp4"));
    auto run = run_capture("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-probesize", "256k",
                                      "-analyzeduration", "1000000", "-ss", "16", "-i",
                                      proxy_source_url(proxy.port(), origin.url("/tail.mp4")), "-map", "0:v:0", "-f",
                                      "framemd5", "-"});
    const auto& out = std::get<CommandOutput>(run);
    ASSERT_TRUE(out.ok()) << out.stderr_data;
    EXPECT_NE(out.stdout_data.find("0,"), std::string::npos) << out.stdout_data;
    const size_t size = test::read_file(test::hls_long_stream_dir() + "/tail.mp4").size();
    bool from_near_resume = false;
    for (const std::string& line : origin.transfers()) {
        const size_t eq = line.find("bytes=");
        if (eq == std::string::npos) continue;
        const uint64_t start = std::stoull(line.substr(eq + 6));
        from_near_resume = from_near_resume || (start > size / 2 && start < size * 95 / 100);
    }
    EXPECT_TRUE(from_near_resume) << ::testing::PrintToString(origin.transfers());
}

// Signed and API-served playlists often have no ".m3u8": ffmpeg opens
// /video, and the proxy serves the answer as the playlist it is, rewritten
// against its own URL, whether the origin names its type or only its first
// bytes tell. A video whose query says m3u8 stays a video.
TEST_F(HlsProxy, ThePlaylistIsToldByTheAnswerWhenThePathDoesNotTell) {
    if (!test::have_programs({"ffmpeg"})) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string direct = frame_hashes(origin_.url("/a/b/index.m3u8"));
    ASSERT_NE(direct.find("0,"), std::string::npos);
    for (const std::string path : {"/a/b/index", "/a/b/index?ctype=text/plain"}) {
        SCOPED_TRACE(path);
        StreamProxy proxy = start(origin_.url(path));
        const std::string source = proxy_source_url(proxy.port(), origin_.url(path));
        ASSERT_TRUE(source.ends_with("/video")) << source;
        const std::string answer = get(proxy.port(), "/video");
        EXPECT_EQ(answer, playlist_answer(rewrite_proxy_playlist(test::hls_stream_file("a/b/index.m3u8"),
                                                                 origin_.url(path), proxy.port())));
        EXPECT_EQ(frame_hashes(source), direct);
    }
    StreamProxy video = start(origin_.url("/clip.mp4?fmt=m3u8"));
    const std::string clip = test::hls_stream_file("clip.mp4");
    const std::string answer = get(video.port(), "/video");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n")) << answer.substr(0, 200);
    EXPECT_TRUE(answer.ends_with(clip));
}

// A dead link answers ffmpeg with the 502 at once: a missing playlist, an
// HTML error page served where a playlist should be, a missing video.
TEST_F(HlsProxy, AnUpstreamThatIsNotTheStreamGetsTheFailure) {
    for (const std::string path : {"/missing/index.m3u8", "/html/index.m3u8", "/missing/film.mp4", "/missing/api"}) {
        StreamProxy proxy = start(origin_.url(path));
        const std::string source = proxy_source_url(proxy.port(), origin_.url(path));
        EXPECT_EQ(get(proxy.port(), source.substr(source.rfind('/'))), FAILURE) << path;
    }
}

// A decoded URL of any other scheme, or an option-like text, would make
// curl read local files or take an option: such a request gets the 502 and
// curl is never started for it.
TEST_F(HlsProxy, OnlyHttpUrlsReachCurl) {
    test::TempDir bin;
    const std::string curl_log = bin / "curl.log";
    test::write_script(bin / "curl", "printf '%s\\n' \"$*\" >> '" + curl_log + "'\nexec '" +
                                         test::find_in_path("curl") + "' \"$@\"\n");
    test::EnvGuard path("PATH", bin.path() + ":/usr/bin:/bin");

    StreamProxy proxy = start("file:///etc/passwd");
    const std::vector<std::string> refused = {"file:///etc/passwd",        "file:///tmp/x.m3u8",
                                              "ftp://127.0.0.1/seg.ts",    "dict://127.0.0.1:11211/stat",
                                              "gopher://127.0.0.1:70/_x",  "/etc/passwd",
                                              "-o/tmp/qz-proxy-owned",     "--config=/etc/passwd.m3u8",
                                              "HTTP://127.0.0.1/upper.ts", " http://127.0.0.1/space.ts"};
    for (const std::string& url : refused) {
        EXPECT_EQ(get(proxy.port(), "/segment?url=" + percent_encode(url)), FAILURE) << url;
    }
    EXPECT_EQ(get(proxy.port(), "/stream.m3u8"), FAILURE);
    EXPECT_EQ(get(proxy.port(), "/video"), FAILURE);
    EXPECT_EQ(test::read_file(curl_log), "");

    // The same proxy still fetches an http segment.
    const std::string seg = origin_.url("/a/b/seg0.ts");
    EXPECT_EQ(get(proxy.port(), "/segment?url=" + percent_encode(seg)),
              SEGMENT_HEAD + test::hls_stream_file("a/b/seg0.ts"));
    EXPECT_NE(test::read_file(curl_log).find(seg), std::string::npos);
}

TEST_F(HlsProxy, ASilentClientIsDroppedAfterFourSecondsWithoutBlockingOthers) {
    StreamProxy proxy = start(origin_.url("/a/b/index.m3u8"));
    UniqueFd silent = connect_to(proxy.port());
    ASSERT_TRUE(silent);
    const auto began = Clock::now();
    std::this_thread::sleep_for(100ms);
    const std::string seg = origin_.url("/a/b/seg2.ts");
    EXPECT_EQ(get(proxy.port(), "/segment?url=" + percent_encode(seg)),
              SEGMENT_HEAD + test::hls_stream_file("a/b/seg2.ts"));
    EXPECT_LT(Clock::now() - began, 3s) << "the silent client held up the other";

    std::optional<std::string> dropped = read_to_close(silent.get(), 10s);
    const auto waited = Clock::now() - began;
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, "") << "a silent client gets no answer";
    EXPECT_GE(waited, 3900ms);
    EXPECT_LT(waited, 7s);
}

// At most 64 clients wait to finish their heads: the next one takes the
// place of the one waiting longest, which is closed at once; the others are
// dropped at their deadline, and the proxy serves again.
TEST_F(HlsProxy, ConnectionsBeyondTheLimitCloseTheLongestWaiting) {
    StreamProxy proxy = start(origin_.url("/a/b/index.m3u8"));
    std::vector<UniqueFd> idle;
    for (size_t i = 0; i < PROXY_MAX_HANDLERS; ++i)
        idle.push_back(connect_to(proxy.port()));
    std::this_thread::sleep_for(300ms);  // the listener accepts them all

    UniqueFd extra = connect_to(proxy.port());
    ASSERT_TRUE(extra);
    const auto began = Clock::now();
    std::optional<std::string> oldest = read_to_close(idle.front().get(), 3s);
    ASSERT_TRUE(oldest) << "the longest-waiting client was kept";
    EXPECT_EQ(*oldest, "");
    EXPECT_LT(Clock::now() - began, 1s);

    for (size_t i = 1; i < idle.size(); ++i)
        EXPECT_EQ(read_to_close(idle[i].get(), 10s).value_or("<open>"), "");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(http_exchange(proxy.port(), "HEAD / HTTP/1.1\r\n\r\n"), HEAD_ANSWER);
}

// A listening socket that never accepts: curl connects into its backlog and
// waits for an answer that never comes.
class SilentUpstream {
public:
    SilentUpstream() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_.get(), 256) == 0 &&
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port_ = ntohs(addr.sin_port);
        }
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    bool ok() const { return port_ != 0; }

private:
    UniqueFd fd_;
    uint16_t port_ = 0;
};

// Strangers whose requests hang upstream hold every place they may have: the
// next stranger is closed at once, while the session's own requests (they
// carry its key) are still served at once.
TEST_F(HlsProxy, StrangersHoldingEveryPlaceNeverKeepTheSessionWaiting) {
    SilentUpstream silent;
    ASSERT_TRUE(silent.ok());
    StreamProxy proxy = start(origin_.url("/a/b/index.m3u8"));
    const std::string stuck = "/segment?url=" + percent_encode(silent.url("/stuck.ts"));
    std::vector<UniqueFd> strangers;
    for (size_t i = 0; i < PROXY_MAX_HANDLERS; ++i) {
        strangers.push_back(connect_to(proxy.port()));
        const std::string request = "GET " + stuck + " HTTP/1.1\r\n\r\n";
        ::send(strangers.back().get(), request.data(), request.size(), MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(500ms);  // every one handled, its curl waiting

    const auto began = Clock::now();
    EXPECT_EQ(get(proxy.port(), "/segment?url=" + percent_encode(origin_.url("/a/b/seg1.ts"))), "");
    EXPECT_LT(Clock::now() - began, 1s);

    const std::string seg = "/segment?k=" + proxy.key() + "&url=" + percent_encode(origin_.url("/a/b/seg1.ts"));
    const auto own = Clock::now();
    EXPECT_EQ(get(proxy.port(), seg), SEGMENT_HEAD + test::hls_stream_file("a/b/seg1.ts"));
    EXPECT_EQ(get(proxy.port(), "/stream.m3u8?k=" + proxy.key()).substr(0, PLAYLIST_HEAD_PREFIX.size()),
              PLAYLIST_HEAD_PREFIX);
    EXPECT_LT(Clock::now() - own, 3s);
}

// Clients that trickle their heads a byte at a time are dropped at their
// deadline, and meanwhile the session's requests are answered promptly.
TEST_F(HlsProxy, TricklingClientsAreDroppedAtTheirDeadlineWhileTheSessionIsServed) {
    StreamProxy proxy = start(origin_.url("/a/b/index.m3u8"));
    std::vector<UniqueFd> tricklers;
    for (size_t i = 0; i < PROXY_MAX_HANDLERS + 8; ++i)
        tricklers.push_back(connect_to(proxy.port()));
    const auto began = Clock::now();
    const std::string seg = "/segment?k=" + proxy.key() + "&url=" + percent_encode(origin_.url("/a/b/seg2.ts"));
    size_t served = 0;
    std::string answer;
    while (Clock::now() - began < 5500ms) {
        for (UniqueFd& fd : tricklers) ::send(fd.get(), "G", 1, MSG_NOSIGNAL);
        const auto asked = Clock::now();
        answer = get(proxy.port(), seg);
        if (answer == SEGMENT_HEAD + test::hls_stream_file("a/b/seg2.ts") && Clock::now() - asked < 1500ms) ++served;
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_GE(served, 4u) << answer.substr(0, 200);
    // Each was closed without an answer once its time was up.
    for (UniqueFd& fd : tricklers) EXPECT_EQ(read_to_close(fd.get(), 1s).value_or("<open>"), "");
}

// A player that hangs up in the middle of a relay must not take the program
// down with a SIGPIPE, nor keep the proxy from serving the next request.
TEST_F(HlsProxy, AClientHangingUpMidRelayLeavesTheProxyServing) {
    test::StaticServer files;
    files.put("big.bin", std::string(8 << 20, 'x'));
    StreamProxy proxy = start(files.url("/big.bin"));
    for (int i = 0; i < 3; ++i) {
        UniqueFd fd = connect_to(proxy.port());
        const std::string request = "GET /video HTTP/1.1\r\n\r\n";
        ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
        char buf[1024];
        ASSERT_GT(::recv(fd.get(), buf, sizeof buf, 0), 0);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(http_exchange(proxy.port(), "HEAD / HTTP/1.1\r\n\r\n"), HEAD_ANSWER);
}

// ASan keeps freed blocks resident in its quarantine and TSan adds shadow
// memory, so under them a peak figure measures the sanitizer, not the proxy.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool PEAK_RSS_IS_MEASURABLE = false;
#else
constexpr bool PEAK_RSS_IS_MEASURABLE = true;
#endif

// The peak resident memory of this test program, in KiB.
long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A playlist that never ends is cut at its cap: the 502 comes at once, the
// proxy holds no more than the cap, and the session's own request says why
// in the log.
TEST_F(HlsProxy, AnEndlessPlaylistGetsTheFailureAtItsCap) {
    const std::string upstream = origin_.url("/endless/index.m3u8");
    StreamProxy proxy = start(upstream);
    test::StderrCapture log;
    const long before = peak_rss_kib();
    const auto began = Clock::now();
    EXPECT_EQ(get(proxy.port(), "/stream.m3u8?k=" + proxy.key()), FAILURE);
    EXPECT_EQ(get(proxy.port(), "/video"), FAILURE);
    EXPECT_LT(Clock::now() - began, 8s);
    if (PEAK_RSS_IS_MEASURABLE) {
        EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "KiB held for two capped playlists";
    }
    EXPECT_EQ(log.text(), "[Proxy] Refusing playlist (Response too large (over 4 MiB)): " + upstream + "\n");
    EXPECT_EQ(http_exchange(proxy.port(), "HEAD / HTTP/1.1\r\n\r\n"), HEAD_ANSWER);
}

// A small playlist can still rewrite into a huge answer (a long URL behind
// every short line): past the rewrite's cap it is the 502, a playlist under
// it is served whole.
TEST_F(HlsProxy, ARewriteThatWouldPassItsCapGetsTheFailure) {
    StreamProxy proxy = start(origin_.url("/a/b/index.m3u8"));
    const std::string long_dir = "/lines/" + std::string(3000, 'd') + "/list.m3u8";
    const std::string huge = origin_.url(long_dir + "?n=200000");
    test::StderrCapture log;
    const long before = peak_rss_kib();
    EXPECT_EQ(get(proxy.port(), "/segment?k=" + proxy.key() + "&url=" + percent_encode(huge)), FAILURE);
    if (PEAK_RSS_IS_MEASURABLE) {
        EXPECT_LT(peak_rss_kib() - before, 96 * 1024) << "KiB held for a refused rewrite";
    }
    EXPECT_EQ(log.text(), "[Proxy] Refusing playlist (rewritten Response too large (over 32 MiB)): " + huge + "\n");

    const std::string small = origin_.url(long_dir + "?n=100");
    const std::string answer = get(proxy.port(), "/segment?url=" + percent_encode(small));
    std::string lines = "#EXTM3U\n";
    for (int i = 0; i < 100; ++i) lines += "a\n";
    EXPECT_EQ(answer, playlist_answer(rewrite_proxy_playlist(lines, small, ProxyLinks{proxy.port(), "", 1})));
}

// A master playlist that names itself is served at the session's level and
// three nested ones below it, and refused with the 502 below that; ffmpeg
// given it ends instead of fetching it round and round.
TEST_F(HlsProxy, AMasterThatNamesItselfIsRefusedBelowTheThirdNestedLevel) {
    const std::string upstream = origin_.url("/self/master.m3u8");
    StreamProxy proxy = start(upstream);
    test::StderrCapture log;
    std::string path = "/stream.m3u8?k=" + proxy.key();
    for (int level = 0; level <= MAX_PLAYLIST_NESTING; ++level) {
        const std::string answer = get(proxy.port(), path);
        ASSERT_TRUE(answer.starts_with(PLAYLIST_HEAD_PREFIX)) << "level " << level << ": " << answer;
        const std::vector<std::string> refs = reference_paths(answer.substr(answer.find("\r\n\r\n") + 4), proxy.port());
        ASSERT_EQ(refs.size(), 1u) << answer;
        path = refs[0];
    }
    EXPECT_EQ(get(proxy.port(), path), FAILURE) << path;
    EXPECT_EQ(origin_.count("GET /self/master.m3u8"), 4u);
    EXPECT_EQ(log.text(), "[Proxy] Refusing playlist (nested deeper than 3): " + upstream + "\n");

    if (!test::have_programs({"ffmpeg", "timeout"})) GTEST_SKIP() << "ffmpeg is not installed";
    const auto began = Clock::now();
    auto run = run_capture("timeout", {"20", "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i",
                                       proxy_source_url(proxy.port(), upstream, proxy.key()), "-f", "null", "-"});
    const auto& out = std::get<CommandOutput>(run);
    EXPECT_FALSE(out.ok());
    EXPECT_LT(Clock::now() - began, 10s) << out.stderr_data;
    EXPECT_LT(origin_.count("GET /self/master.m3u8"), 4u + 20u) << "fetches of the master while ffmpeg ran";
}

TEST_F(HlsProxy, StartsOnAnEphemeralPortWhen8989IsBusy) {
    UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;  // earlier tests' connections may still sit in TIME_WAIT
    ::setsockopt(holder.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(PROXY_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder.get(), 1), 0);

    test::StderrCapture log;
    StreamProxy proxy = start(origin_.url("/a/b/index.m3u8"));
    EXPECT_NE(proxy.port(), PROXY_PORT);
    EXPECT_GT(proxy.port(), 0);
    EXPECT_EQ(log.text(), "[Proxy] Port 8989 unavailable (Address already in use), using ephemeral port...\n");
    EXPECT_EQ(http_exchange(proxy.port(), "HEAD / HTTP/1.1\r\n\r\n"), HEAD_ANSWER);
}

TEST_F(HlsProxy, StopIsIdempotentAndTheListenerIsGoneWhenItReturns) {
    test::StderrCapture log;
    StreamProxy proxy = start(origin_.url("/a/b/index.m3u8"));
    const uint16_t port = proxy.port();
    EXPECT_TRUE(proxy.running());
    EXPECT_EQ(http_exchange(port, "HEAD / HTTP/1.1\r\n\r\n"), HEAD_ANSWER);

    const auto began = Clock::now();
    stop_stream_proxy(proxy);
    const auto took = Clock::now() - began;
    EXPECT_LT(took, 500ms);
    EXPECT_FALSE(proxy.running());
    EXPECT_FALSE(connect_to(port)) << "still listening after the stop";

    const auto again = Clock::now();
    stop_stream_proxy(proxy);
    EXPECT_LT(Clock::now() - again, 5ms);
    EXPECT_EQ(log.text(),
              "[Proxy] Started HTTP streaming proxy on 127.0.0.1:8989\n"
              "[Proxy] Listener terminated on port 8989\n");

    // The port is free for the next session at once.
    StreamProxy next = start(origin_.url("/a/b/index.m3u8"));
    EXPECT_EQ(next.port(), PROXY_PORT);
}

TEST(ProxySourceUrl, PicksThePlaylistOrVideoPath) {
    EXPECT_EQ(proxy_source_url(8989, "http://h/a/index.m3u8?x=1"), "http://127.0.0.1:8989/stream.m3u8");
    EXPECT_EQ(proxy_source_url(40123, "http://h/film.mp4"), "http://127.0.0.1:40123/video");
    // The path decides, not a substring anywhere in the URL; a path that does
    // not tell goes to /video, which the answer then decides.
    EXPECT_EQ(proxy_source_url(8989, "http://h/film.mp4?fmt=.m3u8"), "http://127.0.0.1:8989/video");
    EXPECT_EQ(proxy_source_url(8989, "http://h/api/play/42"), "http://127.0.0.1:8989/video");
}

}  // namespace
}  // namespace qz
