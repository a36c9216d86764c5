// The proxy's URL coding and playlist rewriting, as tables of texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "player/hls_rewrite.h"

namespace qz {
namespace {

// The port handed to every rewrite and reference call below; PROXY_ORIGIN spells the same port,
// because path_of strips the origin as a plain text prefix.
constexpr uint16_t PORT = 8989;
constexpr std::string_view PROXY_ORIGIN = "http://127.0.0.1:8989";
// The only bytes percent_encode may leave as they are; every other byte must become a
// three-character escape.
constexpr std::string_view UNRESERVED = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
// Encoded output must use upper-case hex digits only, although decoding accepts both cases (see
// the "both hex cases" row).
constexpr std::string_view UPPER_HEX = "0123456789ABCDEF";

// The request path the player sends for a proxied reference.
std::string path_of(std::string_view reference, std::string_view origin = PROXY_ORIGIN) {
    EXPECT_TRUE(reference.starts_with(origin)) << reference;
    return std::string(reference.substr(origin.size()));
}

// --- Percent coding ---------------------------------------------------------

TEST(PercentCoding, EveryByteRoundTripsAndOnlyUnreservedBytesStay) {
    // Collects all 256 bytes in order, so the last check also covers one string that mixes every
    // kind of byte.
    std::string all;
    // An int counter lets the loop reach 256 and stop; a char counter could not.
    for (int b = 0; b < 256; ++b) {
        // On platforms where char is signed, bytes above 127 become negative chars; the round trip
        // must still hold for them.
        const std::string one(1, static_cast<char>(b));
        all += one;
        const std::string enc = percent_encode(one);
        if (UNRESERVED.find(one[0]) != std::string_view::npos) {
            EXPECT_EQ(enc, one) << "byte " << b;
        } else {
            // ASSERT ends the whole test here, because the two checks below index enc[1] and
            // enc[2] and need exactly three characters.
            ASSERT_EQ(enc.size(), 3u) << "byte " << b;
            EXPECT_EQ(enc[0], '%') << "byte " << b;
            EXPECT_NE(UPPER_HEX.find(enc[1]), std::string_view::npos) << "byte " << b << ": " << enc;
            EXPECT_NE(UPPER_HEX.find(enc[2]), std::string_view::npos) << "byte " << b << ": " << enc;
        }
        // Decoding must undo encoding in both branches, for kept bytes and for escaped ones.
        EXPECT_EQ(percent_decode(enc), one) << "byte " << b;
    }
    EXPECT_EQ(percent_decode(percent_encode(all)), all);
}

// One table row; name is the only field PrintTo prints, so a failure names its row instead of
// dumping raw bytes.
struct CodingCase {
    const char* name;
    std::string in;
    std::string want;
};
// gtest finds this overload by argument-dependent lookup in this namespace.
void PrintTo(const CodingCase& c, std::ostream* os) { *os << c.name; }

class PercentEncode : public ::testing::TestWithParam<CodingCase> {};
TEST_P(PercentEncode, Encodes) { EXPECT_EQ(percent_encode(GetParam().in), GetParam().want); }
// In the "url" row, ':', '/', ' ', '?', '=', '&' and '+' are all escaped and '.' is kept; a space
// becomes %20, never '+'.
INSTANTIATE_TEST_SUITE_P(Table, PercentEncode,
                         ::testing::Values(CodingCase{"empty", "", ""},
                                           CodingCase{"unreserved", "aZ09-._~", "aZ09-._~"},
                                           CodingCase{"url", "https://h.example/a b?x=1&y=+",
                                                      "https%3A%2F%2Fh.example%2Fa%20b%3Fx%3D1%26y%3D%2B"},
                                           CodingCase{"percent itself", "50%", "50%25"},
                                           CodingCase{"utf8 in upper hex", "\xC3\xA9", "%C3%A9"},
                                           CodingCase{"nul and high bytes", std::string("\0\xFF", 2), "%00%FF"}));

class PercentDecode : public ::testing::TestWithParam<CodingCase> {};
TEST_P(PercentDecode, Decodes) { EXPECT_EQ(percent_decode(GetParam().in), GetParam().want); }
// A '%' is decoded only when two hex digits follow it; otherwise the '%' is copied and the scan
// resumes at the next byte. Tracing "%2%41": '%' followed by '2' and '%' is no escape, so "%2" is
// copied, then "%41" gives 'A', and the result is "%2A". Decoding is a single pass, so "%2541"
// yields "%41", not "A".
INSTANTIATE_TEST_SUITE_P(Table, PercentDecode,
                         ::testing::Values(CodingCase{"both hex cases", "%41%4a%4A%2f", "AJJ/"},
                                           CodingCase{"trailing %2 kept", "a%2", "a%2"},
                                           CodingCase{"trailing % kept", "a%", "a%"},
                                           CodingCase{"lone %2 kept", "%2", "%2"},
                                           CodingCase{"plus stays plus", "a+b%2B", "a+b+"},
                                           CodingCase{"invalid digits kept", "%zz%G1%1g", "%zz%G1%1g"},
                                           CodingCase{"a sign is not a digit", "%+1%-1% 1", "%+1%-1% 1"},
                                           CodingCase{"invalid escape then a valid one", "%2%41", "%2A"},
                                           CodingCase{"percent before an escape", "%%41", "%A"},
                                           CodingCase{"escaped percent is not decoded twice", "%2541", "%41"},
                                           CodingCase{"nul byte", "a%00b", std::string("a\0b", 3)},
                                           CodingCase{"multibyte after percent", "%\xC3\xA9", "%\xC3\xA9"}));

// want is nullopt when the path is not a segment reference at all.
struct SegmentPathCase {
    const char* name;
    std::string path;
    std::optional<std::string> want;
};
void PrintTo(const SegmentPathCase& c, std::ostream* os) { *os << c.name; }

class SegmentPath : public ::testing::TestWithParam<SegmentPathCase> {};
TEST_P(SegmentPath, Decodes) { EXPECT_EQ(decode_segment_url(GetParam().path), GetParam().want); }
// Only a path that starts with "/segment?url=" yields a URL. An empty value gives an empty string,
// not nullopt, while "/segment?url" without '=' gives nullopt. A stray 0xFF is replaced by the
// UTF-8 encoding of U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Table, SegmentPath,
    ::testing::Values(SegmentPathCase{"url", "/segment?url=http%3A%2F%2Fh.example%2Fs.ts", "http://h.example/s.ts"},
                      SegmentPathCase{"trailing %2", "/segment?url=http%3A%2F%2Fh%2Fa%2", "http://h/a%2"},
                      SegmentPathCase{"empty url", "/segment?url=", ""},
                      // Bytes that are not UTF-8 are replaced, never passed on raw.
                      SegmentPathCase{"invalid utf8 replaced", "/segment?url=a%FFb",
                                      "a\xEF\xBF\xBD"
                                      "b"},
                      SegmentPathCase{"playlist path", "/stream.m3u8", std::nullopt},
                      SegmentPathCase{"prefix cut short", "/segment?url", std::nullopt},
                      SegmentPathCase{"other path", "/video", std::nullopt}));

// URLs that already hold escapes (%2F, %E1%BA%A1), raw UTF-8, a fragment and a trailing "%2" must
// all come back unchanged, so an existing '%' is escaped again rather than kept.
TEST(PercentCoding, ProxiedReferenceComesBackByteForByte) {
    const std::string urls[] = {
        "https://cdn.example/a/b/seg1.ts",
        "http://h.example:8080/p/seg.ts?token=a/b+c%2Fd&exp=1#frag",
        "https://h.example/%E1%BA%A1 space/t\xE1\xBA\xA1p.ts",
        "https://h.example/ends/with%2",
    };
    for (const std::string& url : urls) {
        const std::string ref = proxied_reference(url, PORT);
        EXPECT_EQ(decode_segment_url(path_of(ref)), url) << ref;
    }
    // The port argument alone decides the origin the reference points at.
    EXPECT_EQ(proxied_reference("http://h.example/a.ts", 40123),
              "http://127.0.0.1:40123/segment?url=http%3A%2F%2Fh.example%2Fa.ts");
}

// A reference written into a playlist at some level names the next one and
// carries the key back, and its URL still decodes byte for byte.
TEST(PercentCoding, ReferencesCarryTheNextLevelAndTheKey) {
    // The query's '&' and '=' must survive, both in the reference and after decoding.
    const std::string url = "https://h.example/v/prog.m3u8?a=1&b=2";
    struct Case {
        ProxyLinks links;
        std::string parameters;
    };
    // ProxyLinks is {port, key, level}. A non-empty key adds "k=<key>&"; a level above 0 adds
    // "d=<level+1>&" ahead of it; url always comes last. For {PORT, "k1", 3} that gives
    // "d=4&k=k1&". Level 0 writes no d, and routing reads a missing d as 1, so level+1 holds in
    // every row.
    const Case cases[] = {{{PORT, "", 0}, ""},
                          {{PORT, "k1", 0}, "k=k1&"},
                          {{PORT, "", 1}, "d=2&"},
                          {{PORT, "k1", 3}, "d=4&k=k1&"}};
    for (const Case& c : cases) {
        const std::string ref = proxied_reference(url, c.links);
        EXPECT_EQ(ref, "http://127.0.0.1:8989/segment?" + c.parameters + "url=" + percent_encode(url));
        const std::string path = path_of(ref);
        EXPECT_EQ(decode_segment_url(path), url) << ref;
        // The upstream argument plays no part here, since a segment route takes its URL from the
        // path.
        const ProxyRoute route = route_proxy_request("GET " + path + " HTTP/1.1\r\n\r\n", "http://up/x.m3u8");
        EXPECT_EQ(route.level, c.links.level + 1) << ref;
        EXPECT_EQ(route.key, c.links.key) << ref;
    }
}

// --- Playlist rewriting -----------------------------------------------------

constexpr std::string_view PLAYLIST_URL = "https://cdn.example/a/b/index.m3u8";

// The proxied reference the player should see for an upstream URL.
std::string via_proxy(std::string_view url) {
    // Built on PROXY_ORIGIN, so it matches only references rewritten with PORT.
    return std::string(PROXY_ORIGIN) + "/segment?url=" + percent_encode(url);
}

struct RewriteCase {
    const char* name;
    std::string playlist_url;
    std::string text;
    std::string want;
};
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class RewritePlaylist : public ::testing::TestWithParam<RewriteCase> {};
TEST_P(RewritePlaylist, Rewrites) {
    EXPECT_EQ(rewrite_proxy_playlist(GetParam().text, GetParam().playlist_url, PORT), GetParam().want);
}

// A std::string copy, because the table's playlist_url field is a std::string.
const std::string P(PLAYLIST_URL);
// Each kept line ends in "\n", even the last one and even without a final newline in the input.
// CRLF becomes LF, lines are trimmed, and blank lines are dropped. Tag lines stay as they are
// except for the first upper-case URI="..." value. Other lines resolve against the playlist's
// directory: a path starting with '/' resolves against scheme, host and port, while http(s) URLs
// are kept whole. "../" is not collapsed. An empty URI gives the directory itself, and an unclosed
// quote leaves the line as it was.
INSTANTIATE_TEST_SUITE_P(
    Table, RewritePlaylist,
    ::testing::Values(
        RewriteCase{"spelled out in full", "http://h.example/a/index.m3u8", "seg1.ts",
                    "http://127.0.0.1:8989/segment?url=http%3A%2F%2Fh.example%2Fa%2Fseg1.ts\n"},
        RewriteCase{"empty playlist", P, "", ""},
        RewriteCase{"crlf and blank lines", P, "#EXTM3U\r\n\r\n#EXT-X-VERSION:3\r\n \t \r\n\r\nseg1.ts\r\n\r\n",
                    "#EXTM3U\n#EXT-X-VERSION:3\n" + via_proxy("https://cdn.example/a/b/seg1.ts") + "\n"},
        RewriteCase{"surrounding white space trimmed", P, "  #EXTINF:4.0,  \n\tseg1.ts \n",
                    "#EXTINF:4.0,\n" + via_proxy("https://cdn.example/a/b/seg1.ts") + "\n"},
        RewriteCase{"relative lines against the base", P, "seg1.ts\nhd/seg2.ts\n../up.ts",
                    via_proxy("https://cdn.example/a/b/seg1.ts") + "\n" +
                        via_proxy("https://cdn.example/a/b/hd/seg2.ts") + "\n" +
                        via_proxy("https://cdn.example/a/b/../up.ts") + "\n"},
        RewriteCase{"absolute path against the origin", P, "/x/seg2.ts\n",
                    via_proxy("https://cdn.example/x/seg2.ts") + "\n"},
        RewriteCase{"absolute urls kept", P, "http://other.example/s.ts\nhttps://o.example/t.ts?k=v\n",
                    via_proxy("http://other.example/s.ts") + "\n" + via_proxy("https://o.example/t.ts?k=v") + "\n"},
        RewriteCase{
            "key uri with method kept", P, "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x0102\n",
            "#EXT-X-KEY:METHOD=AES-128,URI=\"" + via_proxy("https://cdn.example/a/b/key.bin") + "\",IV=0x0102\n"},
        RewriteCase{"key uri absolute path", P, "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k1\"",
                    "#EXT-X-KEY:METHOD=AES-128,URI=\"" + via_proxy("https://cdn.example/keys/k1") + "\"\n"},
        RewriteCase{"empty uri gives the base", P, "#EXT-X-MAP:URI=\"\"\n",
                    "#EXT-X-MAP:URI=\"" + via_proxy("https://cdn.example/a/b/") + "\"\n"},
        RewriteCase{"only the first uri of a line", P, "#EXT-X-X:URI=\"a.bin\",ALT-URI=\"b.bin\"\n",
                    "#EXT-X-X:URI=\"" + via_proxy("https://cdn.example/a/b/a.bin") + "\",ALT-URI=\"b.bin\"\n"},
        RewriteCase{"unclosed uri copied", P, "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\n",
                    "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\n"},
        RewriteCase{"lower-case uri is not an attribute", P, "#EXT-X-KEY:uri=\"key.bin\"\n",
                    "#EXT-X-KEY:uri=\"key.bin\"\n"},
        // A "/" inside a signed query must not move the directory or the host.
        RewriteCase{"query of the playlist url ignored", "https://cdn.example/a/index.m3u8?sig=x/y/z", "s.ts\n/r.ts\n",
                    via_proxy("https://cdn.example/a/s.ts") + "\n" + via_proxy("https://cdn.example/r.ts") + "\n"},
        RewriteCase{"bare host", "http://cdn.example", "s.ts\n/r.ts\n#EXT-X-MAP:URI=\"\"\n",
                    via_proxy("http://cdn.example/s.ts") + "\n" + via_proxy("http://cdn.example/r.ts") +
                        "\n#EXT-X-MAP:URI=\"" + via_proxy("http://cdn.example/") + "\"\n"},
        RewriteCase{"port in the origin", "http://cdn.example:8080/live/x.m3u8", "/s.ts\n",
                    via_proxy("http://cdn.example:8080/s.ts") + "\n"}));

// Checks that a variant's reference, once decoded, gives the nested playlist's own URL, and that
// the nested playlist then resolves against that URL rather than the top-level one.
TEST(RewritePlaylistNested, VariantPointsAtNestedPlaylistRewrittenAgainstItsOwnUrl) {
    constexpr uint16_t EPHEMERAL = 40123;
    const std::string origin = "http://127.0.0.1:40123";
    const std::string variant =
        rewrite_proxy_playlist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nv1/prog.m3u8\n", PLAYLIST_URL, EPHEMERAL);
    const size_t stream_inf = variant.find("#EXT-X-STREAM-INF:BANDWIDTH=800000\n");
    ASSERT_NE(stream_inf, std::string::npos) << variant;
    std::string reference =
        variant.substr(stream_inf + std::string_view("#EXT-X-STREAM-INF:BANDWIDTH=800000\n").size());
    ASSERT_TRUE(reference.ends_with('\n')) << variant;
    // Drops the newline the rewrite adds to every line, so only the URL is decoded.
    reference.pop_back();

    const std::string path = path_of(reference, origin);
    EXPECT_TRUE(path.starts_with("/segment?url=")) << path;
    const std::optional<std::string> nested_url = decode_segment_url(path);
    ASSERT_EQ(nested_url, "https://cdn.example/a/b/v1/prog.m3u8");

    // "k.key" and "seg-0.ts" must resolve under v1/, while "/root.ts" resolves against the host
    // only.
    const std::string nested = rewrite_proxy_playlist(
        "#EXTM3U\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\r\nseg-0.ts\r\n/root.ts\r\n", *nested_url, EPHEMERAL);
    EXPECT_EQ(nested, "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + origin +
                          "/segment?url=" + percent_encode("https://cdn.example/a/b/v1/k.key") + "\"\n" + origin +
                          "/segment?url=" + percent_encode("https://cdn.example/a/b/v1/seg-0.ts") + "\n" + origin +
                          "/segment?url=" + percent_encode("https://cdn.example/root.ts") + "\n");
}

}  // namespace
}  // namespace qz

