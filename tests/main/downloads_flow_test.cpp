// The main loop's side of the downloads, with scripted workers and player:
// X and Menu on the detail screen, the downloads row of the home screen,
// the confirm panel, playback of a downloaded copy, and the kept detail
// when the catalog cannot be reached.
#include "main/downloads_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "download/detail_copy.h"
#include "download/download_paths.h"
#include "history/history.h"
#include "main/main_loop.h"
#include "support/files.h"
#include "support/scripted_workers.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

MediaDetail series() {
    MediaDetail d;
    d.id = "bo-1";
    d.title = "Hành Trình";
    d.slug = "hanh-trinh";
    d.thumbnail = "http://img.test/bo-1.jpg";
    d.episodes.emplace();
    for (uint32_t n = 1; n <= 3; ++n) {
        d.episodes->push_back({"Tập " + std::to_string(n), "http://cdn.test/bo-1/" + std::to_string(n) + ".m3u8",
                               "S1", n});
    }
    return d;
}

class DownloadsFlow : public ::testing::Test, protected test::ScriptedLoop {
protected:
    void SetUp() override {
        state.history_path = dir / "history.json";
        state.downloads.root = dir / "Downloads";
        build_initial_shelves(state, {});
    }
    void press(std::initializer_list<Button> buttons) {
        for (Button b : buttons) input_tx.send(b);
        LoopContext c = ctx();
        ASSERT_TRUE(run_pass(c));
    }
    void open_series(size_t episode_index) {
        open_detail(state, series());
        state.detail.episode_index = episode_index;
    }
    // The worker's answer: the list as it stands after every command so far.
    void worker_reports(std::vector<DownloadItem> items) {
        DownloadsChanged changed{std::move(items), DiskSpace{true, 21ull << 30, 32ull << 30},
                                 state.downloads.commands_sent};
        on_downloads_changed(state, changed);
    }
    DownloadItem listed(uint32_t number, DownloadState s) {
        DownloadItem d;
        d.movie_id = "bo-1";
        d.movie_title = "Hành Trình";
        d.movie_slug = "hanh-trinh";
        d.server_name = "S1";
        d.episode_number = number;
        d.episode_title = "Tập " + std::to_string(number);
        d.play_url = "http://cdn.test/bo-1/" + std::to_string(number) + ".m3u8";
        d.state = s;
        return d;
    }
    // A finished episode with its playlist on the card.
    DownloadItem downloaded(uint32_t number, uint64_t bytes) {
        DownloadItem d = listed(number, DownloadState::Done);
        d.file_name = "index.m3u8";
        d.bytes_done = d.bytes_total = bytes;
        test::write_file(episode_dir(state.downloads.root, d.key()) + "/index.m3u8", "#EXTM3U\n");
        return d;
    }
    std::string notice_text() const { return state.notice ? state.notice->text : std::string(); }

    size_t shelf_index(const std::string& key) const {
        for (size_t i = 0; i < state.home.shelves.size(); ++i)
            if (state.home.shelves[i].shelf_key == key) return i;
        return SIZE_MAX;
    }

    test::TempDir dir;
};

TEST_F(DownloadsFlow, XQueuesCancelsAndRetriesTheSelectedEpisode) {
    open_series(1);
    press({Button::X});
    ASSERT_EQ(workers.download_commands.size(), 1u);
    const auto& queued = std::get<EnqueueDownload>(workers.download_commands[0]);
    EXPECT_EQ(queued.item.key(), (DownloadKey{"bo-1", 2}));
    EXPECT_EQ(queued.item.play_url, "http://cdn.test/bo-1/2.m3u8");
    EXPECT_EQ(queued.item.poster_url, "http://img.test/bo-1.jpg");
    EXPECT_EQ(queued.title, series());
    EXPECT_EQ(notice_text(), "Đã thêm vào hàng tải về");
    // The row shows at once, right where the continue-watching row would be.
    ASSERT_EQ(shelf_index(DOWNLOADS_SHELF_KEY), 0u);
    EXPECT_EQ(state.home.shelves[0].entries.size(), 1u);

    press({Button::X});  // queued: cancelled
    ASSERT_EQ(workers.download_commands.size(), 2u);
    EXPECT_EQ(std::get<RemoveDownload>(workers.download_commands[1]).key, (DownloadKey{"bo-1", 2}));
    EXPECT_EQ(notice_text(), "Đã huỷ tải Tập 2");
    EXPECT_EQ(shelf_index(DOWNLOADS_SHELF_KEY), SIZE_MAX);

    DownloadItem failed = listed(2, DownloadState::Failed);
    failed.error = "Máy chủ báo lỗi";
    worker_reports({failed});
    press({Button::X});  // failed: again
    ASSERT_EQ(workers.download_commands.size(), 3u);
    EXPECT_EQ(std::get<RetryDownload>(workers.download_commands[2]).key, (DownloadKey{"bo-1", 2}));
    EXPECT_EQ(find_download(state.downloads.items, {"bo-1", 2})->state, DownloadState::Queued);

    worker_reports({downloaded(2, 5 << 20)});
    press({Button::Down, Button::Up, Button::X});  // done: nothing to do but say how to delete
    EXPECT_EQ(workers.download_commands.size(), 3u);
    EXPECT_EQ(notice_text(), "Tập 2 đã được tải về • [MENU] Xoá");
}

