#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/media_records.h"

namespace qz {

// The user's favourite titles: "favorites.json" in the data directory, a JSON
// array of the fields a card and a detail fetch need (id, title, slug,
// thumbnail, backdrop, year, quality, time, lang), newest first, one entry
// per id. Like the watch history it is read whole and rewritten whole on the
// main thread, with nothing kept between uses but what the caller holds.

inline constexpr size_t FAVORITES_MAX_ENTRIES = 200;

// What one entry may keep, so that a full list always fits the read cap.
inline constexpr size_t FAVORITE_TEXT_MAX_CHARS = 200;   // the title
inline constexpr size_t FAVORITE_LABEL_MAX_CHARS = 100;  // quality, time, lang
inline constexpr size_t FAVORITE_KEY_MAX_BYTES = 256;    // id and slug
inline constexpr size_t FAVORITE_URL_MAX_BYTES = 4096;   // thumbnail and backdrop
inline constexpr size_t FAVORITE_YEAR_MAX_BYTES = 64;    // the year's JSON text
inline constexpr size_t FAVORITES_MAX_BYTES = 4 * 1024 * 1024;

// The list stored at path, newest first. Empty when the file is missing,
// unreadable, too large, a link, or not a list of entries.
std::vector<MediaItem> load_favorites(const std::string& path);

// The entries of a favourites file's text; nullopt when it is not one.
// Entries past FAVORITES_MAX_ENTRIES and later repeats of an id are dropped,
// fields past their bounds cut as bounded_favorite does.
std::optional<std::vector<MediaItem>> parse_favorites(std::string_view text);

// The file text: a two-space indented JSON array, absent values as null.
std::string serialize_favorites(const std::vector<MediaItem>& items);

// The entry as it may be stored: the title and labels cut to their lengths
// (malformed UTF-8 replaced), a poster URL too long or holding control
// characters dropped, a year whose text is too long dropped, no category.
// nullopt when the id or the slug is blank, too long or holds control
// characters: such a title could not be found again.
std::optional<MediaItem> bounded_favorite(MediaItem item);

// The card of an open detail, as a favourite.
MediaItem favorite_from_detail(const MediaDetail& detail);

bool is_favorite(const std::vector<MediaItem>& favorites, const std::string& id);

enum class FavoriteOutcome {
    Added,
    Removed,
    Full,        // FAVORITES_MAX_ENTRIES already: nothing added
    Unstorable,  // bounded_favorite refused it
    Unchanged,   // the file could not be read or written: nothing changed
};

struct FavoriteChange {
    FavoriteOutcome outcome = FavoriteOutcome::Unchanged;
    std::vector<MediaItem> items;  // the list as stored afterwards
};

// Makes the title a favourite (at the front, unless it is one already) or
// not one, reading the file first and writing it back through the atomic
// writer; an unreadable file is moved aside before it is replaced.
FavoriteChange set_favorite(const std::string& path, const MediaItem& item, bool favorite);

}  // namespace qz
