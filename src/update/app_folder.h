#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The handheld's app folder as an update sees it. The folder itself and the
// launcher's files in it stay where they are, so the launcher always finds
// the app, whatever instant the power goes:
//
//   config.json, icon.png, launch.sh   the launcher's entry; an update
//                                      replaces each in one rename
//   bin/                               a first install (or one unpacked by
//                                      hand over the folder)
//   version-a/, version-b/             whole packages an update unpacked; an
//                                      update writes only the one that is not
//                                      started
//   version-*/installed                "<sequence> <version>", written last:
//                                      a folder without it is no version
//   history.json, catalog_cache.json,  the user's data: an update never moves
//   cache/, qz-nuvalto.log             or copies them
//
// launch.sh starts bin/ when it holds the program, otherwise the complete
// version folder with the highest sequence (started_version says which).

inline constexpr const char* APP_PROGRAM = "bin/qz-nuvalto-native64";
inline constexpr const char* INSTALLED_MARK = "installed";
// The version of a package, a file of its own so the package's signature
// covers it.
inline constexpr const char* PACKAGE_VERSION_FILE = "version";
inline constexpr const char* VERSION_FOLDERS[] = {"version-a", "version-b"};

// The app folder of the device-path table when it is the handheld's: a
// folder holding the launcher's entry (config.json) and launch.sh, both
// regular files. nullopt anywhere else (a PC, a folder never installed).
std::optional<std::string> handheld_app_folder();

// The sequence of an "installed" mark, read as launch.sh's "read" does:
// blanks before it skipped, then 1 to 9 digits ending the first word of the
// first line. nullopt for anything else.
std::optional<uint64_t> installed_mark_sequence(std::string_view mark);

struct VersionFolder {
    std::string name;  // "version-a"
    bool complete = false;
    uint64_t sequence = 0;
};

// Both version folders of app as launch.sh judges them: complete when the
// program is a regular file and "installed" starts with a sequence of 1 to 9
// digits.
std::vector<VersionFolder> read_version_folders(const std::string& app);

// What launch.sh starts, relative to app: "bin", "version-a", "version-b",
// or "" when nothing can be started.
std::string started_version(const std::string& app);

// Called with a step's name before each step that changes the app folder.
using InstallStepHook = std::function<void(std::string_view step)>;

// A version folder an update is filling.
struct NewVersion {
    std::string app;
    std::string name;    // "version-b"
    std::string folder;  // app + "/" + name
    uint64_t sequence = 0;
};

// Chooses the version folder that launch.sh does not start, takes its mark
// away and empties it. nullopt when the folder cannot be emptied.
std::optional<NewVersion> prepare_version_folder(const std::string& app, const InstallStepHook& step);

// Once the package is unpacked in it: flushes every file and folder of the
// version, then writes its mark (with version) and flushes that. From then
// on launch.sh starts it. False when anything failed (no mark written).
bool complete_version(const NewVersion& v, const std::string& version, const InstallStepHook& step);

// After completion: puts each file at the top of the package (launch.sh,
// config.json, icon.png, version) in place of the app folder's own, one
// rename each, then removes bin/ of a first install, which would be started
// instead. False when a file could not be replaced (bin/ then stays, and
// with it the version that ran) or bin/ could not be set aside.
bool finish_version(const NewVersion& v, const InstallStepHook& step);

// Removes a version folder that was not completed.
void discard_version(const NewVersion& v);

}  // namespace qz
