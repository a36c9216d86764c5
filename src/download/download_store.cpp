/*
 * Reads and writes the downloads list as a JSON array with one entry per episode. Loading goes
 * from read_file_capped through parse_downloads, which checks UTF-8 and then builds each
 * DownloadItem field by field with the strict_json reader. Saving goes through serialize_downloads
 * and write_file_atomic. A file that cannot be parsed is renamed aside, and one that cannot be
 * read marks the list not writable, so the next save overwrites neither.
 */
#include "download/download_store.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <variant>

#include "common/file_io.h"
#include "common/log.h"
#include "common/store_file.h"
#include "common/strict_json.h"
#include "common/utf8.h"

namespace qz {

namespace {

using nlohmann::json;

// A few hundred bytes an episode; anything past this is not ours.
constexpr size_t DOWNLOADS_MAX_BYTES = 4 * 1024 * 1024;

bool read_state(strict_json::Reader& r, strict_json::Fields& f, const json& v, const strict_json::Path& path,
                DownloadItem& item) {
    std::string name;
    if (!f.required("state", name)) return false;
    if (!v.contains("state")) return true;  // finish() names it
    std::optional<DownloadState> state = download_state_from_name(name);
    // The name is clipped to 40 in the message so a long value does not flood the error.
    if (!state) return r.fail("unknown state `" + utf8::clip(name, 40) + "`", r.end_of(path));
    item.state = *state;
    return true;
}

bool read_item(strict_json::Reader& r, const json& v, const strict_json::Path& path, DownloadItem& item) {
    if (!r.expect_object(path, v, "struct DownloadItem")) return false;
    strict_json::Fields f(r, v, path);
    // The && chain stops at the first failing field; the field order matches serialize_downloads.
    return f.required("movie_id", item.movie_id) && f.required("movie_title", item.movie_title) &&
           f.required("movie_slug", item.movie_slug) && f.required("poster_url", item.poster_url) &&
           f.required("server_name", item.server_name) && f.required("episode_number", item.episode_number) &&
           f.required("episode_title", item.episode_title) && f.required("play_url", item.play_url) &&
           read_state(r, f, v, path, item) && f.required("file_name", item.file_name) &&
           f.required("bytes_done", item.bytes_done) && f.required("bytes_total", item.bytes_total) &&
           f.required("segments_done", item.segments_done) && f.required("segments_total", item.segments_total) &&
           f.required("error", item.error) && f.required("added_at", item.added_at) && f.finish();
}

bool read_items(strict_json::Reader& r, const json& root, std::vector<DownloadItem>& items) {
    if (!r.expect_array({}, root)) return false;
    // The cap is checked before any entry is allocated or read.
    if (root.size() > DOWNLOADS_MAX_ENTRIES) return r.fail("too many entries", r.end_of({}));
    // Entries are read into a local vector first, so items gains nothing unless every entry reads.
    std::vector<DownloadItem> all(root.size());
    if (!r.elements({}, root, [&](const json& v, const strict_json::Path& path, size_t i) {
            return read_item(r, v, path, all[i]);
        })) {
        return false;
    }
    for (DownloadItem& item : all) {
        // A duplicate key keeps the first entry; the search is linear, which the entry cap keeps
        // small.
        if (find_download(items, item.key()) == nullptr) items.push_back(std::move(item));
    }
    return true;
}

}  // namespace

std::string downloads_store_path(const std::string& data_dir) { return data_dir + "/downloads.json"; }

std::optional<std::vector<DownloadItem>> parse_downloads(std::string_view text) {
    // Invalid UTF-8 is refused before any JSON is read.
    if (!utf8::is_valid(text)) return std::nullopt;
    auto read = strict_json::read_document<std::vector<DownloadItem>>(text, read_items);
    // read_document yields either the list or something else; anything but the list becomes
    // nullopt.
    if (auto* items = std::get_if<std::vector<DownloadItem>>(&read)) return std::move(*items);
    return std::nullopt;
}

std::string serialize_downloads(const std::vector<DownloadItem>& items) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    for (const DownloadItem& d : items) {
        nlohmann::ordered_json e;
        e["movie_id"] = d.movie_id;
        e["movie_title"] = d.movie_title;
        e["movie_slug"] = d.movie_slug;
        e["poster_url"] = d.poster_url;
        e["server_name"] = d.server_name;
        e["episode_number"] = d.episode_number;
        e["episode_title"] = d.episode_title;
        e["play_url"] = d.play_url;
        e["state"] = download_state_name(d.state);
        e["file_name"] = d.file_name;
        e["bytes_done"] = d.bytes_done;
        e["bytes_total"] = d.bytes_total;
        e["segments_done"] = d.segments_done;
        e["segments_total"] = d.segments_total;
        e["error"] = d.error;
        e["added_at"] = d.added_at;
        doc.push_back(std::move(e));
    }
    // Two-space indent and no ASCII escaping; invalid UTF-8 in a string is replaced rather than
    // making dump throw.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

LoadedDownloads load_downloads(const std::string& path) {
    const FileRead file = read_file_capped(path, DOWNLOADS_MAX_BYTES);
    // No file yet gives an empty, writable list.
    if (file.status == FileReadStatus::Missing) return {};
    if (file.status == FileReadStatus::Failed) {
        log::download("Downloads list could not be read (" + std::system_category().message(file.error) +
                      "); it is left as it is");
        return {{}, false};
    }
    // Any status other than ok, or text that does not parse, falls through to being moved aside.
    if (file.ok()) {
        if (auto items = parse_downloads(file.text)) return {std::move(*items), true};
    }
    const std::string backup = damaged_store_path(path);
    // If the rename fails, the damaged file is still at path, so the list is marked not writable
    // to keep a save from overwriting it.
    if (::rename(path.c_str(), backup.c_str()) != 0) {
        log::download("Unreadable downloads list could not be moved aside; it is left as it is");
        return {{}, false};
    }
    log::download("Unreadable downloads list kept as " + backup);
    // Once the file is moved aside, the list starts empty and writable, since path is now free.
    return {};
}

bool save_downloads(const std::string& path, const std::vector<DownloadItem>& items) {
    return write_file_atomic(path, serialize_downloads(items));
}

}  // namespace qz
