#include "download/detail_copy.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "catalog/record_reader.h"
#include "common/file_io.h"

namespace qz {

namespace {

using nlohmann::ordered_json;

// A detail with a long episode list is tens of kilobytes.
constexpr size_t DETAIL_COPY_MAX_BYTES = 4 * 1024 * 1024;

void put(ordered_json& o, const char* key, const std::optional<std::string>& value) {
    if (value) o[key] = *value;
}

}  // namespace

std::string serialize_media_detail(const MediaDetail& d) {
    ordered_json o;
    o["id"] = d.id;
    o["title"] = d.title;
    o["slug"] = d.slug;
    put(o, "thumbnail", d.thumbnail);
    put(o, "backdrop", d.backdrop);
    put(o, "description", d.description);
    // "year" is kept as the JSON text it came as; a text that no longer
    // parses is left out rather than spoiling the copy.
    if (d.year) {
        ordered_json year = ordered_json::parse(d.year->text, nullptr, false);
        if (!year.is_discarded()) o["year"] = std::move(year);
    }
    put(o, "quality", d.quality);
    put(o, "time", d.time);
    put(o, "lang", d.lang);
    if (d.episodes) {
        ordered_json list = ordered_json::array();
        for (const EpisodeItem& e : *d.episodes) {
            ordered_json item;
            item["title"] = e.title;
            item["url"] = e.url;
            put(item, "serverName", e.server_name);
            if (e.number) item["number"] = *e.number;
            list.push_back(std::move(item));
        }
        o["episodes"] = std::move(list);
    }
    return o.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

bool save_detail_copy(const std::string& path, const MediaDetail& detail) {
    return write_file_atomic(path, serialize_media_detail(detail));
}

std::optional<MediaDetail> load_detail_copy(const std::string& path) {
    const FileRead file = read_file_capped(path, DETAIL_COPY_MAX_BYTES);
    if (!file.ok()) return std::nullopt;
    auto read = read_media_detail(file.text);
    if (auto* detail = std::get_if<MediaDetail>(&read)) return std::move(*detail);
    return std::nullopt;
}

}  // namespace qz
