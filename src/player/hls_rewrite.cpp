/*
 * Rewrites HLS playlists so that every reference leads back to the loopback proxy, and turns the
 * request heads that come back into routes. for_each_playlist_line splits and trims the text;
 * for_each_rewritten_line then resolves each reference against the playlist's directory or origin
 * and wraps it with proxied_reference as "/segment?d=..&k=..&url=<percent-encoded URL>". Tag lines
 * have only their first URI attribute rewritten. route_proxy_request reverses this: it reads the k
 * and d parameters found before "url=", decodes the URL, and picks a Head, Playlist, Segment or
 * Video route, so the nesting level grows by one with each playlist passed through.
 */
#include "player/hls_rewrite.h"

#include <algorithm>
#include <cstddef>

#include "common/utf8.h"
#include "player/http_head.h"
#include "player/stream_kind.h"

namespace qz {

namespace {

constexpr std::string_view URI_ATTRIBUTE = "URI=\"";
constexpr std::string_view SCHEME_SEPARATOR = "://";

// These are the RFC 3986 unreserved characters, which percent_encode copies unchanged; every other
// byte, including '/', ':' and '%', is escaped.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Only real digits count: a sign or a space after "%" is not an escape.
std::optional<unsigned> hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return std::nullopt;
}

// Where the host starts, or npos for a URL without "://".
size_t authority_start(std::string_view url) {
    const size_t sep = url.find(SCHEME_SEPARATOR);
    return sep == std::string_view::npos ? sep : sep + SCHEME_SEPARATOR.size();
}

// A tag line with its first URI="..." attribute pointing at the proxy. Only
// the first one: later attributes are copied unchanged.
std::string rewrite_tag_line(std::string_view line, std::string_view playlist_url, const ProxyLinks& links) {
    // A tag with no URI attribute, or whose quote is never closed, is copied as it stands.
    const size_t attr = line.find(URI_ATTRIBUTE);
    if (attr == std::string_view::npos) return std::string(line);
    const size_t value_start = attr + URI_ATTRIBUTE.size();
    const size_t value_end = line.find('"', value_start);
    if (value_end == std::string_view::npos) return std::string(line);
    const std::string_view value = line.substr(value_start, value_end - value_start);
    // An empty URI="" resolves to the playlist's own directory rather than to the bare playlist
    // URL.
    const std::string target =
        value.empty() ? playlist_base(playlist_url) : resolve_playlist_reference(value, playlist_url);
    std::string out(line.substr(0, value_start));
    out += proxied_reference(target, links);
    out += line.substr(value_end);
    return out;
}

// The value of parameter name in "a=1&b=2"; nothing when it is absent.
std::optional<std::string_view> parameter(std::string_view params, std::string_view name) {
    while (!params.empty()) {
        const size_t amp = params.find('&');
        const std::string_view pair = params.substr(0, amp);
        // The '=' must follow the name directly, so "k" does not match "key=1"; in "d=2&k=ab",
        // name "k" gives "ab", and "k=" alone gives an empty value.
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
        if (amp == std::string_view::npos) break;
        params.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// A reference's level: 1 to 99 as written; anything else counts as past
// every allowed level, so a forged or mangled one never lifts the limit.
int level_parameter(std::optional<std::string_view> value) {
    // A reference with no d parameter is treated as level 1.
    if (!value) return 1;
    if (value->empty() || value->size() > 2 || value->find_first_not_of("0123456789") != std::string_view::npos) {
        return MAX_PLAYLIST_NESTING + 1;
    }
    // The limit of two digits keeps stoi within range, and max lifts "0" or "00" to level 1.
    return std::max(1, std::stoi(std::string(*value)));
}

}  // namespace

std::string percent_encode(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Reserves the worst case, three output bytes for each input byte.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Two characters must follow the '%'. A trailing "%4", or an escape with a non-hex digit,
        // is copied literally, so "%zz" stays "%zz".
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::optional<unsigned> hi = hex_value(text[i + 1]);
            const std::optional<unsigned> lo = hex_value(text[i + 2]);
            if (hi && lo) {
                // The decoded bytes can be anything, including invalid UTF-8; decode_segment_url
                // repairs them with make_valid.
                out.push_back(static_cast<char>((*hi << 4) | *lo));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

namespace {

constexpr std::string_view SEGMENT_PATH = "/segment?";
constexpr std::string_view URL_PARAMETER = "url=";

// Where the encoded URL of a "/segment?...url=..." path starts: after the
// first "url=" parameter, which takes the rest of the path.
std::optional<size_t> segment_url_start(std::string_view path) {
    if (!path.starts_with(SEGMENT_PATH)) return std::nullopt;
    size_t pos = SEGMENT_PATH.size();
    for (;;) {
        // "url=" must start a parameter, and everything after it, '&' included, belongs to the
        // URL: in "/segment?d=2&url=a%26b" the URL starts at "a%26b".
        if (path.substr(pos).starts_with(URL_PARAMETER)) return pos + URL_PARAMETER.size();
        const size_t amp = path.find('&', pos);
        if (amp == std::string_view::npos) return std::nullopt;
        pos = amp + 1;
    }
}

}  // namespace

std::optional<std::string> decode_segment_url(std::string_view path) {
    const std::optional<size_t> start = segment_url_start(path);
    if (!start) return std::nullopt;
    return utf8::make_valid(percent_decode(path.substr(*start)));
}

std::string proxied_reference(std::string_view absolute_url, const ProxyLinks& links) {
    std::string out = "http://";
    out += PROXY_HOST;
    out += ':';
    out += std::to_string(links.port);
    out += SEGMENT_PATH;
    // The URL goes last, so the reference still ends with the upstream's own
    // extension (ffmpeg looks at it before it plays a segment).
    if (links.level + 1 >= 2) out += "d=" + std::to_string(links.level + 1) + "&";
    if (!links.key.empty()) out += "k=" + links.key + "&";
    out += URL_PARAMETER;
    out += percent_encode(absolute_url);
    return out;
}

std::string proxied_reference(std::string_view absolute_url, uint16_t port) {
    return proxied_reference(absolute_url, ProxyLinks{port, {}, 0});
}

void for_each_playlist_line(std::string_view playlist, const std::function<bool(std::string_view)>& take) {
    size_t start = 0;
    // The condition start <= size still visits a last line that has no newline. After a final '\n'
    // it yields one empty piece, which is skipped like every blank line. When take returns false,
    // the walk stops early.
    while (start <= playlist.size()) {
        size_t end = playlist.find('\n', start);
        if (end == std::string_view::npos) end = playlist.size();
        std::string_view raw = playlist.substr(start, end - start);
        start = end + 1;
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        const std::string line = utf8::trim(raw);
        if (!line.empty() && !take(line)) return;
    }
}

std::vector<std::string> playlist_lines(std::string_view playlist) {
    std::vector<std::string> lines;
    for_each_playlist_line(playlist, [&lines](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    return lines;
}

// When the URL has neither '?' nor '#', both finds give npos and the whole URL is kept.
std::string_view without_query(std::string_view url) { return url.substr(0, std::min(url.find('?'), url.find('#'))); }

std::string playlist_base(std::string_view playlist_url) {
    const std::string_view path_part = without_query(playlist_url);
    const size_t slash = path_part.rfind('/');
    // A URL with no '/' at all is returned whole, query included.
    if (slash == std::string_view::npos) return std::string(playlist_url);
    const size_t host = authority_start(path_part);
    // "http://host" has no path: its last "/" belongs to "://", and the
    // directory is the root, not the bare scheme.
    if (host != std::string_view::npos && slash < host) return std::string(path_part) + '/';
    return std::string(path_part.substr(0, slash + 1));
}

std::string_view playlist_origin(std::string_view playlist_url) {
    const std::string_view path_part = without_query(playlist_url);
    const size_t host = authority_start(path_part);
    if (host == std::string_view::npos) return path_part;
    return path_part.substr(0, path_part.find('/', host));
}

std::string resolve_playlist_reference(std::string_view ref, std::string_view playlist_url) {
    // Only http and https references are kept as absolute; anything else, even with another
    // scheme, gets the base or origin put in front.
    if (ref.starts_with("http://") || ref.starts_with("https://")) return std::string(ref);
    std::string out = ref.starts_with('/') ? std::string(playlist_origin(playlist_url)) : playlist_base(playlist_url);
    out += ref;
    return out;
}

void for_each_rewritten_line(std::string_view playlist, std::string_view playlist_url, const ProxyLinks& links,
                             const std::function<bool(std::string_view)>& take) {
    for_each_playlist_line(playlist, [&](std::string_view line) {
        // Lines starting with '#' are tags; every other non-blank line is taken as a URI.
        std::string out = line.starts_with('#')
                              ? rewrite_tag_line(line, playlist_url, links)
                              : proxied_reference(resolve_playlist_reference(line, playlist_url), links);
        out.push_back('\n');
        return take(out);
    });
}

std::string rewrite_proxy_playlist(std::string_view playlist, std::string_view playlist_url, const ProxyLinks& links) {
    std::string out;
    // Twice the input size is reserved, since each proxied reference is longer than the reference
    // it replaces.
    out.reserve(playlist.size() * 2);
    for_each_rewritten_line(playlist, playlist_url, links, [&out](std::string_view line) {
        out += line;
        return true;
    });
    return out;
}

std::string rewrite_proxy_playlist(std::string_view playlist, std::string_view playlist_url, uint16_t port) {
    return rewrite_proxy_playlist(playlist, playlist_url, ProxyLinks{port, {}, 0});
}

namespace {

struct RequestLine {
    std::string method;
    std::string path = "/";
};

// The parameters after a path's "?"; for a reference, those before its URL.
std::string_view path_parameters(std::string_view path) {
    const size_t query = path.find('?');
    if (query == std::string_view::npos) return {};
    if (const std::optional<size_t> url = segment_url_start(path)) {
        // Only the parameters before "url=" are returned, so the upstream URL is never searched
        // for k or d. "/segment?d=2&k=ab&url=x" gives "d=2&k=ab&"; the trailing '&' only leaves an
        // empty pair, which parameter never matches.
        return path.substr(query + 1, *url - URL_PARAMETER.size() - (query + 1));
    }
    return path.substr(query + 1);
}

// The method and path of the first line, split at white space; "/" when
// the line names no path. Bytes that are not UTF-8 are replaced first.
RequestLine parse_request_line(std::string_view head) {
    // Only the first line of the head is parsed.
    const std::string text = utf8::make_valid(head.substr(0, head.find('\n')));
    std::string_view first(text);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    auto next_token = [&first]() {
        const size_t start = first.find_first_not_of(" \t\v\f\r");
        if (start == std::string_view::npos) return std::string_view{};
        first.remove_prefix(start);
        const std::string_view token = first.substr(0, first.find_first_of(" \t\v\f\r"));
        first.remove_prefix(token.size());
        return token;
    };
    RequestLine line;
    line.method = next_token();
    // A line that has a method but no path keeps "/", which falls through to the Video route.
    if (const std::string_view path = next_token(); !path.empty()) line.path = path;
    return line;
}

}  // namespace

ProxyRoute route_proxy_request(std::string_view head, const std::string& upstream_url) {
    const RequestLine request = parse_request_line(head);
    // HEAD is answered whatever its path, without fetching anything.
    if (request.method == "HEAD") return {ProxyRoute::Kind::Head, {}};
    const std::string_view params = path_parameters(request.path);
    std::string key(parameter(params, "k").value_or(""));
    // Any path beginning with the playlist path serves the session's upstream URL at level 0,
    // whatever follows it.
    if (request.path.starts_with(PROXY_PLAYLIST_PATH)) {
        return {ProxyRoute::Kind::Playlist, upstream_url, false, std::nullopt, 0, std::move(key)};
    }
    if (std::optional<std::string> url = decode_segment_url(request.path)) {
        const int level = level_parameter(parameter(params, "d"));
        const StreamKind kind = stream_kind_of_url(*url);
        // A decoded URL whose path names a playlist is fetched as one. Otherwise it is relayed,
        // with the sniff flag set when its kind is Unknown, so that relay checks whether the
        // answer is a playlist.
        if (kind == StreamKind::Playlist) {
            return {ProxyRoute::Kind::Playlist, std::move(*url), false, std::nullopt, level, std::move(key)};
        }
        return {ProxyRoute::Kind::Segment, std::move(*url), kind == StreamKind::Unknown, std::nullopt, level,
                std::move(key)};
    }
    // Any other path is the session's own stream, together with the client's byte range. It is
    // sniffed unless its URL plainly names media.
    return {ProxyRoute::Kind::Video, upstream_url, stream_kind_of_url(upstream_url) != StreamKind::Media,
            request_byte_range(head), 0, std::move(key)};
}

}  // namespace qz
