/*
 * Asks statvfs about the file system under path, climbing through at most 64 parent folders until
 * one answers; free space is what an unprivileged writer may use, and the result stays unknown
 * otherwise.
 */
#include "download/disk_space.h"

#include <sys/statvfs.h>

#include <filesystem>

namespace qz {

DiskSpace query_disk_space(const std::string& path) {
    std::filesystem::path p(path);
    for (int depth = 0; depth < 64 && !p.empty(); ++depth) {
        struct statvfs st {};
        if (::statvfs(p.c_str(), &st) == 0) {
            // f_bavail: what an unprivileged writer may still use.
            return DiskSpace{true, static_cast<uint64_t>(st.f_bavail) * st.f_frsize,
                             static_cast<uint64_t>(st.f_blocks) * st.f_frsize};
        }
        // Stops at a root or a relative path with no parent left, since a root's parent is itself.
        if (!p.has_parent_path() || p.parent_path() == p) break;
        p = p.parent_path();
    }
    return {};
}

}  // namespace qz
