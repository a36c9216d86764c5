/*
 * Mirrors the download worker's reports into the state, turns X on a detail episode into queue,
 * retry or cancel commands, and finds downloaded files and kept details for offline use. Each
 * command goes through send_download_command, which raises commands_sent. on_downloads_changed
 * takes the worker's whole list only when it has seen that many commands, so local edits made
 * before the worker answers survive. Each change to the list ends with rebuild_downloads_shelf.
 */
#include "main/downloads_flow.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/log.h"
#include "download/detail_copy.h"
#include "download/download_paths.h"
#include "history/history.h"
#include "main/screen_notice.h"

namespace qz {

namespace {

constexpr const char* QUEUED_NOTICE = "Đã thêm vào hàng tải về";

// Removes every item with this key from the local list before the worker confirms, so the row
// disappears at once.
void forget(AppState& state, const DownloadKey& key) {
    auto& items = state.downloads.items;
    items.erase(std::remove_if(items.begin(), items.end(), [&](const DownloadItem& d) { return d.key() == key; }),
                items.end());
}

}  // namespace

void on_downloads_changed(AppState& state, DownloadsChanged& message) {
    state.downloads.space = message.space;
    // Example: with three commands sent, a list reporting commands_seen 2 predates the latest
    // command and is dropped; the free space above is still taken.
    if (message.commands_seen >= state.downloads.commands_sent) state.downloads.items = std::move(message.items);
    rebuild_downloads_shelf(state);
}

void on_download_progress(AppState& state, DownloadProgress& message) {
    state.downloads.space = message.space;
    DownloadItem* item = find_download(state.downloads.items, message.item.key());
    // Progress applies only to an item still Downloading locally, so a late report cannot revive a
    // cancelled or failed item.
    if (item == nullptr || item->state != DownloadState::Downloading) return;
    item->bytes_done = message.item.bytes_done;
    item->bytes_total = message.item.bytes_total;
    item->segments_done = message.item.segments_done;
    item->segments_total = message.item.segments_total;
    rebuild_downloads_shelf(state);
}

DownloadKey episode_download_key(const MediaDetail& detail, size_t index) {
    const EpisodeItem& e = (*detail.episodes)[index];
    // An episode without a number takes its position + 1: index 4 gives episode 5.
    return {detail.id, e.number.value_or(static_cast<uint32_t>(index + 1))};
}

void send_download_command(LoopContext& ctx, DownloadCommand command) {
    // The count rises before the hand-off, so any list the worker sent before seeing this command
    // is rejected.
    ++ctx.state.downloads.commands_sent;
    ctx.workers.downloads(std::move(command));
}

void toggle_episode_download(LoopContext& ctx) {
    AppState& state = ctx.state;
    DetailState& d = state.detail;
    // Does nothing without a detail, without an episode list, or with the index past its end.
    if (!d.media || !d.media->episodes || d.episode_index >= d.media->episodes->size()) return;
    const DownloadKey key = episode_download_key(*d.media, d.episode_index);
    const std::string episode = "Tập " + std::to_string(key.episode_number);
    DownloadItem* item = find_download(state.downloads.items, key);
    std::string notice;
    // Absent items are queued and enqueued; Failed ones are queued again with the error cleared;
    // Done ones only get a notice; Queued or Downloading ones are forgotten and removed.
    if (item == nullptr) {
        DownloadItem queued =
            new_download(*d.media, (*d.media->episodes)[d.episode_index], key.episode_number, wall_clock_secs());
        state.downloads.items.push_back(queued);
        send_download_command(ctx, EnqueueDownload{std::move(queued), *d.media});
        notice = QUEUED_NOTICE;
    } else if (item->state == DownloadState::Failed) {
        item->state = DownloadState::Queued;
        item->error.clear();
        send_download_command(ctx, RetryDownload{key});
        notice = QUEUED_NOTICE;
    } else if (item->state == DownloadState::Done) {
        notice = episode + " đã được tải về • [MENU] Xoá";
    } else {
        forget(state, key);
        send_download_command(ctx, RemoveDownload{key});
        notice = "Đã huỷ tải " + episode;
    }
    post_notice(state, std::move(notice), false, state.frame_mark);
    rebuild_downloads_shelf(state);
}

void remove_download(LoopContext& ctx, const DownloadKey& key) {
    forget(ctx.state, key);
    send_download_command(ctx, RemoveDownload{key});
    rebuild_downloads_shelf(ctx.state);
}

std::optional<std::string> local_copy_path(const AppState& state, const DownloadKey& key) {
    const DownloadItem* item = find_download(state.downloads.items, key);
    if (item == nullptr) return std::nullopt;
    std::string path = downloaded_media_path(state.downloads.root, *item);
    struct stat st {};
    // Only a non-empty path that stat finds as a regular file is returned, so a missing file never
    // reaches the players.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

std::optional<MediaDetail> kept_detail(const AppState& state, const std::string& id_or_slug) {
    if (id_or_slug.empty()) return std::nullopt;
    const auto& items = state.downloads.items;
    // Takes the first item whose id or slug matches, and loads the detail copy kept under that
    // item's movie_id.
    auto it = std::find_if(items.begin(), items.end(), [&](const DownloadItem& d) {
        return d.movie_id == id_or_slug || d.movie_slug == id_or_slug;
    });
    if (it == items.end()) return std::nullopt;
    return load_detail_copy(title_detail_path(state.downloads.root, it->movie_id));
}

void open_detail(AppState& state, MediaDetail detail) {
    std::vector<HistoryItem> history = load_history(state.history_path);
    auto record = std::find_if(history.begin(), history.end(), [&](const HistoryItem& h) {
        return h.movie_id == detail.id || h.movie_id == detail.slug;
    });
    // Selection, scroll and record are reset first, so a title with no history starts at index 0
    // without a stale record.
    state.detail.episode_index = 0;
    state.detail.episode_top = 0;
    state.detail.history.reset();
    if (record != history.end()) {
        const auto& episodes = detail.episodes;
        if (episodes) {
            for (size_t i = 0; i < episodes->size(); ++i) {
                if ((*episodes)[i].number == record->episode_number) {
                    state.detail.episode_index = i;
                    // Past the first visible rows, the list starts four rows above the saved
                    // episode: index 10 gives top 6.
                    state.detail.episode_top = i < DETAIL_VISIBLE_EPISODES ? 0 : i - 4;
                    break;
                }
            }
        }
        state.detail.history = *record;
    }
    state.detail.media = std::move(detail);
    state.screen = Screen::Detail;
}

}  // namespace qz
