// The proxy's URL coding and both playlist rewrites (the proxy's and the
// hardware player's local copy) on playlists and URLs from upstream, and
// the routing of request heads from the proxy's clients.
#include <string>

#include "fuzz_check.h"
#include "common/utf8.h"
#include "player/hls_rewrite.h"
#include "player/player_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz;
    const auto [which, text] = fuzz::select(data, size);
    // The playlist's own URL is the first line, the playlist the rest.
    const size_t split = text.find('\n');
    const std::string_view url = text.substr(0, split);
    const std::string_view body = split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
    switch (which % 4) {
        case 0: {
            FUZZ_CHECK(percent_decode(percent_encode(text)) == text);
            (void)percent_decode(text);
            auto decoded = decode_segment_url(text);
            if (text.starts_with(PROXY_SEGMENT_PREFIX)) FUZZ_CHECK(decoded.has_value());
            break;
        }
        case 1: {
            // A reference with a level and a key still names its URL.
            const ProxyLinks links{8989, "k", static_cast<int>(which % 5)};
            FUZZ_CHECK(decode_segment_url(proxied_reference(url, links).substr(21)) == utf8::make_valid(url));
            const std::string out = rewrite_proxy_playlist(body, url, 8989);
            FUZZ_CHECK(out.empty() || out.back() == '\n');
            // Every URI line points back at the proxy.
            for (const std::string& line : playlist_lines(out)) {
                if (!line.starts_with("#")) FUZZ_CHECK(line.starts_with("http://127.0.0.1:8989/segment?url="));
            }
            break;
        }
        case 2:
            (void)rewrite_playlist(body, url);
            (void)playlist_base(url);
            (void)playlist_origin(url);
            break;
        case 3: {
            // A request head as a client sends it.
            const ProxyRoute route = route_proxy_request(text, "http://h/index.m3u8");
            if (route.kind == ProxyRoute::Kind::Head) FUZZ_CHECK(route.url.empty());
            // A level is the session's own (0) or a small nesting depth.
            FUZZ_CHECK(route.level >= 0 && route.level <= 99);
            break;
        }
    }
    return 0;
}
