#include "history/history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>

#include "common/bounded_text.h"
#include "common/file_io.h"
#include "common/log.h"
#include "common/store_file.h"
#include "common/strict_json.h"
#include "common/utf8.h"

namespace qz {

namespace {

using nlohmann::json;

// Unparsable: read, and not a history (or too large or not a file at all):
// moved aside before the next rewrite. ReadFailed: the medium or the system
// failed us; the file may be good, so it is neither moved nor overwritten.
enum class FileState { Missing, Valid, Unparsable, ReadFailed };

struct LoadResult {
    FileState state = FileState::Missing;
    std::vector<HistoryItem> items;
    int error = 0;  // errno of a failed read
};

bool read_item(strict_json::Reader& r, const json& v, const strict_json::Path& path, HistoryItem& item) {
    if (!r.expect_object(path, v, "struct HistoryItem")) return false;
    strict_json::Fields f(r, v, path);
    return f.required("movie_id", item.movie_id) && f.required("movie_title", item.movie_title) &&
           f.required("poster_url", item.poster_url) && f.required("server_name", item.server_name) &&
           f.required("episode_number", item.episode_number) && f.required("episode_title", item.episode_title) &&
           f.required("play_url", item.play_url) && f.required("last_pos_secs", item.last_pos_secs) &&
           f.required("duration_secs", item.duration_secs) && f.required("updated_at", item.updated_at) &&
           f.finish();
}

bool read_items(strict_json::Reader& r, const json& root, std::vector<HistoryItem>& items) {
    if (!r.expect_array({}, root)) return false;
    items.resize(root.size());
    return r.elements({}, root, [&](const json& v, const strict_json::Path& path, size_t i) {
        return read_item(r, v, path, items[i]);
    });
}

LoadResult load_with_state(const std::string& path) {
    const FileRead file = read_file_capped(path, HISTORY_MAX_BYTES);
    if (file.status == FileReadStatus::Missing) return {FileState::Missing, {}};
    if (file.status == FileReadStatus::Failed) return {FileState::ReadFailed, {}, file.error};
    // Too large or not a regular file: kept aside like a malformed one.
    if (!file.ok()) return {FileState::Unparsable, {}};
    auto items = parse_history(file.text);
    if (!items) return {FileState::Unparsable, {}};
    // A position written by an older version may be anything; it must never
    // be handed to a player as it is.
    for (HistoryItem& h : *items) {
        h.duration_secs = normalized_duration(h.duration_secs);
        h.last_pos_secs = normalized_position(h.last_pos_secs, h.duration_secs);
    }
    return {FileState::Valid, std::move(*items)};
}

// Write errors are silent; an unreadable old file is moved aside first so the
// titles it may still hold are not lost to the rewrite.
void save_history(const std::string& path, std::string_view text, bool keep_old_as_backup) {
    std::string kept_as;
    save_store(path, text, keep_old_as_backup, &kept_as);
    if (!kept_as.empty()) log::history("Unreadable history kept as " + kept_as);
}

bool is_blank(const std::string& text) { return utf8::trim(text).empty(); }

}  // namespace

std::optional<std::vector<HistoryItem>> parse_history(std::string_view text) {
    if (!utf8::is_valid(text)) return std::nullopt;
    // Repeated keys are allowed here, the last one counting; so is a byte
    // order mark that an editor may have added.
    auto read =
        strict_json::read_document<std::vector<HistoryItem>>(text, read_items, strict_json::ByteOrderMark::Skip);
    if (auto* items = std::get_if<std::vector<HistoryItem>>(&read)) return std::move(*items);
    return std::nullopt;
}

std::vector<HistoryItem> load_history(const std::string& path) { return load_with_state(path).items; }

int64_t normalized_position(int64_t position_secs, int64_t duration_secs) {
    if (position_secs < 0 || position_secs > HISTORY_MAX_SECS) return 0;
    if (duration_secs > 60 && position_secs >= duration_secs - 30) return 0;
    return position_secs;
}

int64_t normalized_duration(int64_t duration_secs) {
    return duration_secs < 0 || duration_secs > HISTORY_MAX_SECS ? 0 : duration_secs;
}

std::optional<HistoryItem> bounded_history_item(HistoryItem item) {
    if (item.movie_id.size() > HISTORY_ID_MAX_BYTES || !keepable_url(item.play_url, HISTORY_URL_MAX_BYTES))
        return std::nullopt;
    if (!keepable_url(item.poster_url, HISTORY_URL_MAX_BYTES)) item.poster_url.clear();
    item.movie_title = bounded_text(item.movie_title, HISTORY_TEXT_MAX_CHARS);
    item.server_name = bounded_text(item.server_name, HISTORY_TEXT_MAX_CHARS);
    item.episode_title = bounded_text(item.episode_title, HISTORY_TEXT_MAX_CHARS);
    item.duration_secs = normalized_duration(item.duration_secs);
    item.last_pos_secs = normalized_position(item.last_pos_secs, item.duration_secs);
    return item;
}

std::string serialize_history(const std::vector<HistoryItem>& items) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    for (const HistoryItem& h : items) {
        nlohmann::ordered_json e;
        e["movie_id"] = h.movie_id;
        e["movie_title"] = h.movie_title;
        e["poster_url"] = h.poster_url;
        e["server_name"] = h.server_name;
        e["episode_number"] = h.episode_number;
        e["episode_title"] = h.episode_title;
        e["play_url"] = h.play_url;
        e["last_pos_secs"] = h.last_pos_secs;
        e["duration_secs"] = h.duration_secs;
        e["updated_at"] = h.updated_at;
        doc.push_back(std::move(e));
    }
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string history_backup_path(const std::string& path) { return damaged_store_path(path); }

namespace {

// The write both recordings share: the viewing at the front, its older entry
// gone, the list cut to 30, the file replaced in one step. Returns the raw
// position the viewing came with, or nothing when nothing was written.
std::optional<int64_t> store_viewing(const std::string& path, HistoryItem& viewing, uint64_t now_secs) {
    if (is_blank(viewing.movie_id) || is_blank(viewing.play_url)) return std::nullopt;

    LoadResult loaded = load_with_state(path);
    if (loaded.state == FileState::ReadFailed) {
        log::history("History could not be read (" + std::system_category().message(loaded.error) +
                     "); progress not recorded");
        return std::nullopt;
    }
    const int64_t raw_position = viewing.last_pos_secs;
    auto bounded = bounded_history_item(viewing);
    if (!bounded) {
        log::history("Progress not recorded: the title's id or stream URL is too long to keep");
        return std::nullopt;
    }
    viewing = std::move(*bounded);
    viewing.updated_at = now_secs;
    std::vector<HistoryItem> items;
    items.reserve(loaded.items.size() + 1);
    items.push_back(viewing);
    for (HistoryItem& old : loaded.items) {
        if (old.movie_id == viewing.movie_id) continue;
        // A hand-edited or older file may hold larger entries than we write.
        if (auto kept = bounded_history_item(std::move(old))) items.push_back(std::move(*kept));
    }
    if (items.size() > HISTORY_MAX_ENTRIES) items.resize(HISTORY_MAX_ENTRIES);

    save_history(path, serialize_history(items), loaded.state == FileState::Unparsable);
    return raw_position;
}

}  // namespace

void record_progress(const std::string& path, HistoryItem viewing, uint64_t now_secs) {
    const std::optional<int64_t> raw_position = store_viewing(path, viewing, now_secs);
    if (!raw_position) return;
    log::history("Recorded progress for '" + viewing.movie_title + "' (ep " + std::to_string(viewing.episode_number) +
                 ", pos: " + std::to_string(viewing.last_pos_secs) + "s [raw " + std::to_string(*raw_position) +
                 "s] / " + std::to_string(viewing.duration_secs) + "s)");
}

bool forget_title(const std::string& path, const std::string& movie_id) {
    LoadResult loaded = load_with_state(path);
    if (loaded.state == FileState::ReadFailed) {
        log::history("History could not be read (" + std::system_category().message(loaded.error) +
                     "); nothing removed");
        return false;
    }
    std::vector<HistoryItem>& items = loaded.items;
    const auto is_title = [&](const HistoryItem& h) { return h.movie_id == movie_id; };
    const auto first = std::find_if(items.begin(), items.end(), is_title);
    if (first == items.end()) return true;
    const std::string title = first->movie_title;
    items.erase(std::remove_if(items.begin(), items.end(), is_title), items.end());
    if (!save_store(path, serialize_history(items), false)) {
        log::history("History could not be written; '" + title + "' not removed");
        return false;
    }
    log::history("Removed '" + title + "' from the history");
    return true;
}

void record_checkpoint(const std::string& path, HistoryItem viewing, uint64_t now_secs) {
    if (!store_viewing(path, viewing, now_secs)) return;
    log::history("Checkpoint for '" + viewing.movie_title + "' (ep " + std::to_string(viewing.episode_number) +
                 ", pos: " + std::to_string(viewing.last_pos_secs) + "s / " + std::to_string(viewing.duration_secs) +
                 "s)");
}

uint64_t wall_clock_secs() {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return since_epoch < 0 ? 0 : static_cast<uint64_t>(since_epoch);
}

}  // namespace qz
