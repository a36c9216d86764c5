#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "update/app_folder.h"
#include "update/ota_manifest.h"
#include "update/update_state.h"

namespace qz {

inline constexpr int UPDATE_EXIT_STATUS = 42;

inline constexpr const char* UPDATE_ERR_UNREACHABLE = "Update server unreachable. Please check your Wi-Fi connection.";
inline constexpr const char* UPDATE_ERR_INVALID_MANIFEST = "Invalid update manifest received from server";
inline constexpr const char* UPDATE_ERR_DOWNLOAD = "Failed to download update package";
inline constexpr const char* UPDATE_ERR_CHECKSUM = "Update package checksum mismatch";
inline constexpr const char* UPDATE_ERR_VERIFY = "Failed to verify update package";
inline constexpr const char* UPDATE_ERR_EXTRACT = "Failed to extract update package";
inline constexpr const char* UPDATE_ERR_SIGNATURE = "Update package signature invalid";
inline constexpr const char* UPDATE_ERR_NOT_NEWER = "Update package is not newer than the installed version";
inline constexpr const char* UPDATE_ERR_TOO_LARGE = "Update package larger than 128 MiB";
inline constexpr const char* UPDATE_ERR_CANCELLED = "Update download cancelled";
// Anywhere but the handheld's app folder (a PC, the desktop window).
inline constexpr const char* UPDATE_ERR_HANDHELD_ONLY = "Updates are installed on the handheld only";

// The most a package may hold; it is counted while it arrives and held in
// memory while it is checked. A real one is a few MB.
inline constexpr size_t MAX_PACKAGE_BYTES = 128u << 20;

// The update server has nothing newer than the running version.
struct NoNewerVersion {
    bool operator==(const NoNewerVersion&) const = default;
};

using UpdateCheckResult = std::variant<OtaManifest, NoNewerVersion, std::string>;

struct UpdateCheckOptions {
    std::string manifest_url;  // the fall-back endpoint is fixed
    std::string current_version;
};

// Fetches the manifest (primary endpoint, then the loopback fall-back when the
// primary gives nothing) and compares versions. Blocks; logs as it goes.
UpdateCheckResult check_for_update(const UpdateCheckOptions& options);

struct UpdateInstallOptions {
    std::string download_url;
    std::string sha256;      // checked before unpacking when not empty
    std::string signature;   // hex Ed25519 signature of the package, from the manifest
    std::string public_key;  // hex Ed25519 key of the build; when set, signature must verify
    // The manifest's version: the package's own version file must name the
    // same, and it must be newer than current_version, the running one.
    std::string version;
    std::string current_version;
    // False in the desktop window, which never installs.
    bool installs_here = true;
    // Once true, the download stops and nothing is put in place.
    const std::atomic<bool>* cancel = nullptr;
    // Told of each step that changes the app folder, before it is taken.
    InstallStepHook on_step = [](std::string_view) {};
    // Ends the process after a successful install; tests put a recorder here.
    std::function<void(int)> exit_process = [](int status) { std::_Exit(status); };
};

// Downloads the package (at most MAX_PACKAGE_BYTES), verifies it, refuses
// unsafe entries and a version that is not the manifest's or not newer than
// the running one, and unpacks it into the version folder of the handheld's
// app folder that is not started (see app_folder.h); it becomes the started
// one when complete and flushed. nullopt on success, otherwise the error
// text, with the started version untouched. Does not end the process.
std::optional<std::string> install_update_package(const UpdateInstallOptions& options);

// True while an install thread is at work; a second one is refused so two
// downloads never write the package file at once.
bool update_install_running();

using UpdateCheckDone = std::function<void(UpdateCheckResult)>;
// Reports each state of the install panel as it is reached.
using UpdateReport = std::function<void(UpdateState)>;

// Starts the check thread: it reports once and ends.
void start_update_check(UpdateCheckOptions options, UpdateCheckDone done);

// Starts the install thread unless one is already running (then false and
// nothing is reported). The thread reports Downloading, then either Failed
// or ends the process with status 42. Its cancel flag is the one
// cancel_update_install sets.
bool start_update_install(UpdateInstallOptions options, UpdateReport report);

// Asks the running install thread to stop: during the download at once,
// later before the new version is put in place. It then reports Failed with
// UPDATE_ERR_CANCELLED. Nothing happens when no install runs.
void cancel_update_install();

// The two thread bodies, run on the calling thread (the install one does not
// take the running flag).
void run_update_check(const UpdateCheckOptions& options, const UpdateCheckDone& done);
void run_update_install(const UpdateInstallOptions& options, const UpdateReport& report);

}  // namespace qz
