#include "common/store_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/file_io.h"

namespace qz {

namespace {

bool name_taken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

StoreText read_store_text(const std::string& path, size_t max_bytes) {
    // A link planted at the store's name is not followed: it reads as
    // damaged and is moved aside, the link itself, not what it points to.
    FileRead file = read_file_capped(path, max_bytes, Symlinks::Refuse);
    switch (file.status) {
        case FileReadStatus::Ok:
            return {StoreState::Valid, std::move(file.text), 0};
        case FileReadStatus::Missing:
            return {StoreState::Missing, {}, 0};
        case FileReadStatus::Failed:
            return {StoreState::ReadFailed, {}, file.error};
        case FileReadStatus::NotRegular:
        case FileReadStatus::TooLarge:
            break;
    }
    return {StoreState::Damaged, {}, 0};
}

std::string damaged_store_path(const std::string& path) {
    std::string candidate = path + ".bad";
    for (unsigned n = 1; name_taken(candidate); ++n) candidate = path + ".bad." + std::to_string(n);
    return candidate;
}

bool save_store(const std::string& path, std::string_view text, bool set_aside, std::string* kept_as) {
    // No data folder known: there is nowhere to keep the list.
    if (path.empty()) return false;
    const std::string tmp = temp_path_for(path);
    if (!write_synced(tmp, text)) return false;
    if (set_aside) {
        const std::string backup = damaged_store_path(path);
        if (::rename(path.c_str(), backup.c_str()) != 0) {
            // Never overwrite what could not be kept.
            ::unlink(tmp.c_str());
            return false;
        }
        if (kept_as != nullptr) *kept_as = backup;
    }
    return replace_file(tmp, path);
}

}  // namespace qz
