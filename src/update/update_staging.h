#pragma once

#include <optional>
#include <string>

namespace qz {

// The two folders beside the app folder that an update passes through: the
// new version is unpacked and checked in `staging`; the old one waits in
// `old` until the new one is in place. Dot names keep them out of the
// launcher's app list.
struct StagingPaths {
    std::string target;
    std::string staging;
    std::string old;
};

// nullopt when the target has no parent to put the folders in ("/").
std::optional<StagingPaths> staging_paths_for(const std::string& target);

// Removes what an interrupted update left and creates an empty staging folder.
bool prepare_staging(const StagingPaths& paths);

// True when the unpacked version holds the program as a regular file.
bool staged_program_present(const StagingPaths& paths);

// Copies into staging every file of the installed version that the package
// does not bring (the history, the catalog cache, anything the user put
// there), so the new folder is complete before it replaces the old one. The
// thumbnail cache is a cache: it is moved over afterwards by finish_update.
bool carry_over_files(const StagingPaths& paths);

// Puts staging in the target's place (one atomic exchange where the file
// system can, otherwise two renames) and flushes; the old version is then in
// `old`. On failure the target is as it was.
bool swap_into_place(const StagingPaths& paths);

// Moves the thumbnail cache over, and the launcher's log, which the running
// program still writes into; removes the old version and flushes.
void finish_update(const StagingPaths& paths);

// Removes the staging folder after a failure.
void discard_staging(const StagingPaths& paths);

}  // namespace qz
