#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The pure half of the local HLS proxy: how upstream URLs travel inside the
// proxy's own "/segment?url=" references, and how a fetched playlist is
// rewritten so that every segment, key and nested playlist comes back
// through the proxy.

inline constexpr std::string_view PROXY_HOST = "127.0.0.1";
inline constexpr std::string_view PROXY_PLAYLIST_PATH = "/stream.m3u8";
inline constexpr std::string_view PROXY_SEGMENT_PREFIX = "/segment?url=";

// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%XX" with
// upper-case hex digits.
std::string percent_encode(std::string_view bytes);

// "%XX" with two hex digits (either case) becomes that byte; any other "%",
// a trailing "%2" included, stays as it is. "+" stays "+". The result is raw
// bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// The upstream URL carried by a request path "/segment?...url=...": the rest
// of the path after its first "url=" parameter, decoded and made valid
// UTF-8. Nothing for any other path.
std::optional<std::string> decode_segment_url(std::string_view path);

// A fetched playlist larger than this is refused: a real one, even a
// three-hour film in two-second segments with long signed URLs, is well
// under it.
inline constexpr size_t PLAYLIST_MAX_BYTES = 4u << 20;
// A rewrite that would grow past this (every line made a long absolute URL,
// percent-encoded) is refused as well.
inline constexpr size_t REWRITTEN_PLAYLIST_MAX_BYTES = 32u << 20;

// Playlists nested below the session's own deeper than this are refused: a
// master playlist that names itself would otherwise be fetched for ever.
inline constexpr int MAX_PLAYLIST_NESTING = 3;

// What the references of one rewritten playlist carry besides the URL: the
// proxy's port, the session's key when the request for the playlist carried
// it (so the session's own requests keep their reserved path), and how deep
// the playlist sits below the session's own (0: the session's playlist),
// so a reference names the level of what it points at.
struct ProxyLinks {
    uint16_t port = 0;
    std::string key;
    int level = 0;
};

// "http://127.0.0.1:{port}/segment?url={encoded}", with "d={level + 1}&"
// (when that is 2 or more) and "k={key}&" (when there is a key) put in
// before "url=".
std::string proxied_reference(std::string_view absolute_url, const ProxyLinks& links);
std::string proxied_reference(std::string_view absolute_url, uint16_t port);

// Calls take with each line of a playlist as both rewrites read them: split
// at "\n", one trailing "\r" dropped, surrounding white space trimmed, blank
// lines left out. Nothing is held but the line.
// take returns false to stop early.
void for_each_playlist_line(std::string_view playlist, const std::function<bool(std::string_view)>& take);
std::vector<std::string> playlist_lines(std::string_view playlist);

// The URL without its query and fragment: a "/" inside a signed token must
// not move the directory or host that references are resolved against.
std::string_view without_query(std::string_view url);

// The URL of the playlist up to and including the last "/" of its path
// ("http://host/" for a bare host); the whole URL when it has no "/".
std::string playlist_base(std::string_view playlist_url);

// The scheme and host of the playlist's URL, up to the first "/" after
// "://"; the whole URL without its query when there is none.
std::string_view playlist_origin(std::string_view playlist_url);

// A playlist reference made absolute: "http(s)://" URLs as they are, "/..."
// against the origin, anything else against the base.
std::string resolve_playlist_reference(std::string_view ref, std::string_view playlist_url);

// The playlist with every reference pointing back at the proxy on `port`:
// URI lines become proxied references, the first URI="..." attribute of a
// tag becomes one (an empty one gives the base), other tags are copied.
// Lines are trimmed, blank ones dropped, and each ends with "\n".
std::string rewrite_proxy_playlist(std::string_view playlist, std::string_view playlist_url, uint16_t port);
std::string rewrite_proxy_playlist(std::string_view playlist, std::string_view playlist_url, const ProxyLinks& links);

// The same, a line at a time (each with its "\n"; take returns false to
// stop): a proxy can count the length of its answer and then send it without
// ever holding it whole.
void for_each_rewritten_line(std::string_view playlist, std::string_view playlist_url, const ProxyLinks& links,
                             const std::function<bool(std::string_view)>& take);

// What the proxy does with one request, from its head alone: HEAD gets the
// fixed answer; "/stream.m3u8..." the upstream playlist; "/segment?url=..."
// the decoded URL, as a playlist when its path names one, else relayed as a
// segment; any other path (none at all included) the upstream relayed as a
// video, with the client's byte range. url is what to fetch; sniff says that
// the URL's path did not tell, so the answer decides whether it is a
// playlist after all. level is how deep a playlist found there would sit
// (a reference's "d", 1 without one; 0 for the session's own URL), key the
// reference's or query's "k" parameter as it came.
struct ProxyRoute {
    enum class Kind { Head, Playlist, Segment, Video };
    Kind kind = Kind::Video;
    std::string url;
    bool sniff = false;
    std::optional<std::string> range{};
    int level = 0;
    std::string key{};
    bool operator==(const ProxyRoute&) const = default;
};

ProxyRoute route_proxy_request(std::string_view head, const std::string& upstream_url);

}  // namespace qz
