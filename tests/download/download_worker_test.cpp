// ctest-labels: threads
// ctest-labels: host
// The download worker with real curl against the loopback origin: an HLS
// episode with an AES-128 key, a plain MP4 file and a variant playlist are
// copied byte for byte and play with ffmpeg once the origin is gone; a
// stopped worker goes on without fetching a finished file again; playback
// holds the transfers; a deletion touches its own folder only.
#include "download/download_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "download/detail_copy.h"
#include "download/download_paths.h"
#include "download/download_store.h"
#include "process/command.h"
#include "support/download_run.h"
#include "support/files.h"
#include "support/hls_origin.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::download_title;
using test::DownloadRun;
using test::enqueue;
using test::files_in;
using test::read_file;

class DownloadWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_programs({"curl", "ffprobe"})) GTEST_SKIP() << "curl and ffprobe are needed";
        ASSERT_TRUE(origin_->running()) << origin_->error();
    }

    std::string store() const { return downloads_store_path(dir_.path()); }
    DownloadSettings settings() const { return test::test_download_settings(root_); }
    std::string episode(const std::string& id, uint32_t n) const { return episode_dir(root_, {id, n}); }

    test::TempDir dir_;
    std::string root_ = dir_ / "card/Downloads/QZ-Nuvalto";
    std::unique_ptr<test::HlsOrigin> origin_ = std::make_unique<test::HlsOrigin>();
};

// The duration ffprobe reads from a local copy, allowed to open local files
// only: a copy that still reached for the network would not play.
double local_duration(const std::string& path) {
    auto run = run_capture("ffprobe", {"-v", "error", "-protocol_whitelist", "file,crypto", "-show_entries",
                                       "format=duration", "-of", "csv=p=0", path});
    const auto* out = std::get_if<CommandOutput>(&run);
    if (out == nullptr || !out->ok()) {
        ADD_FAILURE() << "ffprobe failed on " << path << ": " << (out ? out->stderr_data : "");
        return 0;
    }
    return std::stod(out->stdout_data);
}

// Queue order, one episode at a time: an AES-128 HLS episode, an MP4 file
// and a variant playlist leading to a nested media playlist.
TEST_F(DownloadWorkerTest, EpisodesAreCopiedByteForByteAndPlayWithoutTheOrigin) {
    const MediaDetail title = download_title(
        "le-1", {origin_->url("/k/index.m3u8"), origin_->url("/clip.mp4"), origin_->url("/master.m3u8")});
    DownloadRun run(store(), settings());
    for (uint32_t n = 1; n <= 3; ++n)
        run.send(enqueue(title, n));
    ASSERT_TRUE(run.wait_for([](const auto& items) {
        return items.size() == 3 && std::all_of(items.begin(), items.end(), [](const DownloadItem& d) {
                   return d.state == DownloadState::Done || d.state == DownloadState::Failed;
               });
    })) << "the three episodes did not end";
    for (const DownloadItem& d : run.items())
        ASSERT_EQ(d.state, DownloadState::Done) << d.episode_number << ": " << d.error;

    const std::string ep1 = episode("le-1", 1);
    EXPECT_EQ(files_in(ep1), (std::vector<std::string>{"index.m3u8", "key0.m4s", "seg00000.ts", "seg00001.ts",
                                                       "seg00002.ts"}));
    EXPECT_EQ(read_file(ep1 + "/key0.m4s"), test::hls_stream_file("k/key.bin"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read_file(ep1 + "/seg0000" + std::to_string(i) + ".ts"),
                  test::hls_stream_file("k/seg" + std::to_string(i) + ".ts"));
        EXPECT_EQ(read_file(episode("le-1", 3) + "/seg0000" + std::to_string(i) + ".ts"),
                  test::hls_stream_file("a/b/seg" + std::to_string(i) + ".ts"));
    }
    const std::string playlist = read_file(ep1 + "/index.m3u8");
    EXPECT_NE(playlist.find("URI=\"key0.m4s\""), std::string::npos) << playlist;
    EXPECT_EQ(playlist.find("http"), std::string::npos) << playlist;
    EXPECT_EQ(files_in(episode("le-1", 2)), std::vector<std::string>{"video.mp4"});
    EXPECT_EQ(read_file(episode("le-1", 2) + "/video.mp4"), test::hls_stream_file("clip.mp4"));

    const DownloadItem* mp4 = run.find({"le-1", 2});
    EXPECT_EQ(mp4->bytes_done, test::hls_stream_file("clip.mp4").size());
    EXPECT_EQ(mp4->file_name, "video.mp4");
    EXPECT_EQ(run.find({"le-1", 1})->segments_total, 3u);

    // One at a time, in queue order: the MP4 only after the last segment.
    const auto requests = origin_->requests();
    const auto first_mp4 = std::find(requests.begin(), requests.end(), "GET /clip.mp4");
    const auto last_hls = std::find(requests.rbegin(), requests.rend(), "GET /k/seg2.ts");
    ASSERT_NE(first_mp4, requests.end());
    ASSERT_NE(last_hls, requests.rend());
    EXPECT_LT(last_hls.base() - requests.begin(), first_mp4 - requests.begin());

    // The list and the title's detail are on the card for the next run.
    run.stop();
    EXPECT_EQ(load_downloads(store()).items, run.items());
    const std::optional<MediaDetail> kept = load_detail_copy(title_detail_path(root_, "le-1"));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, title);

    origin_.reset();  // nothing to reach any more
    EXPECT_NEAR(local_duration(ep1 + "/index.m3u8"), 6.0, 0.3);
    EXPECT_NEAR(local_duration(episode("le-1", 2) + "/video.mp4"), 6.0, 0.3);
    EXPECT_NEAR(local_duration(episode("le-1", 3) + "/index.m3u8"), 6.0, 0.3);
}

