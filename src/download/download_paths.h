#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "download/download_item.h"

namespace qz {

// The folder of a title under the downloads root. The id comes from the
// catalog service: it names the folder as it is only when it is a plain name
// (letters, digits, "-", "_", "." not leading, at most 64 bytes); any other id
// gets "id-" and a hash of it, so no id can reach outside the root or
// collide with another.
std::string title_folder_name(std::string_view movie_id);

// "{root}/{title folder}" and "{root}/{title folder}/{episode number}".
std::string title_dir(const std::string& root, std::string_view movie_id);
std::string episode_dir(const std::string& root, const DownloadKey& key);

// What the players open: the file named by the item inside its folder;
// empty until the item is done.
std::string downloaded_media_path(const std::string& root, const DownloadItem& item);

// The copy of the title's detail kept beside its episodes.
std::string title_detail_path(const std::string& root, std::string_view movie_id);

// Names the program gives the files of an episode. ffmpeg's HLS reader (in
// ffmpeg and in mpv) opens a local file only when its name ends in a media
// extension, the key files included, so keys get one too.
inline constexpr const char* LOCAL_PLAYLIST_NAME = "index.m3u8";
std::string segment_file_name(size_t index, std::string_view extension);  // "seg00012.ts"
std::string key_file_name(size_t index);                                  // "key0.m4s"
std::string init_file_name(size_t index);                                 // "init0.mp4"
// "video.mp4", or the URL's own extension when it is a known video one.
std::string plain_video_file_name(std::string_view url);

// The lower-case extension of a URL's path, without the dot; empty when the
// last path part has none.
std::string url_extension(std::string_view url);

// The name a file is written under until it is complete.
std::string partial_name(const std::string& file_name);
// The same, of this process only ("seg00001.ts.1234.part").
std::string run_partial_name(const std::string& file_name);

}  // namespace qz
