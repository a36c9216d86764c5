/*
 * Keeps the recent search queries. record_search and forget_search both go through update, which
 * loads the file with parse_search_history and applies put_first or remove_query to a copy. update
 * writes the result back with save_store only when the list changed or the file was damaged.
 * kept_query trims and cuts both new queries and parsed entries, so the two compare equal byte for
 * byte.
 */
#include "library/search_history.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>
#include <variant>

#include "common/bounded_text.h"
#include "common/log.h"
#include "common/store_file.h"
#include "common/strict_json.h"
#include "common/utf8.h"

namespace qz {

namespace {

using nlohmann::json;

bool read_queries(strict_json::Reader& r, const json& root, std::vector<std::string>& queries) {
    if (!r.expect_array({}, root)) return false;
    return r.elements({}, root, [&](const json& v, const strict_json::Path& path, size_t) {
        // An element that is not a string fails the whole document.
        if (!v.is_string()) return r.type_error(path, v, "a string");
        queries.push_back(v.get<std::string>());
        return true;
    });
}

// The query as it is kept: trimmed, then cut to its length.
std::string kept_query(std::string_view query) {
    // Only the first SEARCH_HISTORY_QUERY_MAX_CHARS * 8 bytes (800 with the bound of 100) are
    // trimmed, so a huge query costs no more than that; bounded_text then cuts the result to 100
    // characters.
    return bounded_text(utf8::trim(query.substr(0, SEARCH_HISTORY_QUERY_MAX_CHARS * 8)),
                        SEARCH_HISTORY_QUERY_MAX_CHARS);
}

using Change = void (*)(std::vector<std::string>& queries, const std::string& query);

// Reads the list, changes it and writes it back; an unreadable file is moved
// aside first, a file that cannot be read at all is left alone.
std::optional<std::vector<std::string>> update(const std::string& path, const std::string& query, Change change) {
    auto loaded = load_store<std::vector<std::string>>(path, SEARCH_HISTORY_MAX_BYTES, parse_search_history);
    if (loaded.state == StoreState::ReadFailed) {
        log::library("Recent searches could not be read (" + std::system_category().message(loaded.error) +
                     "); nothing changed");
        return std::nullopt;
    }
    std::vector<std::string> queries = loaded.value;
    change(queries, query);
    // An unchanged list is not written again, unless the file was damaged: then the write sets the
    // old file aside and replaces it.
    if (queries == loaded.value && loaded.state != StoreState::Damaged) return queries;
    std::string kept_as;
    if (!save_store(path, serialize_search_history(queries), loaded.state == StoreState::Damaged, &kept_as)) {
        log::library("Recent searches could not be saved; nothing changed");
        // On a failed write the list as loaded is returned, which still matches the file.
        return loaded.value;
    }
    if (!kept_as.empty()) log::library("Unreadable recent searches kept as " + kept_as);
    return queries;
}

void remove_query(std::vector<std::string>& queries, const std::string& query) {
    queries.erase(std::remove(queries.begin(), queries.end(), query), queries.end());
}

// Removing first keeps each query once: [a, b, c] with b becomes [b, a, c]. Entries past the
// eighth are cut from the end, the oldest.
void put_first(std::vector<std::string>& queries, const std::string& query) {
    remove_query(queries, query);
    queries.insert(queries.begin(), query);
    if (queries.size() > SEARCH_HISTORY_MAX_ENTRIES) queries.resize(SEARCH_HISTORY_MAX_ENTRIES);
}

}  // namespace

std::optional<std::vector<std::string>> parse_search_history(std::string_view text) {
    if (!utf8::is_valid(text)) return std::nullopt;
    auto read =
        strict_json::read_document<std::vector<std::string>>(text, read_queries, strict_json::ByteOrderMark::Skip);
    auto* entries = std::get_if<std::vector<std::string>>(&read);
    if (entries == nullptr) return std::nullopt;
    std::vector<std::string> queries;
    for (const std::string& entry : *entries) {
        if (queries.size() == SEARCH_HISTORY_MAX_ENTRIES) break;
        std::string query = kept_query(entry);
        // The comparison is made after kept_query, so " cat" and "cat" count as one, and the
        // first, newest, copy wins.
        if (!query.empty() && std::find(queries.begin(), queries.end(), query) == queries.end()) {
            queries.push_back(std::move(query));
        }
    }
    return queries;
}

std::vector<std::string> load_search_history(const std::string& path) {
    return load_store<std::vector<std::string>>(path, SEARCH_HISTORY_MAX_BYTES, parse_search_history).value;
}

std::string serialize_search_history(const std::vector<std::string>& queries) {
    return json(queries).dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> record_search(const std::string& path, std::string_view query) {
    const std::string kept = kept_query(query);
    // A blank query only reads the list, so even a damaged file is not rewritten.
    if (kept.empty()) return load_search_history(path);
    return update(path, kept, put_first);
}

std::optional<std::vector<std::string>> forget_search(const std::string& path, std::string_view query) {
    // The query does not pass through kept_query, so only an exactly equal stored text is removed.
    return update(path, std::string(query), remove_query);
}

}  // namespace qz
