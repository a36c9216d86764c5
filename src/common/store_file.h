#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qz {

// The habits of the program's small JSON stores (a list read whole and
// rewritten whole): a capped read, the atomic writer, and a damaged file
// moved aside before it is replaced, never overwritten.

enum class StoreState {
    Missing,     // no file yet
    Valid,       // read and understood
    Damaged,     // read, but not one of ours (or too large, or not a file): kept aside on the next write
    ReadFailed,  // the medium or the system failed us: the file may be good, so it is not replaced
};

template <class T>
struct StoreLoad {
    StoreState state = StoreState::Missing;
    T value{};
    int error = 0;  // errno of a failed read
};

// Reads the file at path (at most max_bytes) and parses it with parse, which
// returns nullopt for a text that is not a store of this kind.
template <class T>
StoreLoad<T> load_store(const std::string& path, size_t max_bytes,
                        const std::function<std::optional<T>(std::string_view)>& parse);

// The first free name among "{path}.bad", "{path}.bad.1", "{path}.bad.2", ...
std::string damaged_store_path(const std::string& path);

// Writes text over path through its temporary file, so a power cut leaves
// the old or the new file. With set_aside, the file at path is first moved to
// damaged_store_path and kept_as (when given) receives that name. False when
// nothing was replaced; path is then as it was.
bool save_store(const std::string& path, std::string_view text, bool set_aside, std::string* kept_as = nullptr);

// What a store's text is read from, before parsing.
struct StoreText {
    StoreState state = StoreState::Missing;  // Valid: text holds the whole file
    std::string text;
    int error = 0;
};
StoreText read_store_text(const std::string& path, size_t max_bytes);

template <class T>
StoreLoad<T> load_store(const std::string& path, size_t max_bytes,
                        const std::function<std::optional<T>(std::string_view)>& parse) {
    StoreText file = read_store_text(path, max_bytes);
    StoreLoad<T> load;
    load.state = file.state;
    load.error = file.error;
    if (file.state != StoreState::Valid) return load;
    std::optional<T> value = parse(file.text);
    if (!value) {
        load.state = StoreState::Damaged;
        return load;
    }
    load.value = std::move(*value);
    return load;
}

}  // namespace qz
