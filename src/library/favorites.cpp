/*
 * Reads, bounds and rewrites the favourites list. set_favorite loads the file through load_store
 * with parse_favorites as its parser, changes a copy of the list, and hands it to store, which
 * serializes it and writes it with save_store. The caller gets the new list only when the write
 * succeeded, and otherwise the list as it was before. parse_favorites and bounded_favorite apply
 * the same bounds on read and on add. Both parse_favorites and set_favorite check find_id before
 * adding an entry, so ids stay unique.
 */
#include "library/favorites.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <system_error>
#include <variant>

#include "common/log.h"
#include "common/store_file.h"
#include "common/strict_json.h"
#include "common/utf8.h"
#include "common/bounded_text.h"

namespace qz {

namespace {

using nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The fields are chained with &&, so the first failure stops the reading and finish runs only
// after every field was taken. The year is kept as its raw JSON text rather than converted to a
// type.
bool read_entry(strict_json::Reader& r, const json& v, const strict_json::Path& path, MediaItem& item) {
    if (!r.expect_object(path, v, "struct Favorite")) return false;
    strict_json::Fields f(r, v, path);
    std::optional<std::string> year;
    const bool ok = f.required("id", item.id) && f.required("title", item.title) && f.required("slug", item.slug) &&
                    f.optional("thumbnail", item.thumbnail) && f.optional("backdrop", item.backdrop) &&
                    f.raw("year", year) && f.optional("quality", item.quality) && f.optional("time", item.time) &&
                    f.optional("lang", item.lang) && f.finish();
    if (year) item.year = RawJson{*year};
    return ok;
}

// items is sized to the array first, so each element's callback fills items[i] in place by its
// index.
bool read_entries(strict_json::Reader& r, const json& root, std::vector<MediaItem>& items) {
    if (!r.expect_array({}, root)) return false;
    items.resize(root.size());
    return r.elements({}, root, [&](const json& v, const strict_json::Path& path, size_t i) {
        return read_entry(r, v, path, items[i]);
    });
}

// Absent values are written as null rather than left out, so every written entry has all nine
// keys.
ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The stored year text is parsed back so it is written as the same JSON value it was read as; text
// that does not parse becomes null instead of failing the whole write.
ordered_json year_value(const std::optional<RawJson>& year) {
    if (!year) return nullptr;
    try {
        return ordered_json::parse(year->text);
    } catch (const json::exception&) {
        return nullptr;
    }
}

// The same size cap and parser serve load_favorites and set_favorite, so both see the same list.
StoreLoad<std::vector<MediaItem>> load(const std::string& path) {
    return load_store<std::vector<MediaItem>>(path, FAVORITES_MAX_BYTES, parse_favorites);
}

std::vector<MediaItem>::const_iterator find_id(const std::vector<MediaItem>& items, const std::string& id) {
    return std::find_if(items.begin(), items.end(), [&](const MediaItem& m) { return m.id == id; });
}

// Writes the list; the change stands only when the file now holds it.
FavoriteChange store(const std::string& path, std::vector<MediaItem> items, bool set_aside, FavoriteOutcome outcome,
                     std::vector<MediaItem> before) {
    // When the write fails, before is returned, so the caller's list keeps matching the file.
    // kept_as comes back non-empty when the old, unreadable file was kept under another name.
    std::string kept_as;
    if (!save_store(path, serialize_favorites(items), set_aside, &kept_as)) {
        log::library("Favorites could not be saved; nothing changed");
        return {FavoriteOutcome::Unchanged, std::move(before)};
    }
    if (!kept_as.empty()) log::library("Unreadable favorites kept as " + kept_as);
    return {outcome, std::move(items)};
}

}  // namespace

// Invalid UTF-8 rejects the whole text before any JSON is read. Entries are bounded and
// deduplicated in file order, so the first of a repeated id wins: ids a, b, a give a, b. The count
// is of kept entries, so refused ones take no place.
std::optional<std::vector<MediaItem>> parse_favorites(std::string_view text) {
    if (!utf8::is_valid(text)) return std::nullopt;
    auto read = strict_json::read_document<std::vector<MediaItem>>(text, read_entries, strict_json::ByteOrderMark::Skip);
    auto* entries = std::get_if<std::vector<MediaItem>>(&read);
    if (entries == nullptr) return std::nullopt;
    std::vector<MediaItem> items;
    for (MediaItem& entry : *entries) {
        if (items.size() == FAVORITES_MAX_ENTRIES) break;
        auto kept = bounded_favorite(std::move(entry));
        if (kept && find_id(items, kept->id) == items.end()) items.push_back(std::move(*kept));
    }
    return items;
}

// Only the value is returned; the state that set_favorite checks is dropped here.
std::vector<MediaItem> load_favorites(const std::string& path) { return load(path).value; }

std::string serialize_favorites(const std::vector<MediaItem>& items) {
    ordered_json doc = ordered_json::array();
    for (const MediaItem& m : items) {
        ordered_json e;
        e["id"] = m.id;
        e["title"] = m.title;
        e["slug"] = m.slug;
        e["thumbnail"] = optional_text(m.thumbnail);
        e["backdrop"] = optional_text(m.backdrop);
        e["year"] = year_value(m.year);
        e["quality"] = optional_text(m.quality);
        e["time"] = optional_text(m.time);
        e["lang"] = optional_text(m.lang);
        doc.push_back(std::move(e));
    }
    // The replace handler writes invalid UTF-8 as replacement characters instead of throwing, so
    // serializing does not fail on a bad string.
    return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// The id and slug are refused rather than cut, since a cut key would no longer match; the title
// and labels are cut, and over-long URLs and years are dropped.
std::optional<MediaItem> bounded_favorite(MediaItem item) {
    if (!keepable_key(item.id, FAVORITE_KEY_MAX_BYTES) || !keepable_key(item.slug, FAVORITE_KEY_MAX_BYTES)) {
        return std::nullopt;
    }
    item.title = bounded_text(item.title, FAVORITE_TEXT_MAX_CHARS);
    for (auto* url : {&item.thumbnail, &item.backdrop}) {
        if (*url && !keepable_url(**url, FAVORITE_URL_MAX_BYTES)) url->reset();
    }
    for (auto* label : {&item.quality, &item.time, &item.lang}) {
        if (*label) **label = bounded_text(**label, FAVORITE_LABEL_MAX_CHARS);
    }
    if (item.year && item.year->text.size() > FAVORITE_YEAR_MAX_BYTES) item.year.reset();
    item.category.reset();
    return item;
}

// The last field, category, is left empty, as bounded_favorite leaves it.
MediaItem favorite_from_detail(const MediaDetail& d) {
    return MediaItem{d.id, d.title, d.slug, d.thumbnail, d.backdrop, d.year, d.quality, d.time, d.lang, std::nullopt};
}

bool is_favorite(const std::vector<MediaItem>& favorites, const std::string& id) {
    return find_id(favorites, id) != favorites.end();
}

// A ReadFailed load leaves the file untouched. A Damaged load is passed on as set_aside, so the
// unreadable file is moved aside before it is replaced.
FavoriteChange set_favorite(const std::string& path, const MediaItem& item, bool favorite) {
    auto loaded = load(path);
    if (loaded.state == StoreState::ReadFailed) {
        log::library("Favorites could not be read (" + std::system_category().message(loaded.error) +
                     "); nothing changed");
        return {FavoriteOutcome::Unchanged, {}};
    }
    std::vector<MediaItem> before = loaded.value;
    std::vector<MediaItem> items = loaded.value;
    const bool damaged = loaded.state == StoreState::Damaged;
    auto found = find_id(items, item.id);
    if (!favorite) {
        // Removing a title that is not there reports Removed without writing, just as adding one
        // already present reports Added.
        if (found == items.end()) return {FavoriteOutcome::Removed, std::move(items)};
        const std::string title = found->title;
        items.erase(found);
        // The title was copied first because items is moved into store; the log line follows only
        // when store reports the outcome, that is, when the write succeeded.
        FavoriteChange change = store(path, std::move(items), damaged, FavoriteOutcome::Removed, std::move(before));
        if (change.outcome == FavoriteOutcome::Removed) log::library("Removed '" + title + "' from favorites");
        return change;
    }
    if (found != items.end()) return {FavoriteOutcome::Added, std::move(items)};
    // Only the new item is bounded here; loaded entries already passed the bounds in
    // parse_favorites.
    auto kept = bounded_favorite(item);
    if (!kept) {
        log::library("'" + utf8::clip(item.title, FAVORITE_TEXT_MAX_CHARS) + "' cannot be kept as a favorite");
        return {FavoriteOutcome::Unstorable, std::move(items)};
    }
    // The bounds are checked first, so a refused item reports Unstorable even when the list is
    // full.
    if (items.size() >= FAVORITES_MAX_ENTRIES) {
        log::library("Favorites are full (" + std::to_string(FAVORITES_MAX_ENTRIES) + " titles); '" + kept->title +
                     "' not added");
        return {FavoriteOutcome::Full, std::move(items)};
    }
    const std::string title = kept->title;
    // Newest first: the new entry goes to the front.
    items.insert(items.begin(), std::move(*kept));
    FavoriteChange change = store(path, std::move(items), damaged, FavoriteOutcome::Added, std::move(before));
    if (change.outcome == FavoriteOutcome::Added) log::library("Added '" + title + "' to favorites");
    return change;
}

}  // namespace qz
