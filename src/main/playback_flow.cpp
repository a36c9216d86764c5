#include "main/playback_flow.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/log.h"
#include "main/downloads_flow.h"
#include "main/screen_notice.h"

namespace qz {

namespace {

std::string resume_text(std::optional<int64_t> resume) {
    return resume ? "Some(" + std::to_string(*resume) + ")" : "None";
}

std::string episode_label(const std::string& episode_title, const std::string& server) {
    return episode_title + " [" + server + "]";
}

// After a session: the buttons pressed meanwhile must not reach the screen.
void discard_buttons(LoopContext& ctx) {
    while (ctx.input.try_recv()) {
    }
}

struct SessionResult {
    PlaybackOutcome outcome;
    std::vector<HistoryItem> history;  // as stored after the session
};

// The downloaded copy of the episode when there is one: the players open it
// and the network is not asked.
PlayRequest with_local_copy(const AppState& state, PlayRequest request, const DownloadKey& key) {
    if (std::optional<std::string> local = local_copy_path(state, key)) {
        log::playback("Playing the downloaded copy: " + *local);
        request.url = std::move(*local);
        request.local_copy = true;
    }
    return request;
}

// While the stream plays, its position goes to the history now and then
// (through the same writer), so a crash or a dead battery loses little; a
// low battery asks for one too.
ProgressCheckpoint checkpoint_into(const std::string& history_path, const HistoryItem& viewing) {
    return [history_path, viewing](int64_t position_secs, int64_t duration_secs) {
        HistoryItem at = viewing;
        at.last_pos_secs = position_secs;
        at.duration_secs = duration_secs;
        record_checkpoint(history_path, std::move(at), wall_clock_secs());
    };
}

// Runs one session and stores where it ended; the history and the
// continue-watching row are read back so they show the new position. A
// stream from the network has the downloads wait until it ends; a
// downloaded copy leaves them running. A session that never showed the
// stream leaves the stored place as it was, and one that failed says so on
// the screen for a few seconds.
SessionResult play_and_record(LoopContext& ctx, PlayRequest request, HistoryItem viewing) {
    request.checkpoint = checkpoint_into(ctx.state.history_path, viewing);
    request.status = ctx.status_now;
    const bool streams = !request.local_copy;
    if (streams) send_download_command(ctx, HoldDownloads{true});
    PlaybackOutcome outcome = ctx.player.play(ctx.fb, request);
    if (streams) send_download_command(ctx, HoldDownloads{false});
    discard_buttons(ctx);
    if (outcome.result == PlaybackResult::Played) {
        viewing.last_pos_secs = outcome.position_secs;
        viewing.duration_secs = outcome.duration_secs;
        record_progress(ctx.state.history_path, std::move(viewing), wall_clock_secs());
    } else if (outcome.result == PlaybackResult::Failed) {
        log::playback("Could not play '" + request.title + "' - '" + request.episode_label +
                      "'; the watch history is unchanged");
        // The session took real time: its notice starts now, not at the pass's start.
        post_notice(ctx.state, PLAYBACK_FAILED_NOTICE, true, std::chrono::steady_clock::now());
    }
    std::vector<HistoryItem> history = load_history(ctx.state.history_path);
    rebuild_history_shelf(ctx.state, history);
    return {outcome, std::move(history)};
}

// Plays episode i; returns the next index to play, or nothing to stop.
std::optional<size_t> play_episode(LoopContext& ctx, size_t i) {
    AppState& state = ctx.state;
    const MediaDetail& detail = *state.detail.media;
    const EpisodeItem& e = (*detail.episodes)[i];
    const std::string server = e.server_name.value_or("Server 1");
    const uint32_t number = e.number.value_or(static_cast<uint32_t>(i + 1));
    const std::string label = episode_label(e.title, server);
    const std::optional<int64_t> resume = resume_position(state.detail.history, number);
    log::playback("Starting: '" + detail.title + "' - '" + label + "' (resume: " + resume_text(resume) + "s)");
    HistoryItem viewing{detail.id, detail.title, detail.thumbnail.value_or(""), server, number, e.title, e.url};
    const PlayRequest request = with_local_copy(state, {e.url, detail.title, label, resume}, {detail.id, number});
    const SessionResult session = play_and_record(ctx, request, std::move(viewing));
    const std::vector<HistoryItem>& history = session.history;
    auto found =
        std::find_if(history.begin(), history.end(), [&](const HistoryItem& h) { return h.movie_id == detail.id; });
    state.detail.history = found == history.end() ? std::nullopt : std::optional<HistoryItem>(*found);
    // A dead link must not run through the rest of the series.
    if (session.outcome.result == PlaybackResult::Failed) return std::nullopt;
    return next_episode_index(session.outcome.action, i, detail.episodes->size());
}

}  // namespace

std::optional<size_t> next_episode_index(PlaybackAction action, size_t index, size_t count) {
    switch (action) {
        case PlaybackAction::NextEpisode:
            if (index + 1 < count) return index + 1;
            return std::nullopt;
        case PlaybackAction::PrevEpisode:
            if (index > 0 && index - 1 < count) return index - 1;
            return std::nullopt;
        case PlaybackAction::Exited:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<int64_t> resume_position(const std::optional<HistoryItem>& record, uint32_t episode_number) {
    if (!record || record->episode_number != episode_number) return std::nullopt;
    return resume_position(*record);
}

std::optional<int64_t> resume_position(const HistoryItem& record) {
    if (record.last_pos_secs >= 1) return record.last_pos_secs;
    return std::nullopt;
}

void play_history_entry(LoopContext& ctx, const HistoryItem& record) {
    const std::optional<int64_t> resume = resume_position(record);
    log::playback("Auto-Resuming '" + record.movie_title + "' at " + resume_text(resume) + "s");
    const PlayRequest request{record.play_url, record.movie_title,
                              episode_label(record.episode_title, record.server_name), resume};
    play_and_record(ctx, with_local_copy(ctx.state, request, {record.movie_id, record.episode_number}), record);
}

void play_download(LoopContext& ctx, const DownloadItem& item) {
    const std::vector<HistoryItem> history = load_history(ctx.state.history_path);
    auto record = std::find_if(history.begin(), history.end(),
                               [&](const HistoryItem& h) { return h.movie_id == item.movie_id; });
    const std::optional<int64_t> resume =
        record == history.end() ? std::nullopt : resume_position(*record, item.episode_number);
    log::playback("Starting download: '" + item.movie_title + "' episode " + std::to_string(item.episode_number) +
                  " (resume: " + resume_text(resume) + "s)");
    const PlayRequest request{item.play_url, item.movie_title, episode_label(item.episode_title, item.server_name),
                              resume};
    HistoryItem viewing{item.movie_id,     item.movie_title,   item.poster_url, item.server_name,
                        item.episode_number, item.episode_title, item.play_url};
    play_and_record(ctx, with_local_copy(ctx.state, request, item.key()), std::move(viewing));
}

void play_episode_chain(LoopContext& ctx) {
    AppState& state = ctx.state;
    if (!state.detail.media || !state.detail.media->episodes) return;
    if (state.detail.episode_index >= state.detail.media->episodes->size()) return;
    std::optional<size_t> next = state.detail.episode_index;
    while (next) {
        state.detail.episode_index = *next;
        next = play_episode(ctx, *next);
    }
}

}  // namespace qz
