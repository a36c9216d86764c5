#include "update/zip_entries.h"

#include <sys/stat.h>

namespace qz {

namespace {

constexpr uint32_t END_SIGNATURE = 0x06054b50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr size_t END_SIZE = 22;
constexpr size_t CENTRAL_SIZE = 46;
constexpr size_t LOCAL_SIZE = 30;
constexpr size_t MAX_COMMENT = 0xffff;
constexpr uint16_t UNICODE_PATH_FIELD = 0x7075;

// Little-endian fields at an offset the caller has checked.
uint16_t u16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t u32(std::string_view b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }

bool fits(std::string_view b, size_t at, size_t length) { return at <= b.size() && length <= b.size() - at; }

// The end record: the last signature in the tail whose comment runs exactly
// to the end of the file, as unzip searches for it.
std::optional<size_t> find_end_record(std::string_view b) {
    if (b.size() < END_SIZE) return std::nullopt;
    const size_t lowest = b.size() - END_SIZE > MAX_COMMENT ? b.size() - END_SIZE - MAX_COMMENT : 0;
    for (size_t at = b.size() - END_SIZE;; --at) {
        if (u32(b, at) == END_SIGNATURE) {
            return u16(b, at + 20) == b.size() - at - END_SIZE ? std::optional<size_t>(at) : std::nullopt;
        }
        if (at == lowest) return std::nullopt;
    }
}

// Whether a list of extra fields holds one with this id. unzip takes an
// entry's name from the Unicode path field when there is one, so a name
// checked here could differ from the one written.
bool has_extra_field(std::string_view extra, uint16_t id) {
    for (size_t at = 0; at + 4 <= extra.size(); at += 4 + size_t{u16(extra, at + 2)}) {
        if (u16(extra, at) == id) return true;
    }
    return false;
}

// The name of the local header at offset must be the central one, with no
// other name beside it.
bool local_header_matches(std::string_view b, uint32_t offset, std::string_view name) {
    if (!fits(b, offset, LOCAL_SIZE) || u32(b, offset) != LOCAL_SIGNATURE) return false;
    const size_t name_length = u16(b, offset + 26), extra_length = u16(b, offset + 28);
    if (!fits(b, offset + LOCAL_SIZE, name_length + extra_length)) return false;
    return b.substr(offset + LOCAL_SIZE, name_length) == name &&
           !has_extra_field(b.substr(offset + LOCAL_SIZE + name_length, extra_length), UNICODE_PATH_FIELD);
}

}  // namespace

std::optional<std::vector<ZipEntry>> list_zip_entries(std::string_view b) {
    const auto end = find_end_record(b);
    if (!end) return std::nullopt;
    const uint16_t disk = u16(b, *end + 4), cd_disk = u16(b, *end + 6);
    const uint16_t on_disk = u16(b, *end + 8), total = u16(b, *end + 10);
    const uint32_t cd_size = u32(b, *end + 12), cd_offset = u32(b, *end + 16);
    if (disk != 0 || cd_disk != 0 || on_disk != total) return std::nullopt;
    // Nothing between the directory and its end record: no ZIP64 record either.
    if (static_cast<uint64_t>(cd_offset) + cd_size != *end) return std::nullopt;

    std::vector<ZipEntry> entries;
    size_t at = cd_offset;
    for (uint32_t i = 0; i < total; ++i) {
        if (!fits(b, at, CENTRAL_SIZE) || at + CENTRAL_SIZE > *end || u32(b, at) != CENTRAL_SIGNATURE) {
            return std::nullopt;
        }
        const size_t name_length = u16(b, at + 28), extra_length = u16(b, at + 30), comment_length = u16(b, at + 32);
        const size_t record = CENTRAL_SIZE + name_length + extra_length + comment_length;
        if (record > *end - at) return std::nullopt;
        if (u16(b, at + 34) != 0) return std::nullopt;  // starts on another disk
        ZipEntry entry;
        entry.made_by = u16(b, at + 4);
        entry.external_attributes = u32(b, at + 38);
        entry.name = std::string(b.substr(at + CENTRAL_SIZE, name_length));
        if (has_extra_field(b.substr(at + CENTRAL_SIZE + name_length, extra_length), UNICODE_PATH_FIELD)) {
            return std::nullopt;
        }
        if (!local_header_matches(b, u32(b, at + 42), entry.name)) return std::nullopt;
        entries.push_back(std::move(entry));
        at += record;
    }
    if (at != *end) return std::nullopt;
    return entries;
}

std::optional<std::string> unsafe_zip_entry(const ZipEntry& entry) {
    const std::string_view name = entry.name;
    if (name.empty()) return "empty entry name";
    if (name.find('\0') != std::string_view::npos) return "NUL byte in entry name";
    // unzip turns backslashes of archives made on DOS hosts into separators.
    if (name.front() == '/' || name.front() == '\\') return "absolute entry name";
    if (name.size() >= 2 && name[1] == ':') return "entry name with a drive letter";
    size_t start = 0;
    while (start <= name.size()) {
        size_t stop = name.find_first_of("/\\", start);
        if (stop == std::string_view::npos) stop = name.size();
        if (name.substr(start, stop - start) == "..") return "\"..\" in entry name";
        start = stop + 1;
    }
    const uint32_t type = (entry.external_attributes >> 16) & S_IFMT;
    if (type == S_IFLNK) return "symbolic link entry";
    if (type != 0 && type != S_IFREG && type != S_IFDIR) return "special file entry";
    return std::nullopt;
}

}  // namespace qz
