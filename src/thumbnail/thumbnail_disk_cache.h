#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "graphics/rgba_bitmap.h"

namespace qz {

// Bytes of thumbnail files kept on disk: about 760 full-size posters.
inline constexpr uint64_t THUMBNAIL_DISK_LIMIT = 256ull * 1024 * 1024;

// The "{hash}.raw" files of one folder, bounded in total size: once a write
// takes the total past the limit, the files written longest ago are removed
// first. The folder is listed once, at the first write of the run; from then
// on the list is kept up to date in memory, so a write costs no scan. Shared
// by the workers.
class ThumbnailDiskCache {
public:
    ThumbnailDiskCache(std::string dir, uint64_t limit_bytes);
    ThumbnailDiskCache(const ThumbnailDiskCache&) = delete;
    ThumbnailDiskCache& operator=(const ThumbnailDiskCache&) = delete;

    std::string path_for(const std::string& url) const;
    // The stored thumbnail of url, when its file is there and valid.
    std::optional<RgbaBitmap> load(const std::string& url) const;
    // Writes the thumbnail of url, then removes the oldest files while the
    // total is over the limit (never the one just written). Failures are
    // ignored: the poster is simply fetched again.
    void store(const std::string& url, const RgbaBitmap& image);
    // Bytes of the files it knows about (after the first write).
    uint64_t total_bytes() const;

private:
    struct Entry {
        std::string name;
        uint64_t bytes;
    };
    void scan_locked();
    void add_locked(const std::string& name, uint64_t bytes);
    void trim_locked();

    const std::string dir_;
    const uint64_t limit_bytes_;
    mutable std::mutex mutex_;
    bool scanned_ = false;
    std::list<Entry> by_age_;  // oldest first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    uint64_t total_ = 0;
};

}  // namespace qz
