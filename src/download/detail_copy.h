#pragma once

#include <optional>
#include <string>

#include "catalog/media_records.h"

namespace qz {

// A title's detail as JSON text, with the keys of the catalog's answer, so
// the catalog's own reader reads it back.
std::string serialize_media_detail(const MediaDetail& detail);

// The copy kept beside a title's downloads, written once when its first
// episode is queued; false when it could not be written.
bool save_detail_copy(const std::string& path, const MediaDetail& detail);

// The copy at path; nothing when it is missing or not a detail.
std::optional<MediaDetail> load_detail_copy(const std::string& path);

}  // namespace qz
