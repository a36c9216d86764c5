/*
 * Turns catalog ids, episode keys and URLs into the folder and file names of the downloads tree.
 * Ids that pass is_plain_name are used as they are; any other id becomes "id-" and a 64-bit hash.
 * The folder helpers build on each other: root, then title folder, then episode number, then file.
 * The remaining helpers name the segment, key, init and temporary files inside an episode folder.
 */
#include "download/download_paths.h"

#include <unistd.h>

#include <cstdio>

#include "player/hls_rewrite.h"

namespace qz {

namespace {

constexpr size_t MAX_PLAIN_NAME = 64;

bool is_plain_name(std::string_view id) {
    // A leading dot rules out "." and ".."; since "/" is not in the allowed set, a plain name can
    // never span path parts.
    if (id.empty() || id.size() > MAX_PLAIN_NAME || id.front() == '.') return false;
    for (const char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

uint64_t fnv1a(std::string_view bytes) {
    // FNV-1a over the raw bytes: each byte is xored in and the hash multiplied, so the same id
    // always gives the same folder.
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

std::string title_folder_name(std::string_view movie_id) {
    // "id-" cannot start a plain name that came through unchanged and hashes
    // to the same folder: a plain id never gets the prefix added.
    if (is_plain_name(movie_id) && !movie_id.starts_with("id-")) return std::string(movie_id);
    char name[24];
    // Fixed width: "id-", 16 hex digits and the terminator make 20 bytes, which 24 always holds.
    std::snprintf(name, sizeof name, "id-%016llx", static_cast<unsigned long long>(fnv1a(movie_id)));
    return name;
}

std::string title_dir(const std::string& root, std::string_view movie_id) {
    return root + "/" + title_folder_name(movie_id);
}

std::string episode_dir(const std::string& root, const DownloadKey& key) {
    return title_dir(root, key.movie_id) + "/" + std::to_string(key.episode_number);
}

std::string downloaded_media_path(const std::string& root, const DownloadItem& item) {
    if (item.state != DownloadState::Done || item.file_name.empty()) return {};
    return episode_dir(root, item.key()) + "/" + item.file_name;
}

std::string title_detail_path(const std::string& root, std::string_view movie_id) {
    return title_dir(root, movie_id) + "/detail.json";
}

std::string segment_file_name(size_t index, std::string_view extension) {
    char name[32];
    // Index 12 gives "seg00012." before the extension; indexes above 99999 just take more digits.
    std::snprintf(name, sizeof name, "seg%05zu.", index);
    return name + std::string(extension);
}

std::string key_file_name(size_t index) { return "key" + std::to_string(index) + ".m4s"; }

std::string init_file_name(size_t index) { return "init" + std::to_string(index) + ".mp4"; }

std::string url_extension(std::string_view url) {
    const std::string_view path = without_query(url);
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, not the file, so ".../v1.2/play" has no
    // extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string ext(path.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

std::string plain_video_file_name(std::string_view url) {
    const std::string ext = url_extension(url);
    for (const char* known : {"mp4", "m4v", "mkv", "webm", "mov", "avi", "ts", "flv"}) {
        // Compared after lower-casing, so ".../A.MKV" gives "video.mkv"; any other extension falls
        // back to mp4.
        if (ext == known) return "video." + ext;
    }
    return "video.mp4";
}

std::string partial_name(const std::string& file_name) { return file_name + ".part"; }

std::string run_partial_name(const std::string& file_name) {
    // The process id keeps this run's temporary files apart from any another process has left.
    return file_name + "." + std::to_string(::getpid()) + ".part";
}

}  // namespace qz
