#pragma once

#include <optional>
#include <string>

#include "download/download_worker.h"
#include "main/app_state.h"
#include "main/loop_context.h"

namespace qz {

// The main loop's side of the downloads: the worker's reports mirrored into
// the state, the keys that queue, cancel and delete, and what a downloaded
// copy changes for playback.

// The worker's whole list, unless it was sent before the latest command.
void on_downloads_changed(AppState& state, DownloadsChanged& message);
// The running episode's progress.
void on_download_progress(AppState& state, DownloadProgress& message);

// The key of the detail's episode at index (its number, or its position + 1).
DownloadKey episode_download_key(const MediaDetail& detail, size_t index);

// X on an episode of the detail screen: queues it, cancels it while it is
// queued or downloading, queues a failed one again. The detail's notice
// says what happened.
void toggle_episode_download(LoopContext& ctx);

// Deletes a download: gone from the list and the row at once, its files
// removed by the worker.
void remove_download(LoopContext& ctx, const DownloadKey& key);

// Hands a command to the worker and counts it.
void send_download_command(LoopContext& ctx, DownloadCommand command);

// The downloaded copy of an episode the players can open: its file under
// the downloads folder, when the episode is done and the file is there.
std::optional<std::string> local_copy_path(const AppState& state, const DownloadKey& key);

// The kept copy of a title's detail, by id or by slug.
std::optional<MediaDetail> kept_detail(const AppState& state, const std::string& id_or_slug);

// Opens the detail screen on a detail, as an arriving DetailLoaded does.
void open_detail(AppState& state, MediaDetail detail);

}  // namespace qz
