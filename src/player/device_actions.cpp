#include "player/device_actions.h"

#include <atomic>

#include "common/device_path.h"
#include "common/device_paths.h"

namespace qz {

namespace {

std::atomic<bool> desktop_window{false};

}  // namespace

// The firmware's own volume tool marks the handheld.
bool device_actions_allowed() { return !desktop_window.load() && device_path_exists(paths::SYSTEMVAL); }

void set_desktop_window(bool window) { desktop_window.store(window); }

}  // namespace qz