// --- Request routing ----------------------------------------------------------

namespace qz {
namespace {

struct RouteCase {
    const char* name;
    std::string head;
    ProxyRoute want;
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

// The session's own upstream; /stream.m3u8 and /video routes report it, while segment routes
// report their decoded URL instead.
const std::string UPSTREAM = "http://cdn.example/a/index.m3u8";
// The space checks that %20 in the path is decoded back into the route's URL.
const std::string SEG = "http://cdn.example/a/seg 1.ts";
const std::string NESTED = "http://cdn.example/a/v1/prog.m3u8";
const std::string VIDEO_M3U8_QUERY = "http://cdn.example/film.mp4?fmt=m3u8";
const std::string API_VARIANT = "http://api.example/variant/720";

class Routing : public ::testing::TestWithParam<RouteCase> {};
// EXPECT_EQ compares whole ProxyRoute values, so every field in a row must match, defaults
// included.
TEST_P(Routing, PicksWhatToServe) { EXPECT_EQ(route_proxy_request(GetParam().head, UPSTREAM), GetParam().want); }

using K = ProxyRoute::Kind;
// Route fields in order are kind, url, a flag, range, level and key. The flag is true where the
// path's extension does not settle what the answer is: an empty URL, a URL without an extension,
// and /video here. HEAD on any path gives Head with an empty URL, but the method match is
// case-sensitive, so "head" routes like GET. Tabs separate tokens just as spaces do. Segment
// references default to level 1 and the others to 0. A d value that is non-numeric (even when a
// valid d follows) or as large as 999 becomes 4, the level the "too deep" row uses. k is read from
// the query of any path.
INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(
        RouteCase{"head_any_path", "HEAD /segment?url=x HTTP/1.1\r\n\r\n", {K::Head, ""}},
        RouteCase{"playlist", "GET /stream.m3u8 HTTP/1.1\r\nHost: x\r\n\r\n", {K::Playlist, UPSTREAM}},
        RouteCase{"playlist_with_query", "GET /stream.m3u8?x=1 HTTP/1.1\r\n\r\n", {K::Playlist, UPSTREAM}},
        RouteCase{"segment", "GET /segment?url=" + percent_encode(SEG) + " HTTP/1.1\r\n\r\n", {K::Segment, SEG, false, std::nullopt, 1}},
        RouteCase{
            "nested_playlist", "GET /segment?url=" + percent_encode(NESTED) + " HTTP/1.1\n\n", {K::Playlist, NESTED, false, std::nullopt, 1}},
        RouteCase{"empty_segment_url", "GET /segment?url= HTTP/1.1\r\n\r\n", {K::Segment, "", true, std::nullopt, 1}},
        // The path decides: a video whose query says m3u8 is relayed, a
        // reference without an extension is relayed unless its answer turns
        // out to be a playlist.
        RouteCase{"video_with_m3u8_in_query",
                  "GET /segment?url=" + percent_encode(VIDEO_M3U8_QUERY) + " HTTP/1.1\r\n\r\n",
                  {K::Segment, VIDEO_M3U8_QUERY, false, std::nullopt, 1}},
        RouteCase{"reference_without_extension",
                  "GET /segment?url=" + percent_encode(API_VARIANT) + " HTTP/1.1\r\n\r\n",
                  {K::Segment, API_VARIANT, true, std::nullopt, 1}},
        RouteCase{"video", "GET /video HTTP/1.1\r\n\r\n", {K::Video, UPSTREAM, true}},
        RouteCase{"video_with_range", "GET /video HTTP/1.1\r\nRange: bytes=4096-\r\n\r\n",
                  {K::Video, UPSTREAM, true, "bytes=4096-"}},
        RouteCase{"other_path", "GET /favicon.ico HTTP/1.1\r\n\r\n", {K::Video, UPSTREAM, true}},
        RouteCase{"no_path", "GET\r\n\r\n", {K::Video, UPSTREAM, true}},
        RouteCase{"tabs_between_tokens", "GET\t/stream.m3u8\tHTTP/1.1\r\n\r\n", {K::Playlist, UPSTREAM}},
        RouteCase{"lower_case_head_is_a_get", "head /stream.m3u8 HTTP/1.1\r\n\r\n", {K::Playlist, UPSTREAM}},
        // What a reference carries after its URL: the level of what it names
        // and the session's key. A level that is not a small number counts
        // as too deep, so a mangled one never lifts the limit.
        RouteCase{"segment_with_level_and_key",
                  "GET /segment?d=3&k=abc&url=" + percent_encode(SEG) + " HTTP/1.1\r\n\r\n",
                  {K::Segment, SEG, false, std::nullopt, 3, "abc"}},
        RouteCase{"nested_playlist_too_deep",
                  "GET /segment?d=4&url=" + percent_encode(NESTED) + " HTTP/1.1\r\n\r\n",
                  {K::Playlist, NESTED, false, std::nullopt, 4}},
        RouteCase{"mangled_level", "GET /segment?d=x2&d=2&url=" + percent_encode(NESTED) + " HTTP/1.1\r\n\r\n",
                  {K::Playlist, NESTED, false, std::nullopt, 4}},
        RouteCase{"huge_level", "GET /segment?d=999&url=" + percent_encode(NESTED) + " HTTP/1.1\r\n\r\n",
                  {K::Playlist, NESTED, false, std::nullopt, 4}},
        RouteCase{"playlist_with_key", "GET /stream.m3u8?k=abc HTTP/1.1\r\n\r\n",
                  {K::Playlist, UPSTREAM, false, std::nullopt, 0, "abc"}},
        RouteCase{"video_with_key", "GET /video?x=1&k=abc HTTP/1.1\r\n\r\n",
                  {K::Video, UPSTREAM, true, std::nullopt, 0, "abc"}},
        RouteCase{"invalid_utf8_in_url",
                  "GET /segment?url=http%3A%2F%2Fh%2F%FF.ts HTTP/1.1\r\n\r\n",
                  {K::Segment, "http://h/\xEF\xBF\xBD.ts", false, std::nullopt, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The session's own upstream: relayed as a video without looking when its
// path names a video, looked at when its path says nothing.
TEST(Routing, VideoUpstreamIsSniffedOnlyWhenItsPathDoesNotTell) {
    // Both calls send the same request, so only the upstream URL's path can change the flag.
    const std::string get = "GET /video HTTP/1.1\r\nRange: bytes=0-\r\n\r\n";
    EXPECT_EQ(route_proxy_request(get, "http://cdn.example/film.mp4?fmt=m3u8"),
              (ProxyRoute{K::Video, "http://cdn.example/film.mp4?fmt=m3u8", false, "bytes=0-"}));
    EXPECT_EQ(route_proxy_request(get, "http://api.example/play/42"),
              (ProxyRoute{K::Video, "http://api.example/play/42", true, "bytes=0-"}));
}

}  // namespace
}  // namespace qz
