#pragma once

#include <cstddef>
#include <string>

#include "catalog/media_records.h"
#include "history/history.h"
#include "main/app_state.h"

namespace qz {

// What the screens do with the user's own lists. Each change goes through
// the list's file, mirrors what the file then holds in the state and its
// home row, and says on screen when it could not be done.

// Reads the favourites and recent searches from their files.
void load_library(AppState& state);

// Makes the title a favourite or not; a failure (and, with confirm, the
// success) shows a notice.
void set_favorite_title(AppState& state, const MediaItem& item, bool favorite, bool confirm);

// Takes the title out of the continue-watching row for good: its history
// record goes, the row is rebuilt, and the focus moves to the card that
// followed it (or the one before, at the end of the row).
void forget_watching(AppState& state, const HistoryItem& record);

// Records a search that starts: query first among the recent ones.
void remember_search(AppState& state, const std::string& query);

// Removes the recent query at index.
void forget_recent_search(AppState& state, size_t index);

}  // namespace qz
