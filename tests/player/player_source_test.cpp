// ctest-labels: host
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "player/player_control.h"
#include "process/command.h"
#include "support/env_guard.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/stderr_capture.h"
#include "support/loopback_server.h"
#include "support/fw_device.h"
#include "support/hls_origin.h"

namespace qz {
namespace {

// Python's own http.server on a port it picks, serving a temporary folder;
// its log on standard error tells which paths were asked for.
class StaticHttpServer {
public:
    StaticHttpServer() {
        test::make_dirs(files_ / "www");
        const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        auto spawned = spawn_shell("exec " + python + " -u -m http.server 0 --bind 127.0.0.1 --directory '" +
                                   (files_ / "www") + "' >'" + (files_ / "out") + "' 2>'" + (files_ / "err") + "'");
        if (auto* child = std::get_if<ChildProcess>(&spawned)) child_ = std::move(*child);
        // "Serving HTTP on 127.0.0.1 port N (...) ..." once it listens.
        test::fw_wait_until([&] {
            const std::string out = test::read_file(files_ / "out");
            const size_t at = out.find(" port ");
            if (at != std::string::npos) port_ = std::atoi(out.c_str() + at + 6);
            return port_ > 0 || child_.try_wait().has_value();
        });
    }

    bool running() const { return port_ > 0; }
    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }
    void put(const std::string& path, const std::string& bytes) const { test::write_file(files_ / ("www/" + path), bytes); }
    // Request targets in order, as the server logged them.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::istringstream log(test::read_file(files_ / "err"));
        for (std::string line; std::getline(log, line);) {
            const size_t at = line.find("\"GET ");
            if (at != std::string::npos) out.push_back(line.substr(at + 5, line.find(' ', at + 5) - at - 5));
        }
        return out;
    }

private:
    test::TempDir files_;
    ChildProcess child_;
    int port_ = 0;
};

// The playlist fetch runs the real curl against the loopback server; the
// rewritten playlist lands under a device root.
class PlayerSourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.running()); }

    std::string playlist_path() const { return root_ / "tmp/trimui_player/stream.m3u8"; }

    test::TempDir root_;
    test::EnvGuard env_{"QZ_DEVICE_ROOT", root_.path()};
    StaticHttpServer server_;
};

TEST_F(PlayerSourceTest, PlaylistIsRewrittenAndItsPathHandedOn) {
    server_.put("hls/show/index.m3u8",
                "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\r\n\r\n"
                "#EXTINF:10.0,\r\nseg0.ts\r\n#EXTINF:10.0,\r\n  /other/seg1.ts  \r\n"
                "#EXTINF:10.0,\r\nhttps://cdn.example/seg2.ts\r\n#EXT-X-ENDLIST");
    const std::string url = server_.url("/hls/show/index.m3u8");
    const std::string origin = server_.url("");
    test::StderrCapture log;

    EXPECT_EQ(prepare_player_source(url), playlist_path());
    EXPECT_EQ(test::read_file(playlist_path()),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + origin + "/hls/show/key.bin\"\n"
              "#EXTINF:10.0,\n" + origin + "/hls/show/seg0.ts\n#EXTINF:10.0,\n" + origin + "/other/seg1.ts\n"
              "#EXTINF:10.0,\nhttps://cdn.example/seg2.ts\n#EXT-X-ENDLIST\n");
    EXPECT_EQ(log.text(), "[Player] Successfully prepared local rewritten HLS playlist: " + playlist_path() + "\n");
    EXPECT_EQ(server_.requests(), std::vector<std::string>{"/hls/show/index.m3u8"});
}

TEST_F(PlayerSourceTest, SignedUrlWithSlashInItsTokenAndBytesThatAreNotUtf8) {
    server_.put("live/index.m3u8", "#EXTM3U\nseg\xff" "0.ts\n");
    const std::string url = server_.url("/live/index.m3u8?token=a/b+c==&exp=9");
    EXPECT_EQ(prepare_player_source(url), playlist_path());
    EXPECT_EQ(test::read_file(playlist_path()), "#EXTM3U\n" + server_.url("/live/seg\xEF\xBF\xBD" "0.ts") + "\n");
}

