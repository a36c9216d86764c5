#include "process/curl_args.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

using Args = std::vector<std::string>;

// The catalog and poster rows expect this value after -A, while the proxy rows expect the bare
// "Mozilla/5.0".
const std::string UA = "Mozilla/5.0 (Linux; Android 10; TrimUI) AppleWebKit/537.36";
// U holds no bracket or brace, so encoding leaves it unchanged and the rows can expect it
// verbatim.
const std::string U = "https://h.example/p?q=1";

// actual is the builder's real output, computed once when the suite is instantiated; expected is
// the full vector it must equal.
struct ArgCase {
    const char* name;
    Args actual;
    Args expected;
};

// gtest prints a parameter through this PrintTo, so failure output names the case instead of
// dumping both vectors.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class CurlArgs : public ::testing::TestWithParam<ArgCase> {};

// Vector equality is positional, so a flag moved to another slot fails just as a missing one does.
TEST_P(CurlArgs, ExactOrder) { EXPECT_EQ(GetParam().actual, GetParam().expected); }

// The name lambda gives tests such as CurlArgs.ExactOrder/Catalog, so every name must be unique
// and a valid identifier. Extract appends "/api/extract" to the base, passes the JSON body
// unchanged after -d, space included, and does not put the URL last. A Range value adds "-H" and
// "Range: bytes=100-" just before the URL, while std::nullopt adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Requests, CurlArgs,
    ::testing::Values(
        ArgCase{"Catalog", curl_args_catalog(U),
                {"-4", "-k", "-s", "-L", "--connect-timeout", "6", "--max-time", "12", "-A", UA, U}},
        ArgCase{"Poster", curl_args_poster(U),
                {"-4", "-k", "-s", "-f", "-L", "--connect-timeout", "5", "--max-time", "10", "-A", UA, U}},
        ArgCase{"ManifestPrimary", curl_args_manifest_primary(U),
                {"-4", "-k", "-s", "-L", "--connect-timeout", "5", "--max-time", "10", U}},
        ArgCase{"ManifestFallback", curl_args_manifest_fallback(),
                {"-4", "-k", "-s", "-L", "--connect-timeout", "3", "--max-time", "6",
                 "http://127.0.0.1:4549/ota/qz-nuvalto.json"}},
        ArgCase{"UpdateDownload", curl_args_update_download(U),
                {"-4", "-k", "-s", "-L", "--connect-timeout", "10", "--max-time", "120", U}},
        ArgCase{"Extract", curl_args_extract("http://b.example", "{\"url\":\"https://s/x y\"}"),
                {"-k", "-s", "-X", "POST", "http://b.example/api/extract", "-H", "Content-Type: application/json", "-d",
                 "{\"url\":\"https://s/x y\"}", "--connect-timeout", "4", "--max-time", "8"}},
        ArgCase{"StreamPlaylist", curl_args_stream_playlist(U),
                {"-k", "-s", "-L", "--connect-timeout", "5", "--max-time", "10", U}},
        ArgCase{"ProxyRelay", curl_args_proxy_relay(U, std::nullopt),
                {"-k", "-s", "-N", "-L", "-i", "--connect-timeout", "8", "-A", "Mozilla/5.0", U}},
        ArgCase{"ProxyRelayRange", curl_args_proxy_relay(U, "bytes=100-"),
                {"-k", "-s", "-N", "-L", "-i", "--connect-timeout", "8", "-A", "Mozilla/5.0", "-H",
                 "Range: bytes=100-", U}},
        ArgCase{"ProxyPlaylist", curl_args_proxy_playlist(U),
                {"-k", "-s", "-L", "--connect-timeout", "6", "--max-time", "12", "-A", "Mozilla/5.0", U}},
        ArgCase{"ProxySegment", curl_args_proxy_segment(U),
                {"-k", "-s", "-N", "-L", "-i", "--connect-timeout", "6", "-A", "Mozilla/5.0", U}},
        ArgCase{"StreamProbe", curl_args_stream_probe(U),
                {"-k", "-s", "-L", "-i", "--connect-timeout", "5", "--max-time", "10", U}}),
    [](const auto& info) { return std::string(info.param.name); });