// A list the worker sent before it saw the latest command does not undo it.
TEST_F(DownloadsFlow, AListOlderThanTheLatestCommandIsNotShown) {
    open_series(0);
    press({Button::X});
    DownloadsChanged stale{{}, DiskSpace{}, state.downloads.commands_sent - 1};
    on_downloads_changed(state, stale);
    EXPECT_EQ(state.downloads.items.size(), 1u);
    worker_reports({listed(1, DownloadState::Downloading)});
    EXPECT_EQ(state.downloads.items[0].state, DownloadState::Downloading);
}

TEST_F(DownloadsFlow, MenuAsksBeforeDeletingAndBKeeps) {
    worker_reports({downloaded(1, 1 << 20), downloaded(3, 2 << 20)});
    open_series(2);
    press({Button::Menu});
    ASSERT_EQ(state.screen, Screen::CardMenu);
    ASSERT_TRUE(state.card_menu.has_value());
    EXPECT_EQ(state.card_menu->action, CardAction::DeleteDownload);
    EXPECT_EQ(std::get<DownloadItem>(state.card_menu->entry).key(), (DownloadKey{"bo-1", 3}));
    press({Button::Down, Button::X, Button::B});  // other keys do nothing; B keeps
    EXPECT_EQ(state.screen, Screen::Detail);
    EXPECT_TRUE(workers.download_commands.empty());
    EXPECT_EQ(state.downloads.items.size(), 2u);

    press({Button::Menu, Button::A});
    EXPECT_EQ(state.screen, Screen::Detail);
    ASSERT_EQ(workers.download_commands.size(), 1u);
    EXPECT_EQ(std::get<RemoveDownload>(workers.download_commands[0]).key, (DownloadKey{"bo-1", 3}));
    EXPECT_EQ(state.downloads.items.size(), 1u);

    press({Button::Up, Button::Menu});  // episode 2 has no download: no panel
    EXPECT_EQ(state.screen, Screen::Detail);

    // From the home row: the same panel, back to the home screen.
    press({Button::B});
    const size_t row = shelf_index(DOWNLOADS_SHELF_KEY);
    ASSERT_NE(row, SIZE_MAX);
    state.home.selected_shelf = row;
    press({Button::Menu});
    ASSERT_EQ(state.screen, Screen::CardMenu);
    EXPECT_EQ(state.card_menu->action, CardAction::DeleteDownload);
    press({Button::A});
    EXPECT_EQ(state.screen, Screen::Home);
    EXPECT_EQ(shelf_index(DOWNLOADS_SHELF_KEY), SIZE_MAX);
}

// The row sits after the continue-watching row; its title adds up the space.
TEST_F(DownloadsFlow, TheRowFollowsContinueWatchingAndKeepsTheFocus) {
    HistoryItem h{"le-9", "Phim Cũ", "", "S1", 1, "Full", "http://cdn.test/le-9.m3u8", 30, 100, 1};
    build_initial_shelves(state, {h});
    state.home.selected_shelf = 2;  // a category row
    const std::string focused = state.home.shelves[2].shelf_key;
    worker_reports({downloaded(1, 3ull << 30), listed(2, DownloadState::Downloading)});
    ASSERT_EQ(shelf_index(DOWNLOADS_SHELF_KEY), 1u);
    EXPECT_EQ(state.home.shelves[state.home.selected_shelf].shelf_key, focused);
    EXPECT_EQ(state.home.shelves[1].title, "ĐÃ TẢI VỀ • 3.0 GB • còn trống 21 GB");
    DownloadItem half = listed(2, DownloadState::Downloading);
    half.bytes_done = 200ull << 20;
    DownloadProgress progress{half, DiskSpace{true, 20ull << 30, 32ull << 30}};
    on_download_progress(state, progress);
    EXPECT_EQ(state.home.shelves[1].title, "ĐÃ TẢI VỀ • 3.2 GB • còn trống 20 GB");
    EXPECT_EQ(state.home.shelves[state.home.selected_shelf].shelf_key, focused);
}

