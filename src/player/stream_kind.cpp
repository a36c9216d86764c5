/*
 * Three independent checks tell an HLS playlist from other streams: by the URL's path extension,
 * by the served content type, and by how the body begins. None keeps any state.
 */
#include "player/stream_kind.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/utf8.h"
#include "player/hls_rewrite.h"

namespace qz {

namespace {

constexpr std::array<std::string_view, 2> PLAYLIST_EXTENSIONS = {".m3u8", ".m3u"};
constexpr std::array<std::string_view, 27> MEDIA_EXTENSIONS = {
    ".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi", ".flv", ".wmv", ".mpg", ".mpeg", ".3gp", ".ogv", ".ts", ".m2ts",
    ".mts", ".m4s", ".cmfv", ".cmfa", ".aac", ".m4a", ".mp3", ".ac3", ".ec3", ".ogg", ".wav", ".key", ".vtt"};

bool ends_with_any(std::string_view path, const auto& extensions) {
    return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view ext) { return path.ends_with(ext); });
}

}  // namespace

StreamKind stream_kind_of_url(std::string_view url) {
    std::string_view path = without_query(url);
    const size_t scheme = path.find("://");
    if (scheme != std::string_view::npos) {
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    // Lower-cased first, so ".M3U8" and ".MP4" match too.
    const std::string lower = utf8::to_lower_ascii(path);
    if (ends_with_any(lower, PLAYLIST_EXTENSIONS)) return StreamKind::Playlist;
    if (ends_with_any(lower, MEDIA_EXTENSIONS)) return StreamKind::Media;
    return StreamKind::Unknown;
}

bool is_hls_content_type(std::string_view content_type) {
    // Parameters after the first ';' are cut off, then the rest is lower-cased: "
    // Application/X-MpegURL ; charset=utf-8" becomes " application/x-mpegurl ".
    const std::string type = utf8::to_lower_ascii(content_type.substr(0, content_type.find(';')));
    const size_t first = type.find_first_not_of(" \t");
    // An empty or all-blank type is never HLS.
    if (first == std::string::npos) return false;
    // Leading and trailing spaces and tabs are trimmed before the exact comparison.
    const std::string_view bare = std::string_view(type).substr(first, type.find_last_not_of(" \t") - first + 1);
    return bare == "application/vnd.apple.mpegurl" || bare == "application/x-mpegurl" || bare == "audio/mpegurl" ||
           bare == "audio/x-mpegurl";
}

bool starts_like_playlist(std::string_view body) {
    // The three bytes are the UTF-8 byte order mark, skipped once if present.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    const size_t first = body.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && body.substr(first).starts_with("#EXTM3U");
}

}  // namespace qz