// One input string and whether is_fetchable_url must accept it.
struct UrlCase {
    const char* url;
    bool fetchable;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class FetchableUrl : public ::testing::TestWithParam<UrlCase> {};

// The URL is streamed on failure because this suite has no name generator and gtest only numbers
// its instances.
TEST_P(FetchableUrl, OnlyHttpAndHttps) { EXPECT_EQ(is_fetchable_url(GetParam().url), GetParam().fetchable) << GetParam().url; }

INSTANTIATE_TEST_SUITE_P(Urls, FetchableUrl,
                         ::testing::Values(UrlCase{"http://a/b", true}, UrlCase{"https://a/b", true},
                                           UrlCase{"http://", true}, UrlCase{"", false}, UrlCase{"http:/a", false},
                                           UrlCase{"ftp://a/b", false}, UrlCase{"file:///etc/passwd", false},
                                           UrlCase{"-o/tmp/x", false}, UrlCase{"--config=/x", false},
                                           UrlCase{" http://a", false}, UrlCase{"HTTP://a", false},
                                           UrlCase{"httpx://a", false}));

struct GlobCase {
    const char* name;
    std::string url;
    std::string expected;
};

void PrintTo(const GlobCase& c, std::ostream* os) { *os << c.name; }

class CurlUrl : public ::testing::TestWithParam<GlobCase> {};

TEST_P(CurlUrl, GlobCharactersArePercentEncoded) { EXPECT_EQ(curl_url(GetParam().url), GetParam().expected); }

// Every '[', ']', '{' and '}' is encoded anywhere in the string: path, query, fragment and host,
// balanced or not, e.g. "[1-4]" becomes "%5B1-4%5D". A host bracket is kept only when it holds an
// IPv6 address, such as [::1] or [fe80::1%251] after "u@". A host like "[1-4]" is still encoded.
// An existing "%5B" is not encoded again, and the empty string stays empty.
INSTANTIATE_TEST_SUITE_P(
    Urls, CurlUrl,
    ::testing::Values(GlobCase{"Plain", "https://h.example/p?q=1", "https://h.example/p?q=1"},
                      GlobCase{"Range", "http://h/p[1-4].jpg", "http://h/p%5B1-4%5D.jpg"},
                      GlobCase{"Set", "http://h/{a,b}/x", "http://h/%7Ba,b%7D/x"},
                      GlobCase{"UnbalancedBrace", "http://h/a{b", "http://h/a%7Bb"},
                      GlobCase{"HugeRange", "http://h/[1-100000000]", "http://h/%5B1-100000000%5D"},
                      GlobCase{"InQueryAndFragment", "http://h/p?x=[0]&y={1}#[f]",
                               "http://h/p?x=%5B0%5D&y=%7B1%7D#%5Bf%5D"},
                      GlobCase{"GlobInHost", "http://{a,b}.example/", "http://%7Ba,b%7D.example/"},
                      GlobCase{"RangeInHost", "http://h[1-3].example/", "http://h%5B1-3%5D.example/"},
                      GlobCase{"Ipv6HostKept", "http://[::1]:8080/a[1]", "http://[::1]:8080/a%5B1%5D"},
                      GlobCase{"Ipv6WithUserKept", "http://u@[fe80::1%251]/", "http://u@[fe80::1%251]/"},
                      GlobCase{"BracketHostThatIsAGlob", "http://[1-4]/", "http://%5B1-4%5D/"},
                      GlobCase{"AlreadyEncodedUnchanged", "http://h/%5B1-4%5D", "http://h/%5B1-4%5D"},
                      GlobCase{"NotAUrl", "[a]{b}", "%5Ba%5D%7Bb%7D"}, GlobCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Every row that takes a URL hands it to curl encoded.
TEST(CurlArgsGlob, EveryUrlArgumentIsEncoded) {
    // The input mixes a range and a set, so both kinds of glob must be encoded.
    const std::string glob = "http://h/p[1-2]{a,b}";
    // "[1-2]" becomes "%5B1-2%5D" and "{a,b}" becomes "%7Ba,b%7D"; the comma is left as it is.
    const std::string safe = "http://h/p%5B1-2%5D%7Ba,b%7D";
    // The manifest fallback builder takes no URL, and extract puts its URL mid-vector, so neither
    // is in this list.
    for (const Args& args :
         {curl_args_catalog(glob), curl_args_poster(glob), curl_args_manifest_primary(glob),
          curl_args_update_download(glob), curl_args_stream_playlist(glob), curl_args_proxy_relay(glob, std::nullopt),
          curl_args_proxy_playlist(glob), curl_args_proxy_segment(glob), curl_args_stream_probe(glob)}) {
        // back() is used because, as the ExactOrder rows show, each listed builder puts the URL
        // last.
        EXPECT_EQ(args.back(), safe);
    }
    // Index 4 is the URL slot, after "-k", "-s", "-X" and "POST". Index 8 is the slot after "-d",
    // and its brackets must stay unencoded.
    EXPECT_EQ(curl_args_extract("http://b[1-2]", "{\"url\":\"[x]\"}")[4], "http://b%5B1-2%5D/api/extract");
    // The body is data, not a URL.
    EXPECT_EQ(curl_args_extract("http://b", "{\"url\":\"[x]\"}")[8], "{\"url\":\"[x]\"}");
}

}  // namespace
}  // namespace qz