// The worker stops mid-way (the program ends); the next one takes the
// episode up again and fetches only what was not finished.
TEST_F(DownloadWorkerTest, AStoppedDownloadGoesOnWithoutFetchingAFinishedFileAgain) {
    test::HlsOrigin slow(test::hls_long_stream_dir(), 0);
    ASSERT_TRUE(slow.running()) << slow.error();
    ASSERT_TRUE(slow.spoil("/__delay?secs=0.15"));
    const MediaDetail title = download_title("bo-2", {slow.url("/a/b/index.m3u8"), slow.url("/clip.mp4")});
    std::vector<std::string> finished;
    {
        DownloadRun run(store(), settings());
        run.send(enqueue(title, 1));
        run.send(enqueue(title, 2));
        ASSERT_TRUE(run.wait_for([](const auto& items) { return !items.empty() && items[0].segments_done >= 4; }));
        run.stop();
        finished = files_in(episode("bo-2", 1), true);
    }
    ASSERT_GE(finished.size(), 4u);
    EXPECT_EQ(load_downloads(store()).items.at(0).state, DownloadState::Downloading);

    ASSERT_TRUE(slow.spoil("/__reset"));
    ASSERT_TRUE(slow.spoil("/__rate?bytes=400000"));  // the MP4 takes about a second
    {
        DownloadRun run(store(), settings());
        ASSERT_TRUE(run.wait_for([](const auto& items) { return items.size() == 2 && items[1].bytes_done > 60000; }));
        run.stop();
    }
    ASSERT_TRUE(slow.spoil("/__reset"));
    DownloadRun run(store(), settings());
    ASSERT_TRUE(run.wait_state({"bo-2", 2}, DownloadState::Done)) << run.find({"bo-2", 2})->error;
    ASSERT_EQ(run.find({"bo-2", 1})->state, DownloadState::Done);

    const uint32_t segments = run.find({"bo-2", 1})->segments_total;
    EXPECT_EQ(segments, 10u);
    for (uint32_t i = 0; i < segments; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "seg%05u.ts", i);
        const std::string origin_file = "/a/b/seg" + std::to_string(i) + ".ts";
        EXPECT_EQ(read_file(episode("bo-2", 1) + "/" + name),
                  read_file(test::hls_long_stream_dir() + origin_file));
        const bool was_finished = std::find(finished.begin(), finished.end(), name) != finished.end();
        if (was_finished) {
            EXPECT_EQ(slow.count("GET " + origin_file), 1u) << origin_file << " fetched again";
        }
    }
    // The MP4 went on from where its partial file ended.
    EXPECT_EQ(read_file(episode("bo-2", 2) + "/video.mp4"), read_file(test::hls_long_stream_dir() + "/clip.mp4"));
    const auto ranges = slow.ranges();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_TRUE(ranges[0].starts_with("/clip.mp4 ")) << ranges[0];
    EXPECT_GT(std::stoull(ranges[0].substr(10)), 60000u);
}

