#pragma once

#include <string_view>

namespace qz {

// Whether a stream URL names an HLS playlist. The URL's path decides when it
// can ("/a/index.m3u8" is one, "/a/film.mp4?fmt=m3u8" is not); signed and
// API-served streams often carry no extension at all, and then only what the
// server answers tells.
enum class StreamKind { Playlist, Media, Unknown };

// By the path alone: its query and fragment are ignored, and case too.
// ".m3u8" and ".m3u" are playlists; the usual video, audio, segment and key
// extensions are media; anything else is unknown.
StreamKind stream_kind_of_url(std::string_view url);

// The content types HLS playlists are served with (parameters such as
// "; charset=utf-8" allowed, case ignored).
bool is_hls_content_type(std::string_view content_type);

// A body that begins, after an optional byte order mark and white space, with
// "#EXTM3U".
bool starts_like_playlist(std::string_view body);

}  // namespace qz
