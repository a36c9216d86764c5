/*
 * Drives the main loop one pass at a time. Buttons are queued on input_tx and worker results on
 * results_tx, then pass() runs run_pass. The test inspects state, the worker calls the loop made,
 * the scripted player's plays and the files in a temporary folder. SetUp points the history and
 * catalog cache there and builds the initial rows, so each test starts on the home screen with
 * four catalog rows. The cases cover navigation limits, how catalog, detail and update results
 * change state and the log, episode chains and what they record, and how the history row is
 * rebuilt.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "history/history.h"
#include "main/main_loop.h"
#include "support/scripted_workers.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// year_json is raw JSON text: "\"2024\"" is a JSON string, "2023" a number, and no argument leaves
// the year unset.
MediaItem item(const std::string& id, std::optional<std::string> year_json = std::nullopt) {
    MediaItem m;
    m.id = id;
    m.title = "Title " + id;
    m.slug = "slug-" + id;
    if (year_json) m.year = RawJson{*year_json};
    return m;
}

// Inheriting the scripted loop makes state, input_tx, results_tx, workers and player direct
// members of each test.
class MainLoopTest : public ::testing::Test, protected test::ScriptedLoop {
protected:
    MainLoopTest() : ScriptedLoop(320, 240) {}
    // The paths are set before any pass, because catalog results and playback write to those files
    // during a pass.
    void SetUp() override {
        state.history_path = dir / "history.json";
        catalog_cache_path = dir / "catalog_cache.json";
        build_initial_shelves(state, {});
    }
    // Only queues the buttons; nothing is handled until the next pass.
    void press(std::initializer_list<Button> buttons) {
        for (Button b : buttons) input_tx.send(b);
    }
    // One pass handles everything queued so far. It returns false once the loop is to end, as B on
    // the home screen shows below.
    bool pass() {
        LoopContext c = ctx();
        return run_pass(c);
    }
    // Fills a row with items "0" to count - 1 and clears loading, as if its catalog had arrived.
    void set_shelf(size_t index, size_t count) {
        std::vector<MediaItem> items;
        for (size_t i = 0; i < count; ++i) items.push_back(item(std::to_string(i)));
        state.home.shelves[index].entries.assign(items.begin(), items.end());
        state.home.shelves[index].loading = false;
    }

    test::TempDir dir;
};

TEST_F(MainLoopTest, ButtonsQueuedBeforeOnePassAllApplyClamped) {
    set_shelf(0, 4);
    // Ten Right presses handled in one pass on a four-item row stop at index 3 instead of
    // wrapping.
    for (int i = 0; i < 10; ++i) press({Button::Right});
    ASSERT_TRUE(pass());
    EXPECT_EQ(state.home.selected_entry[0], 3u);
}

TEST_F(MainLoopTest, BEndsTheLoopAndLaterButtonsAreNotHandled) {
    // B ends the pass at once. Down and Y stay queued, so the selected row and screen are
    // unchanged.
    press({Button::B, Button::Down, Button::Y});
    EXPECT_FALSE(pass());
    EXPECT_EQ(state.home.selected_shelf, 0u);
    EXPECT_EQ(state.screen, Screen::Home);
    EXPECT_EQ(input_rx.try_recv(), Button::Down);  // still queued, never handled
}

// An update being written into the app folder is never abandoned: B on the
// home screen brings its panel back instead of ending the program, and B on
// the panel asks the installer to stop, which then reports how it ended.
TEST_F(MainLoopTest, BOnHomeDuringAnInstallShowsItsPanelAndLeavesOnlyAfterIt) {
    // A download in progress with a pending manifest is what turns B on home into showing the
    // update screen.
    state.update.pending_manifest = OtaManifest{"1.0.1", "n", "c", "http://u/p.zip", "", 1.0f};
    state.update.state = UpdateDownloading{};
    press({Button::B});
    ASSERT_TRUE(pass());
    EXPECT_EQ(state.screen, Screen::Update);
    EXPECT_TRUE(std::holds_alternative<UpdateDownloading>(state.update.state));
    // The first B makes no worker call; only the second, on the update screen, asks for
    // cancel_install.
    EXPECT_TRUE(workers.calls.empty());
    press({Button::B});
    ASSERT_TRUE(pass());
    EXPECT_EQ(state.screen, Screen::Update);
    EXPECT_EQ(workers.calls, std::vector<std::string>{"cancel_install"});

    // Once the install has reported its end, B on home ends the loop as usual.
    state.update.state = UpdateFailed{"Failed to extract update package"};
    state.screen = Screen::Home;
    press({Button::B});
    EXPECT_FALSE(pass());
}

TEST_F(MainLoopTest, ShelfNavigationClampsAndWraps) {
    struct Case {
        std::vector<Button> buttons;
        size_t expected_shelf;
    };
    // Each case starts at row 0 and runs all its buttons in one pass. Up at the top stays at 0 and
    // Down stops at row 3, the last. L1 from the first row wraps to the last, and R1 from the last
    // wraps to the first.
    const Case cases[] = {
        {{Button::Up}, 0},
        {{Button::Down, Button::Down, Button::Down, Button::Down, Button::Down}, 3},
        {{Button::L1}, 3},
        {{Button::L1, Button::R1}, 0},
        {{Button::Down, Button::Down, Button::Down, Button::R1}, 0},
    };
    for (const Case& c : cases) {
        state.home.selected_shelf = 0;
        for (Button b : c.buttons) press({b});
        ASSERT_TRUE(pass());
        EXPECT_EQ(state.home.selected_shelf, c.expected_shelf);
    }
}

TEST_F(MainLoopTest, CatalogErrorKeepsEntriesClearsLoadingAndWritesNothing) {
    // Row 1 (phim-bo) already has three entries and row 2 (hoat-hinh) none; both fail while
    // loading.
    set_shelf(1, 3);
    state.home.shelves[1].loading = true;
    state.home.shelves[2].loading = true;
    results_tx.send(CatalogLoaded{"phim-bo", std::string("Failed to connect to streaming server")});
    results_tx.send(CatalogLoaded{"hoat-hinh", std::string("Failed to connect to streaming server")});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pass());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[Error] Shelf 'phim-bo' load failed: Failed to connect to streaming server\n"),
              std::string::npos);
    EXPECT_EQ(state.home.shelves[1].entries.size(), 3u);
    EXPECT_FALSE(state.home.shelves[1].loading);
    EXPECT_TRUE(state.home.shelves[2].entries.empty());
    EXPECT_FALSE(state.home.shelves[2].loading);  // the placeholder now says there is nothing
    // No list arrived, so no catalog cache is written.
    EXPECT_FALSE(fs::exists(dir / "catalog_cache.json"));
}

TEST_F(MainLoopTest, CatalogListIsSortedCachedAndWritten) {
    // The years are a quoted 2024, a bare 2023, an unreadable "abc" and none. The expected result
    // is a then b, newest first, followed by d and c, whose years give no number, in the order
    // they arrived.
    std::vector<MediaItem> items = {item("a", "\"2024\""), item("b", "2023"), item("c", "\"abc\""), item("d")};
    std::swap(items[0], items[3]);  // d, b, c, a
    results_tx.send(CatalogLoaded{"phim-le", items});
    // A result for a key with no row is dropped, and it is kept out of the cache too.
    results_tx.send(CatalogLoaded{"no-such-shelf", std::vector<MediaItem>{item("x")}});
    ASSERT_TRUE(pass());
    std::vector<std::string> order;
    for (const auto& e : state.home.shelves[0].entries)
        order.push_back(std::get<MediaItem>(e).id);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "d", "c"}));
    EXPECT_EQ(state.home.catalog_cache.at("phim-le").size(), 4u);
    EXPECT_EQ(state.home.catalog_cache.count("no-such-shelf"), 0u);
    EXPECT_TRUE(fs::exists(dir / "catalog_cache.json"));
}

// The selection stays at 6 after the list shrinks to three items. Right from there leaves it at 6,
// and Left moves it to 5.
TEST_F(MainLoopTest, ShorterListKeepsSelectedIndex) {
    set_shelf(0, 8);
    state.home.selected_entry[0] = 6;
    results_tx.send(CatalogLoaded{"phim-le", std::vector<MediaItem>{item("1"), item("2"), item("3")}});
    ASSERT_TRUE(pass());
    EXPECT_EQ(state.home.selected_entry[0], 6u);
    press({Button::Right});
    ASSERT_TRUE(pass());
    EXPECT_EQ(state.home.selected_entry[0], 6u);
    press({Button::Left});
    ASSERT_TRUE(pass());
    EXPECT_EQ(state.home.selected_entry[0], 5u);
}

// Episodes are numbered from 1, with titles "Tập N" and urls ending in N.
MediaDetail detail_with_episodes(size_t n) {
    MediaDetail d;
    d.id = "m1";
    d.title = "Phim Một";
    d.slug = "phim-mot";
    d.episodes.emplace();
    for (size_t i = 0; i < n; ++i) {
        EpisodeItem e;
        e.title = "Tập " + std::to_string(i + 1);
        e.url = "http://video/" + std::to_string(i + 1);
        e.number = static_cast<uint32_t>(i + 1);
        d.episodes->push_back(e);
    }
    return d;
}

TEST_F(MainLoopTest, DetailWhileKeyboardOpenSwitchesAndPreselectsFromHistory) {
    // The stored record is for episode 11 at 300 seconds under the slug "phim-mot".
    record_progress(state.history_path,
                    {"phim-mot", "Phim Một", "", "Server 1", 11, "Tập 11", "http://video/11", 300, 2400}, 1000);
    state.screen = Screen::Search;
    results_tx.send(DetailLoaded{detail_with_episodes(12)});
    ASSERT_TRUE(pass());
    EXPECT_EQ(state.screen, Screen::Detail);
    // Episode 11 sits at index 10, since numbers start at 1. The list's top moves to 6, which
    // keeps that selection in view.
    EXPECT_EQ(state.detail.episode_index, 10u);
    EXPECT_EQ(state.detail.episode_top, 6u);
    ASSERT_TRUE(state.detail.history.has_value());
    EXPECT_EQ(state.detail.history->last_pos_secs, 300);
}

TEST_F(MainLoopTest, DetailErrorIsLoggedAndScreenStays) {
    results_tx.send(DetailLoaded{std::string("Failed to fetch media metadata")});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pass());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[Error] Detail load failed: Failed to fetch media metadata"),
              std::string::npos);
    EXPECT_EQ(state.screen, Screen::Home);
}

// Starting at index 1 plays "Tập 2", whose NextEpisode leads to "Tập 3". The second NextEpisode
// finds no fourth episode, so the chain ends after two plays.
TEST_F(MainLoopTest, EpisodeChainFollowsNextToTheLastEpisodeAndRecordsEach) {
    state.detail.media = detail_with_episodes(3);
    state.screen = Screen::Detail;
    state.detail.episode_index = 1;
    // Gives the scripted player the input queue, so a button it sends during playback lands there
    // and is discarded.
    player.input = &input_tx;
    player.outcomes = {{100, PlaybackAction::NextEpisode, 1500}, {200, PlaybackAction::NextEpisode, 1500}};
    press({Button::A});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pass());
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(player.plays.size(), 2u);
    EXPECT_EQ(player.plays[0].label, "Tập 2 [Server 1]");
    EXPECT_EQ(player.plays[1].url, "http://video/3");
    EXPECT_NE(log.find("[Playback] Starting: 'Phim Một' - 'Tập 2 [Server 1]' (resume: Nones)"), std::string::npos);
    EXPECT_EQ(state.screen, Screen::Detail);  // the B pressed during playback was discarded
    EXPECT_EQ(state.detail.episode_index, 2u);
    // The history keeps one record for the movie: episode 3 at 200 seconds replaced the earlier
    // episode 2 record.
    auto history = load_history(state.history_path);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].episode_number, 3u);
    EXPECT_EQ(history[0].last_pos_secs, 200);
    EXPECT_TRUE(state.home.shelves[0].is_history);  // the continue-watching row appeared
    ASSERT_TRUE(state.detail.history.has_value());
}

// Reads the whole file as raw bytes, so any change in its stored text shows up in the comparison.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A dead link: the chain stops at the episode that failed, the stored place
// is left exactly as it was, and the screen says so for four seconds.
TEST_F(MainLoopTest, FailedEpisodeStopsTheChainKeepsTheHistoryAndShowsTheNotice) {
    state.detail.media = detail_with_episodes(3);
    state.screen = Screen::Detail;
    record_progress(state.history_path, {"m1", "Phim Một", "", "Server 1", 1, "Tập 1", "http://video/1", 300, 1500}, 7);
    const std::string stored = file_text(state.history_path);
    state.detail.history = load_history(state.history_path)[0];
    // The first session fails at 300 seconds. The NextEpisode outcome after it is never reached,
    // because the chain stops at the failure.
    player.outcomes = {failed_outcome(300), {100, PlaybackAction::NextEpisode, 1500}};
    press({Button::A});
    testing::internal::CaptureStderr();
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(pass());
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(player.plays.size(), 1u);
    // The resume point of 300 comes from the stored record for episode 1.
    EXPECT_EQ(player.plays[0].resume, std::optional<int64_t>(300));
    EXPECT_EQ(file_text(state.history_path), stored);
    EXPECT_EQ(log.find("[History]"), std::string::npos) << log;
    EXPECT_NE(log.find("[Playback] Could not play 'Phim Một' - 'Tập 1 [Server 1]'; the watch history is unchanged\n"),
              std::string::npos)
        << log;
    ASSERT_TRUE(state.notice);
    EXPECT_EQ(state.notice->text, PLAYBACK_FAILED_NOTICE);
    // The notice lasts at least NOTICE_DURATION from before the pass began.
    EXPECT_GE(state.notice->until, before + NOTICE_DURATION);
    // The selection stays on the episode that failed.
    EXPECT_EQ(state.detail.episode_index, 0u);
    EXPECT_EQ(state.screen, Screen::Detail);

    // It lasts until its moment, then the screen is drawn again without it;
    // a loop asleep between repairs wakes for that moment.
    LoopContext c = ctx();
    // With the last frame presented half a second before the notice ends, the next timed pass
    // falls on the notice's end.
    state.frame.presented_at = state.notice->until - std::chrono::milliseconds(500);
    EXPECT_EQ(next_timed_pass(state), state.notice->until);
    const uint64_t drawn = state.frame.frames_drawn;
    // Passes run at a given time: one millisecond early the notice remains, and at its deadline it
    // is cleared and exactly one new frame is drawn.
    ASSERT_TRUE(run_pass(c, state.notice->until - std::chrono::milliseconds(1)));
    EXPECT_TRUE(state.notice);
    ASSERT_TRUE(run_pass(c, state.notice->until));
    EXPECT_FALSE(state.notice);
    EXPECT_EQ(state.frame.frames_drawn, drawn + 1);
}

// A session left (or moved on) before anything was shown records nothing,
// yet the chain follows the user's wish; a checkpoint written while a
// session plays goes through the history's own writer.
TEST_F(MainLoopTest, OnlyPlayedSessionsAndTheirCheckpointsMoveTheHistory) {
    state.detail.media = detail_with_episodes(3);
    state.screen = Screen::Detail;
    // A NotStarted session with NextEpisode records nothing, yet the chain still moves to episode
    // 2, which exits at 100 seconds.
    PlaybackOutcome skipped{0, PlaybackAction::NextEpisode, 0, PlaybackResult::NotStarted};
    player.outcomes = {skipped, {100, PlaybackAction::Exited, 1500}};
    std::vector<std::vector<HistoryItem>> seen_during;
    // Runs while each session plays, taking the history before and after, so two plays give four
    // snapshots. Only the second play writes a checkpoint of 42 of 1500 seconds.
    player.during = [&](const PlayRequest& request) {
        ASSERT_TRUE(request.checkpoint);
        seen_during.push_back(load_history(state.history_path));
        if (player.plays.size() == 2) request.checkpoint(42, 1500);
        seen_during.push_back(load_history(state.history_path));
    };
    press({Button::A});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pass());
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(player.plays.size(), 2u);
    ASSERT_EQ(seen_during.size(), 4u);
    EXPECT_TRUE(seen_during[1].empty()) << "the skipped first episode recorded nothing";
    ASSERT_EQ(seen_during[3].size(), 1u);
    EXPECT_EQ(seen_during[3][0].episode_number, 2u);
    EXPECT_EQ(seen_during[3][0].last_pos_secs, 42);
    EXPECT_NE(log.find("[History] Checkpoint for 'Phim Một' (ep 2, pos: 42s / 1500s)\n"), std::string::npos) << log;
    const auto history = load_history(state.history_path);
    ASSERT_EQ(history.size(), 1u);
    // The finished session's 100 seconds replace the checkpoint's 42.
    EXPECT_EQ(history[0].last_pos_secs, 100);
    EXPECT_FALSE(state.notice);
}

TEST_F(MainLoopTest, ResumeOffersOnlyTheRecordedEpisode) {
    state.detail.media = detail_with_episodes(3);
    state.screen = Screen::Detail;
    HistoryItem record;
    record.movie_id = "m1";
    record.episode_number = 2;
    record.last_pos_secs = 95;
    state.detail.history = record;
    // The record names episode 2 at 95 seconds. Index 1 is episode 2, so only that first play
    // resumes. PrevEpisode then plays episode 1 from the start, and Prev from it ends the chain.
    player.outcomes = {{10, PlaybackAction::PrevEpisode, 50}, {0, PlaybackAction::PrevEpisode, 0}};
    state.detail.episode_index = 1;
    press({Button::A});
    ASSERT_TRUE(pass());
    ASSERT_EQ(player.plays.size(), 2u);  // Prev from the first episode ends the chain
    EXPECT_EQ(player.plays[0].resume, std::optional<int64_t>(95));
    EXPECT_EQ(player.plays[1].resume, std::nullopt);  // the record now names episode 2, not 1
    EXPECT_EQ(state.detail.episode_index, 0u);
}

TEST_F(MainLoopTest, HistoryEntryPlaysAtOnceWithoutResumeAtZero) {
    // The record has position 0 and duration 0.
    record_progress(state.history_path, {"m9", "Chín", "", "S2", 4, "Tập 4", "http://v/4", 0, 0}, 1);
    // Rebuilding puts the history row first, where the home screen's selection is, so A acts on
    // the record.
    rebuild_history_shelf(state, load_history(state.history_path));
    ASSERT_TRUE(state.home.shelves[0].is_history);
    press({Button::A});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pass());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[Playback] Auto-Resuming 'Chín' at Nones"),
              std::string::npos);
    ASSERT_EQ(player.plays.size(), 1u);
    EXPECT_EQ(player.plays[0].label, "Tập 4 [S2]");
    // A stored position of 0 gives no resume point.
    EXPECT_EQ(player.plays[0].resume, std::nullopt);
    EXPECT_TRUE(workers.calls.empty());  // no detail fetched
    EXPECT_EQ(state.screen, Screen::Home);
}

TEST_F(MainLoopTest, UpdateFailuresAreLoggedAndShown) {
    // The failed check clears this pending manifest.
    state.update.pending_manifest = OtaManifest{"1.0.1", "n", "c", "http://u/p.zip", "", 1.0f};
    results_tx.send(UpdateChecked{std::string("Update server unreachable. Please check your Wi-Fi connection.")});
    // Both failures arrive in one pass; the state ends as the install failure, which came last.
    results_tx.send(UpdateStatus{UpdateFailed{"Update package checksum mismatch"}});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pass());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[Error] Update check failed: Update server unreachable."), std::string::npos) << log;
    EXPECT_NE(log.find("[Error] Update install failed: Update package checksum mismatch\n"), std::string::npos) << log;
    EXPECT_FALSE(state.update.pending_manifest.has_value());
    ASSERT_TRUE(std::holds_alternative<UpdateFailed>(state.update.state));
    EXPECT_EQ(std::get<UpdateFailed>(state.update.state).error, "Update package checksum mismatch");
}

TEST_F(MainLoopTest, HomeKeysStartWorkersAndSwitchScreens) {
    set_shelf(0, 2);
    state.home.selected_entry[0] = 1;
    // A asks for the focused item's detail by its slug, slug-1, and X refreshes all rows. The
    // screen stays Home until a detail arrives.
    press({Button::A, Button::X});
    ASSERT_TRUE(pass());
    EXPECT_EQ(workers.calls, (std::vector<std::string>{"fetch_detail slug-1", "fetch_all_shelves"}));
    EXPECT_EQ(state.screen, Screen::Home);
    // Start opens the update screen and begins a check at once.
    press({Button::Start});
    ASSERT_TRUE(pass());
    EXPECT_EQ(state.screen, Screen::Update);
    EXPECT_TRUE(std::holds_alternative<UpdateChecking>(state.update.state));
    EXPECT_EQ(workers.calls.back(), "start_update_check");
}

TEST_F(MainLoopTest, HistoryShelfRefreshesInPlaceAndDisappearsWhenEmpty) {
    HistoryItem h;
    h.movie_id = "a";
    // One record adds a history row in front of the four catalog rows.
    rebuild_history_shelf(state, {h});
    ASSERT_EQ(state.home.shelves.size(), 5u);
    // A selection on row 2 survives a refresh in place, since the row count does not change.
    state.home.selected_shelf = 2;
    state.home.selected_entry[0] = 0;
    rebuild_history_shelf(state, {h, h});
    EXPECT_EQ(state.home.shelves.size(), 5u);
    EXPECT_EQ(state.home.shelves[0].entries.size(), 2u);
    EXPECT_EQ(state.home.selected_shelf, 2u);
    // An empty history removes the row, and selected_entry shrinks with it, leaving phim-le first.
    rebuild_history_shelf(state, {});
    EXPECT_EQ(state.home.shelves.size(), 4u);
    EXPECT_EQ(state.home.selected_entry.size(), 4u);
    EXPECT_EQ(state.home.shelves[0].shelf_key, "phim-le");
}

}  // namespace
}  // namespace qz
