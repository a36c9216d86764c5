// How a stream URL and an upstream answer are read: whether a URL names a
// playlist, the heads curl prints in front of a body, the byte range a
// client asks for and the head the proxy answers a video with.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "player/http_head.h"
#include "player/stream_kind.h"

namespace qz {
namespace {

struct KindCase {
    const char* url;
    StreamKind kind;
};

// Only the extension of the last path segment decides, compared without regard to case, after the
// query and fragment are cut off: .m3u8 or .m3u gives Playlist, another extension gives Media, and
// no extension gives Unknown. So an m3u8 in the host or in an earlier segment (a.m3u8/view) still
// gives Unknown.
TEST(StreamKind, TheUrlsPathDecidesWhenItCan) {
    const KindCase cases[] = {
        {"http://cdn.example/a/b/index.m3u8", StreamKind::Playlist},
        {"https://cdn.example/live/Master.M3U8?token=abc/def", StreamKind::Playlist},
        {"http://cdn.example/list.m3u", StreamKind::Playlist},
        {"http://cdn.example/a/index.m3u8#t=10", StreamKind::Playlist},
        // A query or fragment saying m3u8 does not make a video a playlist.
        {"http://cdn.example/film.mp4?format=m3u8", StreamKind::Media},
        {"http://cdn.example/film.MP4?next=/x/index.m3u8", StreamKind::Media},
        {"http://cdn.example/seg/000123.ts", StreamKind::Media},
        {"http://cdn.example/f/seg1.m4s", StreamKind::Media},
        {"http://cdn.example/k/key.key", StreamKind::Media},
        // Signed and API-served streams often name nothing.
        {"http://api.example/stream/8f2c?sig=1.m3u8", StreamKind::Unknown},
        {"http://api.example/play", StreamKind::Unknown},
        {"http://api.example", StreamKind::Unknown},
        {"http://m3u8.example/watch", StreamKind::Unknown},
        {"http://cdn.example/a.m3u8/view", StreamKind::Unknown},
    };
    // Streaming the URL into the failure names the row that failed, since all rows share one
    // EXPECT.
    for (const KindCase& c : cases) EXPECT_EQ(stream_kind_of_url(c.url), c.kind) << c.url;
}

TEST(StreamKind, AnswersThatArePlaylists) {
    // Matching ignores case, a ';' parameter and surrounding spaces, but the whole type must
    // match, so a longer subtype such as "-extra" is rejected.
    for (const char* type : {"application/vnd.apple.mpegurl", "application/x-mpegURL", "audio/mpegurl",
                             "Audio/X-MpegUrl; charset=UTF-8", " application/vnd.apple.mpegurl "}) {
        EXPECT_TRUE(is_hls_content_type(type)) << type;
    }
    for (const char* type : {"", "video/mp4", "text/plain", "application/octet-stream", "text/html",
                             "application/vnd.apple.mpegurl-extra"}) {
        EXPECT_FALSE(is_hls_content_type(type)) << type;
    }
    // The body check looks only at the start: a byte-order mark and leading blank lines or spaces
    // are skipped, the full "#EXTM3U" tag is required, and the tag found later in an HTML page
    // does not count.
    EXPECT_TRUE(starts_like_playlist("#EXTM3U\n#EXT-X-VERSION:3\n"));
    EXPECT_TRUE(starts_like_playlist("\xEF\xBB\xBF#EXTM3U\r\n"));
    EXPECT_TRUE(starts_like_playlist("\r\n  #EXTM3U\n"));
    EXPECT_FALSE(starts_like_playlist(""));
    EXPECT_FALSE(starts_like_playlist("#EXTM3"));
    EXPECT_FALSE(starts_like_playlist("<!DOCTYPE html><html>#EXTM3U"));
    // The length 12 is passed because the bytes begin with NULs; building the string from the bare
    // literal would stop at the first NUL and test an empty string.
    EXPECT_FALSE(starts_like_playlist(std::string("\0\0\0\x20" "ftypisom", 12)));
}

TEST(HttpHead, LengthEndsAtTheBlankLine) {
    // The length includes the blank line and stops right before the body: 17 for the status line,
    // 6 for "A: b\r\n" and 2 for the blank line gives 25. The LF-only form gives 16 + 5 + 1 = 22.
    EXPECT_EQ(head_length("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), 25u);
    EXPECT_EQ(head_length("HTTP/1.0 200 OK\nA: b\n\nbody"), 22u);
    // Without a blank line the head is not complete yet, so nullopt is returned rather than the
    // length seen so far.
    EXPECT_EQ(head_length("HTTP/1.1 200 OK\r\nA: b\r\n"), std::nullopt);
    // The first blank line counts, whichever form it takes.
    EXPECT_EQ(head_length("HTTP/1.1 200 OK\n\nX\r\n\r\n"), 17u);
}

TEST(HttpHead, StatusAndFields) {
    // Field names are looked up without regard to case, values are trimmed at both ends, an empty
    // value stays "" and is not confused with an absent field (nullopt), and a line without a
    // colon is skipped without failing the parse.
    const auto head = parse_http_head(
        "HTTP/1.1 206 Partial Content\r\nContent-Range:  bytes 100-199/1000 \r\nACCEPT-RANGES: bytes\r\n"
        "content-length: 100\r\nX-Empty:\r\nno colon here\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 206);
    EXPECT_EQ(head->field("content-range"), "bytes 100-199/1000");
    EXPECT_EQ(head->field("accept-ranges"), "bytes");
    EXPECT_EQ(head->field("content-length"), "100");
    EXPECT_EQ(head->field("x-empty"), "");
    EXPECT_EQ(head->field("location"), std::nullopt);
    // HTTP/2 has no minor version and may carry an empty reason phrase.
    const auto http2 = parse_http_head("HTTP/2 404 \r\ncontent-type: text/html\r\n\r\n");
    ASSERT_TRUE(http2);
    EXPECT_EQ(http2->status, 404);
    // Each of these is rejected: no "HTTP/" prefix, a missing status, a non-digit in the status,
    // or a status of only two digits.
    for (const char* bad : {"", "ICY 200 OK\r\n\r\n", "HTTP/1.1\r\n\r\n", "HTTP/1.1 2x0 OK\r\n\r\n",
                            "HTTP/1.1 20 OK\r\n\r\n", "<html>\r\n\r\n"}) {
        EXPECT_FALSE(parse_http_head(bad)) << bad;
    }
}

// With -i and -L curl prints one head per answer it got: interim answers and
// the redirects it followed come before the answer that owns the body.
TEST(HttpHead, InterimAnswersAndFollowedRedirectsAreFollowed) {
    struct Case {
        const char* head;
        bool followed;
    };
    const Case cases[] = {
        {"HTTP/1.1 100 Continue\r\n\r\n", true},
        {"HTTP/1.1 302 Found\r\nLocation: /other\r\n\r\n", true},
        {"HTTP/1.1 301 Moved\r\nlocation: http://x/y\r\n\r\n", true},
        {"HTTP/1.1 307 Temporary Redirect\r\nLocation: /o\r\n\r\n", true},
        {"HTTP/1.1 302 Found\r\n\r\n", false},  // nowhere to go: curl stops here
        {"HTTP/1.1 304 Not Modified\r\nLocation: /o\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\n\r\n", false},
        {"HTTP/1.1 404 Not Found\r\n\r\n", false},
    };
    // The parse result is dereferenced unchecked because every head in the table parses. A 302
    // without Location and a 304 with one both end the chain.
    for (const Case& c : cases) EXPECT_EQ(head_is_followed(*parse_http_head(c.head)), c.followed) << c.head;
}

TEST(RequestRange, OneByteRangeIsPassedOn) {
    struct Case {
        const char* request;
        std::optional<std::string> range;
    };
    // Only a single byte range passes, with its name matched without regard to case and its value
    // trimmed. A suffix range such as "-500" is allowed. Several ranges, another unit, "bytes=-",
    // non-digits or a number too large to hold all give nullopt.
    const Case cases[] = {
        {"GET /video HTTP/1.1\r\nRange: bytes=0-\r\n\r\n", "bytes=0-"},
        {"GET /video HTTP/1.1\r\nUser-Agent: Lavf\r\nrange:   bytes=1234-5678  \r\n\r\n", "bytes=1234-5678"},
        {"GET /video HTTP/1.1\nRANGE: bytes=-500\n\n", "bytes=-500"},
        {"GET /video HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET /video HTTP/1.1\r\nRange: bytes=0-1,5-9\r\n\r\n", std::nullopt},
        {"GET /video HTTP/1.1\r\nRange: items=0-9\r\n\r\n", std::nullopt},
        {"GET /video HTTP/1.1\r\nRange: bytes=-\r\n\r\n", std::nullopt},
        {"GET /video HTTP/1.1\r\nRange: bytes=1-2\r\nX: y\r\n\r\n", "bytes=1-2"},
        {"GET /video HTTP/1.1\r\nRange: bytes=a-\r\n\r\n", std::nullopt},
        {"GET /video HTTP/1.1\r\nRange: bytes=99999999999999999999-\r\n\r\n", std::nullopt},
        // The request line itself is never a field.
        {"GET /Range: bytes=1- HTTP/1.1\r\n\r\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(request_byte_range(c.request), c.range) << c.request;
}

TEST(RelayHead, CarriesTheStatusAndRangeFieldsOfTheUpstream) {
    const auto partial = parse_http_head(
        "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\nContent-Length: 100\r\n"
        "Content-Range: bytes 100-199/1000\r\nAccept-Ranges: bytes\r\nSet-Cookie: a=b\r\n\r\n");
    // The status line is always rewritten as HTTP/1.1 with the upstream code and reason.
    // Content-Type is replaced by the given type, Content-Length, Content-Range and Accept-Ranges
    // are copied in that order when present, other fields such as Set-Cookie are dropped, and
    // Connection: close ends the head.
    EXPECT_EQ(relay_head(*partial, "video/mp4"),
              "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 100\r\n"
              "Content-Range: bytes 100-199/1000\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n");
    const auto whole = parse_http_head("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    EXPECT_EQ(relay_head(*whole, "video/mp4"),
              "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
    const auto past_end = parse_http_head("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\n\r\n");
    EXPECT_EQ(relay_head(*past_end, "video/mp4"),
              "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: video/mp4\r\nContent-Range: bytes */1000\r\n"
              "Connection: close\r\n\r\n");
    // Nothing to pass on: the plain video head.
    const auto bare = parse_http_head("HTTP/2 200\r\n\r\n");
    // The upstream's empty reason phrase becomes "OK" for status 200.
    EXPECT_EQ(relay_head(*bare, "video/mp4"), "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace qz