// A 404 page, or an HTML page served where the playlist should be, is not a
// playlist: nothing is copied and the player gets the URL itself.
TEST_F(PlayerSourceTest, AnAnswerThatIsNotAPlaylistIsNotCopied) {
    server_.put("hls/denied/index.m3u8", "<!DOCTYPE html><html><body>Access denied</body></html>\n");
    for (const std::string& url : {server_.url("/hls/missing/index.m3u8"), server_.url("/hls/denied/index.m3u8")}) {
        EXPECT_EQ(prepare_player_source(url), url);
        EXPECT_FALSE(test::path_exists(playlist_path()));
    }
}

// Keys, init segments, renditions and I-frame playlists are named by URI="..."
// attributes; the player reads the copy from /tmp, so each is made absolute
// exactly like a segment line (every one of a line, an empty one the base).
TEST_F(PlayerSourceTest, UriAttributesResolveLikeSegmentLines) {
    const std::string url = "http://cdn.example/hls/show/master.m3u8?sig=a/b";
    const std::string base = "http://cdn.example/hls/show/";
    const struct {
        std::string line, want;
    } cases[] = {
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x01", "#EXT-X-KEY:METHOD=AES-128,URI=\"" + base + "key.bin\",IV=0x01"},
        {"#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"", "#EXT-X-MAP:URI=\"" + base + "init.mp4\",BYTERANGE=\"720@0\""},
        {"#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"vi\",URI=\"/audio/vi.m3u8\"",
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"vi\",URI=\"http://cdn.example/audio/vi.m3u8\""},
        {"#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"iframes/720.m3u8\"",
         "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"" + base + "iframes/720.m3u8\""},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k\"", "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k\""},
        {"#EXT-X-SESSION-KEY:URI=\"\"", "#EXT-X-SESSION-KEY:URI=\"" + base + "\""},
        {"#X-TWO:URI=\"a.bin\",OTHER-URI=\"b.bin\"", "#X-TWO:URI=\"" + base + "a.bin\",OTHER-URI=\"" + base + "b.bin\""},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"unterminated", "#EXT-X-KEY:METHOD=AES-128,URI=\"unterminated"},
        {"#EXTINF:10.0,", "#EXTINF:10.0,"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_playlist(c.line + "\n", url), c.want + "\n") << c.line;
}

// Signed and API-served playlists often have no ".m3u8": the answer decides,
// by its content type or its first bytes. A video behind such a URL is given
// to the player as it is, after its first bytes.
TEST_F(PlayerSourceTest, APathThatDoesNotTellIsDecidedByTheAnswer) {
    server_.put("api/play", "#EXTM3U\n#EXTINF:2.0,\nseg0.ts\n");
    server_.put("api/film", std::string("\0\0\0\x20" "ftypisom", 12) + std::string(200000, 'v'));
    const std::string playlist = server_.url("/api/play?id=7");
    EXPECT_EQ(prepare_player_source(playlist), playlist_path());
    EXPECT_EQ(test::read_file(playlist_path()), "#EXTM3U\n#EXTINF:2.0,\n" + server_.url("/api/seg0.ts") + "\n");
    ASSERT_EQ(::unlink(playlist_path().c_str()), 0);
    const std::string film = server_.url("/api/film");
    EXPECT_EQ(prepare_player_source(film), film);
    EXPECT_FALSE(test::path_exists(playlist_path()));
    // An MP4 whose query says m3u8 is not fetched at all.
    const std::string mp4 = server_.url("/film.mp4?fmt=m3u8");
    EXPECT_EQ(prepare_player_source(mp4), mp4);
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/api/play?id=7", "/api/film"}));
}

