/*
 * Prefixes the program's absolute device paths with an optional root read from QZ_DEVICE_ROOT, so
 * tests and tools can redirect them into a folder; when the variable is unset, every path passes
 * through unchanged.
 */
#include "common/device_path.h"

#include "common/device_paths.h"

#include <sys/stat.h>

#include <cstdlib>

namespace qz {

std::string device_root() {
    const char* root = std::getenv("QZ_DEVICE_ROOT");
    if (root == nullptr) return {};
    // Trailing slashes are dropped, but a lone "/" is kept.
    std::string value(root);
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    return value;
}

std::string device_path(std::string_view absolute_path) {
    std::string root = device_root();
    // Relative or empty paths are never re-rooted.
    if (root.empty() || absolute_path.empty() || absolute_path.front() != '/') {
        return std::string(absolute_path);
    }
    // For example, root "/srv/dev" and "/dev/fb0" give "/srv/dev/dev/fb0".
    return root + std::string(absolute_path);
}

bool device_path_exists(std::string_view absolute_path) {
    struct stat st {};
    // Any stat failure counts as absent, including a permission error.
    return ::stat(device_path(absolute_path).c_str(), &st) == 0;
}

std::string input_event_path(int n) { return device_path(std::string(paths::INPUT_DIR) + "/event" + std::to_string(n)); }

}  // namespace qz