// While an episode streams, nothing is fetched; the download goes on after.
TEST_F(DownloadWorkerTest, HoldStopsEveryTransferUntilReleased) {
    ASSERT_TRUE(origin_->spoil("/__rate?bytes=60000"));
    const MediaDetail title = download_title("le-3", {origin_->url("/clip.mp4")});
    DownloadRun run(store(), settings());
    run.send(enqueue(title, 1));
    ASSERT_TRUE(run.wait_for([](const auto& items) { return !items.empty() && items[0].bytes_done > 20000; }));
    run.send(HoldDownloads{true});
    std::this_thread::sleep_for(300ms);
    const size_t held_at = origin_->requests().size();
    const uint64_t part = std::filesystem::file_size(episode("le-3", 1) + "/video.mp4.part");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(origin_->requests().size(), held_at);
    EXPECT_EQ(std::filesystem::file_size(episode("le-3", 1) + "/video.mp4.part"), part) << "still writing";
    EXPECT_EQ(run.find({"le-3", 1})->state, DownloadState::Downloading);

    ASSERT_TRUE(origin_->spoil("/__reset"));
    run.send(HoldDownloads{false});
    ASSERT_TRUE(run.wait_state({"le-3", 1}, DownloadState::Done));
    EXPECT_EQ(read_file(episode("le-3", 1) + "/video.mp4"), test::hls_stream_file("clip.mp4"));
}

// Removing cancels a running episode and deletes a finished one: its own
// folder and entry go, and nothing else on the card.
TEST_F(DownloadWorkerTest, RemovingDeletesTheEpisodeFolderAndNothingElse) {
    const MediaDetail a = download_title("phim-a", {origin_->url("/clip.mp4"), origin_->url("/k/index.m3u8")});
    const MediaDetail b = download_title("phim-b", {origin_->url("/a/b/index.m3u8")});
    test::write_file(root_ + "/keep.txt", "the user's");
    test::write_file(root_ + "/phim-a/notes.txt", "also the user's");
    DownloadRun run(store(), settings());
    run.send(enqueue(a, 1));
    run.send(enqueue(b, 1));
    ASSERT_TRUE(run.wait_state({"phim-b", 1}, DownloadState::Done));

    ASSERT_TRUE(origin_->spoil("/__delay?secs=0.3"));
    run.send(enqueue(a, 2));
    ASSERT_TRUE(run.wait_state({"phim-a", 2}, DownloadState::Downloading));
    std::this_thread::sleep_for(100ms);  // its first transfers run
    run.send(RemoveDownload{{"phim-a", 2}});
    ASSERT_TRUE(run.wait_for([](const auto& items) { return items.size() == 2; }));
    EXPECT_FALSE(test::path_exists(episode("phim-a", 2)));
    ASSERT_TRUE(origin_->spoil("/__reset"));

    const std::string video = read_file(episode("phim-a", 1) + "/video.mp4");
    EXPECT_EQ(video, test::hls_stream_file("clip.mp4"));
    run.send(RemoveDownload{{"phim-a", 1}});
    ASSERT_TRUE(run.wait_for([](const auto& items) { return items.size() == 1; }));
    EXPECT_FALSE(test::path_exists(episode("phim-a", 1)));
    EXPECT_FALSE(test::path_exists(title_detail_path(root_, "phim-a")));
    // The title's folder holds a file the program did not put there: it stays.
    EXPECT_EQ(files_in(root_ + "/phim-a"), std::vector<std::string>{"notes.txt"});

    run.send(RemoveDownload{{"phim-b", 1}});
    ASSERT_TRUE(run.wait_for([](const auto& items) { return items.empty(); }));
    EXPECT_EQ(files_in(root_), (std::vector<std::string>{"keep.txt", "phim-a"}));
    EXPECT_EQ(read_file(root_ + "/keep.txt"), "the user's");
    run.stop();
    EXPECT_TRUE(load_downloads(store()).items.empty());
}

}  // namespace
}  // namespace qz