// A on a downloaded card plays the copy at once, without holding the
// downloads; the history keeps the catalog's URL. A stream from the
// network holds them while it plays.
TEST_F(DownloadsFlow, ADownloadedCardPlaysItsCopyAndAStreamHoldsTheDownloads) {
    worker_reports({downloaded(2, 1 << 20)});
    state.home.selected_shelf = shelf_index(DOWNLOADS_SHELF_KEY);
    player.outcomes = {PlaybackOutcome{42, PlaybackAction::Exited, 600}};
    press({Button::A});
    ASSERT_EQ(player.plays.size(), 1u);
    EXPECT_EQ(player.plays[0].url, episode_dir(state.downloads.root, {"bo-1", 2}) + "/index.m3u8");
    EXPECT_TRUE(player.plays[0].local_copy);
    EXPECT_TRUE(workers.download_commands.empty());
    const auto history = load_history(state.history_path);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].play_url, "http://cdn.test/bo-1/2.m3u8");
    EXPECT_EQ(history[0].last_pos_secs, 42);
    EXPECT_EQ(history[0].episode_number, 2u);

    // The same title from the detail: episode 1 is not on the card and streams.
    open_series(0);
    press({Button::A});
    ASSERT_EQ(player.plays.size(), 2u);
    EXPECT_EQ(player.plays[1].url, "http://cdn.test/bo-1/1.m3u8");
    EXPECT_FALSE(player.plays[1].local_copy);
    ASSERT_EQ(workers.download_commands.size(), 2u);
    EXPECT_TRUE(std::get<HoldDownloads>(workers.download_commands[0]).hold);
    EXPECT_FALSE(std::get<HoldDownloads>(workers.download_commands[1]).hold);
}

// A copy whose file went missing is not played: the episode streams.
TEST_F(DownloadsFlow, ACopyWhoseFileIsGoneStreamsInstead) {
    const DownloadItem d = downloaded(1, 1 << 20);
    worker_reports({d});
    std::filesystem::remove(episode_dir(state.downloads.root, d.key()) + "/index.m3u8");
    open_series(0);
    press({Button::A});
    ASSERT_EQ(player.plays.size(), 1u);
    EXPECT_EQ(player.plays[0].url, "http://cdn.test/bo-1/1.m3u8");
}

// Without the catalog, the detail of a title with downloads opens from the
// copy kept beside them; a card still downloading opens it at once.
TEST_F(DownloadsFlow, TheKeptDetailOpensWhenTheCatalogCannotBeReached) {
    test::make_dirs(title_dir(state.downloads.root, "bo-1"));
    ASSERT_TRUE(save_detail_copy(title_detail_path(state.downloads.root, "bo-1"), series()));
    worker_reports({listed(3, DownloadState::Downloading)});
    state.home.selected_shelf = shelf_index(DOWNLOADS_SHELF_KEY);
    press({Button::A});
    EXPECT_EQ(state.screen, Screen::Detail);
    EXPECT_EQ(state.detail.media, series());
    EXPECT_TRUE(workers.calls.empty());

    state.screen = Screen::Home;
    state.detail.media.reset();
    state.detail.requested_slug = "hanh-trinh";
    results_tx.send(DetailLoaded{std::string("curl exited with status 7")});
    press({});
    EXPECT_EQ(state.screen, Screen::Detail);
    ASSERT_TRUE(state.detail.media.has_value());
    EXPECT_EQ(state.detail.media->id, "bo-1");

    // A title without downloads stays where it was.
    state.screen = Screen::Home;
    state.detail.requested_slug = "khac";
    results_tx.send(DetailLoaded{std::string("curl exited with status 7")});
    press({});
    EXPECT_EQ(state.screen, Screen::Home);
}

}  // namespace
}  // namespace qz
