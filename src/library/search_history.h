#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The recent searches: "search_history.json" in the data directory, a JSON
// array of query texts, newest first, each at most once. Read whole and
// rewritten whole on the main thread, like the watch history.

inline constexpr size_t SEARCH_HISTORY_MAX_ENTRIES = 8;
inline constexpr size_t SEARCH_HISTORY_QUERY_MAX_CHARS = 100;
inline constexpr size_t SEARCH_HISTORY_MAX_BYTES = 64 * 1024;

// The queries stored at path, newest first; empty when the file is missing,
// unreadable, too large, a link, or not an array of strings.
std::vector<std::string> load_search_history(const std::string& path);

// The queries of a file's text; nullopt when it is not an array of strings.
// Blank entries and repeats are dropped, entries cut to their length and the
// list to its count.
std::optional<std::vector<std::string>> parse_search_history(std::string_view text);

// The file text: a two-space indented JSON array.
std::string serialize_search_history(const std::vector<std::string>& queries);

// Puts query (trimmed, cut to its length) at the front, removing an equal
// older entry and the oldest past the count. A blank query changes nothing.
// Returns the list as stored afterwards; nothing when the file could not be
// read at all (it is then left as it was).
std::optional<std::vector<std::string>> record_search(const std::string& path, std::string_view query);

// Removes the query; returns what record_search returns.
std::optional<std::vector<std::string>> forget_search(const std::string& path, std::string_view query);

}  // namespace qz
