#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// One entry of a zip archive's central directory.
struct ZipEntry {
    std::string name;                  // as stored, not normalised
    uint16_t made_by = 0;              // "version made by": host system in the high byte
    uint32_t external_attributes = 0;  // Unix hosts keep st_mode in the high 16 bits
};

// The entries of a whole archive held in memory, read from its central
// directory; nullopt when the bytes are not one plain zip archive that every
// unzip would read the same way (no end record, a comment that does not end
// the file, data before or between the parts, a name that differs from its
// local header or a second, Unicode name beside it, several disks, ZIP64).
// Never reads outside the bytes.
std::optional<std::vector<ZipEntry>> list_zip_entries(std::string_view archive);

// Why unpacking this entry could write outside the target folder or plant a
// link there: an empty or absolute name, a ".." component, a NUL byte, or a
// Unix file type other than a regular file or a folder (a symbolic link
// above all). nullopt for a safe entry.
std::optional<std::string> unsafe_zip_entry(const ZipEntry& entry);

}  // namespace qz
