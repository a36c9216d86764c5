#pragma once

#include <string>

#include "download/download_item.h"

namespace qz {

// The free and total space of the file system that holds path, or of its
// nearest existing parent (the downloads folder is made only when the first
// episode is queued). Unknown when nothing can be asked.
DiskSpace query_disk_space(const std::string& path);

}  // namespace qz
