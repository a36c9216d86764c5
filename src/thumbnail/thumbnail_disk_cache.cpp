/*
 * Keeps a folder of thumbnail files within a byte limit. The first store() lists the folder once
 * through scan_locked, which deletes leftover temporary files and records the existing ".raw"
 * files oldest first. Each later store appends its file to the in-memory list and trims from the
 * front. by_age_ and index_ describe the same entries, with index_ giving each name's place in the
 * list and total_ their byte sum; all three change only under mutex_. load() reads the file
 * directly and does not touch the list.
 */
#include "thumbnail/thumbnail_disk_cache.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "thumbnail/thumbnail_file.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

constexpr size_t HASH_DIGITS = 16;

// "{16 lower-case hex digits}{extension}": only names this program makes are
// ever counted or removed; anything else in the folder is left alone.
bool is_cache_name(std::string_view name, std::string_view extension) {
    // For example, sixteen hex digits followed by ".raw" make a name of exactly 20 characters; a
    // digit outside 0-9 or a-f rejects the name.
    if (name.size() != HASH_DIGITS + extension.size() || name.substr(HASH_DIGITS) != extension) return false;
    return std::all_of(name.begin(), name.begin() + HASH_DIGITS,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct Found {
    fs::file_time_type written;
    std::string name;
    uint64_t bytes;
};

}  // namespace

ThumbnailDiskCache::ThumbnailDiskCache(std::string dir, uint64_t limit_bytes)
    : dir_(std::move(dir)), limit_bytes_(limit_bytes) {}

// An empty dir means the bare name, relative to the working directory.
std::string ThumbnailDiskCache::path_for(const std::string& url) const {
    const std::string name = thumbnail_file_name(url);
    return dir_.empty() ? name : dir_ + "/" + name;
}

std::optional<RgbaBitmap> ThumbnailDiskCache::load(const std::string& url) const {
    return read_thumbnail_file(path_for(url));
}

void ThumbnailDiskCache::store(const std::string& url, const RgbaBitmap& image) {
    {
        std::lock_guard lock(mutex_);
        // The scan runs before this run's first write, so no temporary file of ours is in progress
        // while it deletes ".tmp" files.
        if (!scanned_) scan_locked();
    }
    // The write happens outside the lock, so workers can write in parallel.
    if (!write_thumbnail_file(path_for(url), image)) return;
    std::lock_guard lock(mutex_);
    // 8 header bytes plus the pixels, the length of the written file.
    add_locked(thumbnail_file_name(url), 8 + uint64_t{image.pixels.size()});
    trim_locked();
}

uint64_t ThumbnailDiskCache::total_bytes() const {
    std::lock_guard lock(mutex_);
    return total_;
}

// Before this run's first write, so no temporary file of ours is in progress:
// a ".tmp" found now is the leftover of a write that a power cut ended.
void ThumbnailDiskCache::scan_locked() {
    scanned_ = true;
    std::vector<Found> found;
    std::error_code ec;
    // An error ends the listing quietly, and the files seen so far are still counted.
    for (fs::directory_iterator it(dir_.empty() ? "." : dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        if (is_cache_name(name, ".tmp")) {
            ::unlink(it->path().c_str());
        } else if (is_cache_name(name, ".raw")) {
            const uint64_t bytes = it->file_size(entry_ec);
            const fs::file_time_type written = it->last_write_time(entry_ec);
            // A file whose size or time cannot be read is left out of the list.
            if (!entry_ec) found.push_back({written, name, bytes});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return std::tie(a.written, a.name) < std::tie(b.written, b.name); });
    for (const Found& f : found)
        add_locked(f.name, f.bytes);
    trim_locked();
}

void ThumbnailDiskCache::add_locked(const std::string& name, uint64_t bytes) {
    // Writing a name again moves it to the newest end instead of counting it twice.
    if (auto it = index_.find(name); it != index_.end()) {
        total_ -= it->second->bytes;
        by_age_.erase(it->second);
        index_.erase(it);
    }
    by_age_.push_back({name, bytes});
    index_.emplace(name, std::prev(by_age_.end()));
    total_ += bytes;
}

void ThumbnailDiskCache::trim_locked() {
    // At least one entry always remains, so the file just written is never removed.
    while (total_ > limit_bytes_ && by_age_.size() > 1) {
        const Entry& oldest = by_age_.front();
        ::unlink((dir_.empty() ? oldest.name : dir_ + "/" + oldest.name).c_str());
        total_ -= oldest.bytes;
        index_.erase(oldest.name);
        by_age_.pop_front();
    }
}

}  // namespace qz
