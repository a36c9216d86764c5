#include "update/update_staging.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace qz {

namespace fs = std::filesystem;

namespace {

constexpr const char* THUMBNAIL_CACHE = "cache";
// launch.sh appends the program's standard error here; a copy went over
// with the other files, but the program writes on into the old one.
constexpr const char* LAUNCH_LOG = "qz-nuvalto.log";
const char* const PROGRAMS[] = {"bin/qz-nuvalto-native64", "bin/qz-nuvalto-native"};

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Copies what `from` holds and `to` lacks, folder by folder; links are
// copied as links, never followed.
bool copy_missing(const fs::path& from, const fs::path& to, bool top) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (top && name == THUMBNAIL_CACHE) continue;
        const fs::path dest = to / name;
        const fs::file_type type = it->symlink_status(ec).type();
        if (ec) return false;
        if (!exists_no_follow(dest)) {
            fs::copy(it->path(), dest, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
            if (ec) return false;
        } else if (type == fs::file_type::directory &&
                   fs::symlink_status(dest, ec).type() == fs::file_type::directory) {
            if (!copy_missing(it->path(), dest, false)) return false;
        }
        // Otherwise the package brings its own version of the entry.
    }
    return !ec;
}

}  // namespace

std::optional<StagingPaths> staging_paths_for(const std::string& target) {
    fs::path t = fs::path(target).lexically_normal();
    if (!t.has_filename() && t.has_parent_path()) t = t.parent_path();  // "dir/" -> "dir"
    const std::string name = t.filename().string();
    if (name.empty() || name == "." || name == ".." || !t.has_parent_path()) return std::nullopt;
    const fs::path parent = t.parent_path();
    return StagingPaths{t.string(), (parent / ("." + name + ".update")).string(),
                        (parent / ("." + name + ".old")).string()};
}

bool prepare_staging(const StagingPaths& paths) {
    std::error_code ec;
    fs::remove_all(paths.staging, ec);
    if (ec) return false;
    fs::remove_all(paths.old, ec);
    if (ec) return false;
    return fs::create_directories(paths.staging, ec) && !ec;
}

bool staged_program_present(const StagingPaths& paths) {
    for (const char* program : PROGRAMS) {
        std::error_code ec;
        if (fs::symlink_status(fs::path(paths.staging) / program, ec).type() == fs::file_type::regular) return true;
    }
    return false;
}

bool carry_over_files(const StagingPaths& paths) {
    std::error_code ec;
    if (fs::symlink_status(paths.target, ec).type() != fs::file_type::directory) return true;  // first install
    return copy_missing(paths.target, paths.staging, true);
}

bool swap_into_place(const StagingPaths& paths) {
    ::sync();
    if (!exists_no_follow(paths.target)) {
        if (::rename(paths.staging.c_str(), paths.target.c_str()) != 0) return false;
        ::sync();
        return true;
    }
    // One step on file systems that can exchange two names; staging then
    // holds the old version.
    if (::renameat2(AT_FDCWD, paths.staging.c_str(), AT_FDCWD, paths.target.c_str(), RENAME_EXCHANGE) == 0) {
        // If this rename fails, finish_update removes the old version from staging.
        ::rename(paths.staging.c_str(), paths.old.c_str());
        ::sync();
        return true;
    }
    // FAT cannot: the old folder steps aside first, so for an instant neither
    // name exists; it comes back if the new one cannot take its place.
    if (::rename(paths.target.c_str(), paths.old.c_str()) != 0) return false;
    if (::rename(paths.staging.c_str(), paths.target.c_str()) != 0) {
        ::rename(paths.old.c_str(), paths.target.c_str());
        return false;
    }
    ::sync();
    return true;
}

void finish_update(const StagingPaths& paths) {
    std::error_code ec;
    // After an exchange whose second rename failed, the old version is still
    // in staging.
    const fs::path old = exists_no_follow(paths.old) ? fs::path(paths.old) : fs::path(paths.staging);
    const fs::path cache = old / THUMBNAIL_CACHE;
    const fs::path new_cache = fs::path(paths.target) / THUMBNAIL_CACHE;
    if (fs::symlink_status(cache, ec).type() == fs::file_type::directory && !exists_no_follow(new_cache)) {
        fs::rename(cache, new_cache, ec);
    }
    if (fs::symlink_status(old / LAUNCH_LOG, ec).type() == fs::file_type::regular) {
        fs::rename(old / LAUNCH_LOG, fs::path(paths.target) / LAUNCH_LOG, ec);
    }
    fs::remove_all(old, ec);
    ::sync();
}

void discard_staging(const StagingPaths& paths) {
    std::error_code ec;
    fs::remove_all(paths.staging, ec);
}

}  // namespace qz