// What the player is handed must play: real ffmpeg decodes the local copy of
// an AES-128 stream (its key named relatively) and of a fragmented MP4 stream
// (its init segment named by #EXT-X-MAP) exactly as it decodes the origin's.
TEST_F(PlayerSourceTest, RealFfmpegPlaysTheCopyOfEncryptedAndFragmentedStreams) {
    if (!test::have_programs({"ffmpeg"})) GTEST_SKIP() << "ffmpeg is not installed";
    test::HlsOrigin origin;
    ASSERT_TRUE(origin.running()) << origin.error();
    auto frame_hashes = [](const std::string& source) {
        auto run = run_capture("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-protocol_whitelist",
                                          "file,http,tcp,crypto", "-i", source, "-map", "0:v:0", "-f", "framemd5", "-"});
        const auto& out = std::get<CommandOutput>(run);
        EXPECT_TRUE(out.ok()) << source << ": " << out.stderr_data;
        return out.stdout_data;
    };
    for (const std::string stream : {"/k/index.m3u8", "/f/index.m3u8"}) {
        SCOPED_TRACE(stream);
        const std::string direct = frame_hashes(origin.url(stream));
        ASSERT_NE(direct.find("0,"), std::string::npos) << direct;
        ASSERT_EQ(prepare_player_source(origin.url(stream)), playlist_path());
        EXPECT_EQ(frame_hashes(playlist_path()), direct);
    }
    EXPECT_EQ(origin.count("GET /k/key.bin"), 2u);
    EXPECT_EQ(origin.count("GET /f/init.mp4"), 2u);
}

TEST_F(PlayerSourceTest, FailedFetchesGiveTheUrlUnchanged) {
    server_.put("hls/empty.m3u8", "");
    struct Case {
        const char* name;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"empty answer", server_.url("/hls/empty.m3u8")},
        {"connection refused", "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/a.m3u8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prepare_player_source(c.url), c.url);
        EXPECT_FALSE(test::path_exists(playlist_path()));
    }
}

// A playlist past its cap is not copied, whether its path names it or only
// its answer does (an endless one included), and a small playlist whose copy
// would grow past the copy's cap (a long URL made absolute on every line)
// neither: the URL goes on unchanged, the log says why.
TEST_F(PlayerSourceTest, PlaylistsPastTheirCapsAreNotCopied) {
    test::HlsOrigin origin;
    ASSERT_TRUE(origin.running()) << origin.error();
    const std::string long_dir = "/lines/" + std::string(3000, 'd');
    struct Case {
        const char* name;
        std::string url;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"endless playlist", origin.url("/endless/index.m3u8"), "Response too large (over 4 MiB)"},
        {"endless answer of unknown kind", origin.url("/endless/play"), "Response too large (over 4 MiB)"},
        {"copy past its cap", origin.url(long_dir + "/list.m3u8?n=20000"), "Response too large (over 32 MiB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StderrCapture log;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(prepare_player_source(c.url), c.url);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
        EXPECT_FALSE(test::path_exists(playlist_path()));
        EXPECT_EQ(log.text(), "[Player] Stream playlist not copied: " + c.why + "\n");
    }
}

TEST_F(PlayerSourceTest, OtherUrlsAreHandedOnWithoutAFetch) {
    server_.put("film.mp4", "not a playlist");
    const std::vector<std::string> urls = {
        server_.url("/film.mp4"),
        "httpx://127.0.0.1:1/a.m3u8",     // starts with "http" but is no web URL
        "rtmp://127.0.0.1/live/a.m3u8",
        "/mnt/SDCARD/Videos/a.m3u8",
        "",
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        EXPECT_EQ(prepare_player_source(url), url);
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(test::path_exists(playlist_path()));
}

TEST_F(PlayerSourceTest, NoControlDirectoryOrNoCurlGivesTheUrlUnchanged) {
    server_.put("a.m3u8", "#EXTM3U\nseg.ts\n");
    const std::string url = server_.url("/a.m3u8");
    test::write_file(root_ / "tmp/trimui_player", "a file where the folder belongs");
    EXPECT_EQ(prepare_player_source(url), url);
    ASSERT_EQ(::unlink((root_ / "tmp/trimui_player").c_str()), 0);
    {
        test::TempDir empty_bin;
        test::EnvGuard path("PATH", empty_bin.path());
        EXPECT_EQ(prepare_player_source(url), url);
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(test::path_exists(playlist_path()));
}

}  // namespace
}  // namespace qz
