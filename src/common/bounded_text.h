#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qz {

// Bounds for the strings a store keeps of what the catalog sent, so that a
// full store always fits its read cap.

// Valid UTF-8 (malformed sequences replaced) of at most max_chars characters.
std::string bounded_text(std::string_view text, size_t max_chars);

// A URL is kept whole or not at all (cut, it would point elsewhere): at most
// max_bytes, without control characters.
bool keepable_url(std::string_view url, size_t max_bytes);

// A key a title is found again by (an id, a slug): not blank, at most
// max_bytes, without control characters.
bool keepable_key(std::string_view key, size_t max_bytes);

}  // namespace qz
