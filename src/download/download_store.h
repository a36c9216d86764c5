#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_item.h"

namespace qz {

// More than this many episodes is not a list this program wrote.
inline constexpr size_t DOWNLOADS_MAX_ENTRIES = 2000;

// "downloads.json" in the data directory.
std::string downloads_store_path(const std::string& data_dir);

// The entries of the file's text, in queue order; nullopt when it is not a
// downloads list (not UTF-8, not a JSON array, an entry missing a field or
// holding a value of the wrong type, an unknown state, too many entries). A
// second entry for an episode already listed is dropped.
std::optional<std::vector<DownloadItem>> parse_downloads(std::string_view text);

// The file text: a two-space indented JSON array, no final line feed.
std::string serialize_downloads(const std::vector<DownloadItem>& items);

struct LoadedDownloads {
    std::vector<DownloadItem> items;
    // False when the file could not be read (the medium failed): it may be
    // good, so this run must not replace it.
    bool writable = true;
};

// The list at path. A missing file is an empty list; a file that is not a
// downloads list is moved aside (damaged_store_path) and logged, so the next
// save does not lose what it held.
LoadedDownloads load_downloads(const std::string& path);

// Writes the list through the temporary file and a rename; false on failure
// (the old file is then untouched).
bool save_downloads(const std::string& path, const std::vector<DownloadItem>& items);

}  // namespace qz
