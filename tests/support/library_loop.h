#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "history/history.h"
#include "main/main_loop.h"
#include "support/scripted_workers.h"
#include "support/temp_dir.h"

namespace qz::test {

// A scripted loop whose history, favourites and recent searches live in a
// temporary folder, with the four category rows built. Passes run at a
// clock the test moves.
struct LibraryLoop : ScriptedLoop {
    explicit LibraryLoop(uint32_t width = 1280, uint32_t height = 720) : ScriptedLoop(width, height) {
        state.history_path = dir / "history.json";
        state.library.favorites_path = dir / "favorites.json";
        state.library.search_history_path = dir / "search_history.json";
        build_initial_shelves(state, {});
    }

    void press(std::initializer_list<Button> buttons) {
        for (Button b : buttons) input_tx.send(b);
        pass();
    }
    void press(const std::vector<Button>& buttons) {
        for (Button b : buttons) input_tx.send(b);
        pass();
    }
    // One pass at the test's clock, then the clock moves on by step.
    bool pass(std::chrono::milliseconds step = std::chrono::milliseconds(16)) {
        LoopContext c = ctx();
        const bool running = run_pass(c, clock);
        clock += step;
        return running;
    }

    // The ids of a row's cards; empty when there is no such row.
    std::vector<std::string> row_ids(const std::string& key) const {
        std::vector<std::string> ids;
        for (const Shelf& s : state.home.shelves) {
            if (s.shelf_key != key) continue;
            for (const ShelfEntry& e : s.entries) {
                ids.push_back(std::holds_alternative<HistoryItem>(e) ? std::get<HistoryItem>(e).movie_id
                                                                     : std::get<MediaItem>(e).id);
            }
        }
        return ids;
    }
    std::vector<std::string> row_keys() const {
        std::vector<std::string> keys;
        for (const Shelf& s : state.home.shelves) keys.push_back(s.shelf_key);
        return keys;
    }

    TempDir dir;
    std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
};

}  // namespace qz::test
