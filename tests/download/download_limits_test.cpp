// ctest-labels: threads
// ctest-labels: host
// How downloads fail, with real curl against the loopback origin: a failing
// segment is tried three more times and then names its reason, X (a retry)
// takes it up again; a card about to be full stops the download and keeps
// what was written; a hostile or broken origin is refused with a reason.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "download/disk_space.h"
#include "download/download_paths.h"
#include "download/download_store.h"
#include "download/download_worker.h"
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

// Each test gets a fresh temporary folder, a download root on a "card" path inside it, and a
// loopback HLS origin. The store file is placed by downloads_store_path under the same folder, so
// a later DownloadRun in the same test sees what an earlier one saved.
class DownloadFailures : public ::testing::Test {
protected:
    void SetUp() override {
        // Downloads run the real curl program, so a machine without it skips the test instead of
        // failing it.
        if (!test::have_programs({"curl"})) GTEST_SKIP() << "curl is needed";
        ASSERT_TRUE(origin_.running()) << origin_.error();
    }

    std::string store() const { return downloads_store_path(dir_.path()); }

    test::TempDir dir_;
    std::string root_ = dir_ / "card/Downloads/QZ-Nuvalto";
    test::HlsOrigin origin_;
};

TEST_F(DownloadFailures, AFailingSegmentIsTriedThreeMoreTimesThenNamesItsReason) {
    // A count of -1 keeps seg1.ts failing on every request until "/__reset" below. This is what
    // lets the episode run out of retries.
    ASSERT_TRUE(origin_.spoil("/__fail?path=/k/seg1.ts&count=-1"));
    const MediaDetail title = download_title("le-1", {origin_.url("/k/index.m3u8")});
    DownloadRun run(store(), test::test_download_settings(root_));
    run.send(enqueue(title, 1));
    ASSERT_TRUE(run.wait_state({"le-1", 1}, DownloadState::Failed));
    EXPECT_EQ(run.find({"le-1", 1})->error, "Máy chủ báo lỗi");
    // Four requests are the first try plus the three retries; none are made after the item is
    // marked Failed.
    EXPECT_EQ(origin_.count("GET /k/seg1.ts"), 4u);
    run.stop();
    // After stop() the failure and its reason must be in downloads.json, not only in the run's
    // memory.
    const auto stored = load_downloads(store()).items;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].state, DownloadState::Failed);
    EXPECT_EQ(stored[0].error, "Máy chủ báo lỗi");

    // X on the failed episode: the files it finished stay and are not
    // fetched again.
    ASSERT_TRUE(origin_.spoil("/__reset"));
    // This is a new run on the same store and root, so the retry starts from the saved Failed item
    // and the files already on the card.
    DownloadRun again(store(), test::test_download_settings(root_));
    again.send(RetryDownload{{"le-1", 1}});
    ASSERT_TRUE(again.wait_state({"le-1", 1}, DownloadState::Done)) << again.find({"le-1", 1})->error;
    // seg1.ts goes from 4 to 5 requests, while seg0.ts and key.bin stay at one each. The retry
    // fetches only what was missing.
    EXPECT_EQ(origin_.count("GET /k/seg1.ts"), 5u);
    EXPECT_EQ(origin_.count("GET /k/seg0.ts"), 1u);
    EXPECT_EQ(origin_.count("GET /k/key.bin"), 1u);
    // The file is named by the program's own index (seg00001.ts) but must hold exactly the
    // origin's seg1.ts bytes.
    EXPECT_EQ(read_file(episode_dir(root_, {"le-1", 1}) + "/seg00001.ts"), test::hls_stream_file("k/seg1.ts"));
}

TEST_F(DownloadFailures, AFailureThatPassesWithinTheRetriesDoesNotFail) {
    // Three failures followed by a success need four requests, which is exactly the first try plus
    // three retries, so the episode ends Done.
    ASSERT_TRUE(origin_.spoil("/__fail?path=/clip.mp4&count=3"));
    const MediaDetail title = download_title("le-2", {origin_.url("/clip.mp4")});
    DownloadRun run(store(), test::test_download_settings(root_));
    run.send(enqueue(title, 1));
    ASSERT_TRUE(run.wait_state({"le-2", 1}, DownloadState::Done)) << run.find({"le-2", 1})->error;
    EXPECT_EQ(origin_.count("GET /clip.mp4"), 4u);
    EXPECT_EQ(read_file(episode_dir(root_, {"le-2", 1}) + "/video.mp4"), test::hls_stream_file("clip.mp4"));
}

// A small card of its own: a tmpfs under the test's folder when the test
// may mount one, otherwise a free-space answer counted from what is on it.
class SmallCard {
public:
    // The folder is created before the mount. mounted_ records whether the tmpfs of the given size
    // could be mounted, which only some environments allow; when it could not, the card is
    // simulated through disk_space().
    SmallCard(const std::string& path, uint64_t size) : path_(path), size_(size) {
        test::make_dirs(path);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           ("size=" + std::to_string(size)).c_str()) == 0;
    }
    ~SmallCard() {
        // The detaching unmount lets teardown go ahead even while something on the card is still
        // in use.
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // On a real tmpfs the normal disk query is used. Otherwise the lambda ignores its argument,
    // adds up the sizes of the regular files under the card folder, and reports the configured
    // size minus that. For example, 4 MiB with one 100000-byte file gives 4094304 free bytes. The
    // error_code overloads keep an unreadable entry from throwing.
    std::function<DiskSpace(const std::string&)> disk_space() const {
        if (mounted_) return query_disk_space;
        return [path = path_, size = size_](const std::string&) {
            uint64_t used = 0;
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
                 it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_regular_file(ec)) used += it->file_size(ec);
            }
            // The space is always reported as known, and free space is clamped to zero when the
            // files already exceed the size.
            return DiskSpace{true, size > used ? size - used : 0, size};
        };
    }

private:
    std::string path_;
    uint64_t size_;
    bool mounted_ = false;
};

TEST_F(DownloadFailures, AlmostFullCardStopsTheDownloadAndKeepsWhatWasWritten) {
    // This second origin serves the long stream. Port 0 lets it pick a free port so it can run
    // beside origin_.
    test::HlsOrigin long_origin(test::hls_long_stream_dir(), 0);
    ASSERT_TRUE(long_origin.running()) << long_origin.error();
    const std::string card_dir = dir_ / "card";
    SmallCard card(card_dir, 4 * 1024 * 1024);
    const std::string other = std::string(100000, 'x');
    // An unrelated file on the card must survive the failed download untouched.
    test::write_file(card_dir + "/photos/other.bin", other);
    const std::string root = card_dir + "/Downloads/QZ-Nuvalto";

    DownloadSettings settings = test::test_download_settings(root);
    settings.disk_space = card.disk_space();
    // Room for about three of the ten segments above the reserve.
    const DiskSpace at_start = settings.disk_space(card_dir);
    ASSERT_TRUE(at_start.known);
    // The reserve is set so that only 250 KiB lie above it at the start. With 4094304 bytes free,
    // the reserve becomes 3838304.
    settings.min_free_bytes = at_start.free_bytes - 250 * 1024;
    const MediaDetail title = download_title("bo-9", {long_origin.url("/a/b/index.m3u8")});
    {
        DownloadRun run(store(), settings);
        run.send(enqueue(title, 1));
        // The message tells whether the real tmpfs or the counted-size path was in use when the
        // wait failed.
        ASSERT_TRUE(run.wait_state({"bo-9", 1}, DownloadState::Failed)) << (card.mounted() ? "tmpfs" : "seam");
        EXPECT_EQ(run.find({"bo-9", 1})->error, "Thẻ nhớ không đủ chỗ trống");
    }
    const auto kept = files_in(episode_dir(root, {"bo-9", 1}));
    // At least one segment was written and kept, but not all ten. No half-written ".part" file may
    // be left behind.
    EXPECT_GE(kept.size(), 1u);
    EXPECT_LT(kept.size(), 10u);
    for (const std::string& name : kept) EXPECT_FALSE(name.ends_with(".part")) << name;
    EXPECT_EQ(read_file(card_dir + "/photos/other.bin"), other);
    // The card must contain nothing else at its top level, so the stop creates no stray files
    // beside Downloads and photos.
    EXPECT_EQ(files_in(card_dir), (std::vector<std::string>{"Downloads", "photos"}));

    // Room again: the retry goes on from the kept segments.
    settings.min_free_bytes = 0;
    // The first run was destroyed at the end of the block above, so this run is the only one using
    // the store.
    DownloadRun run(store(), settings);
    run.send(RetryDownload{{"bo-9", 1}});
    ASSERT_TRUE(run.wait_state({"bo-9", 1}, DownloadState::Done)) << run.find({"bo-9", 1})->error;
    for (const std::string& name : kept) {
        // A kept name such as "seg00003.ts" yields "00003", and std::stoi turns it into 3. The
        // check then expects the origin's seg3.ts to have been requested only once, that is, not
        // again on retry.
        const std::string index = std::to_string(std::stoi(name.substr(3, 5)));
        EXPECT_EQ(long_origin.count("GET /a/b/seg" + index + ".ts"), 1u) << name;
    }
}

// A card that fills up under a write (another program took the space):
// the write error ends the episode at once, without retries.
TEST_F(DownloadFailures, AWriteThatFindsTheCardFullFailsWithoutRetrying) {
    const std::string card_dir = dir_ / "full";
    // A 120 KiB tmpfs is too small for clip.mp4. Setting min_free_bytes to 0 keeps the free-space
    // check from stopping the download first, so the write itself runs out of room.
    SmallCard card(card_dir, 120 * 1024);
    // The counted-size card cannot make a write fail, so this test needs a real mount.
    if (!card.mounted()) GTEST_SKIP() << "needs a tmpfs of its own (root)";
    DownloadSettings settings = test::test_download_settings(card_dir + "/Downloads");
    settings.min_free_bytes = 0;
    DownloadRun run(store(), settings);
    run.send(enqueue(download_title("le-5", {origin_.url("/clip.mp4")}), 1));
    ASSERT_TRUE(run.wait_state({"le-5", 1}, DownloadState::Failed));
    EXPECT_EQ(run.find({"le-5", 1})->error, "Thẻ nhớ không đủ chỗ trống");
    // A single request shows that the full-card error ended the episode at once, without the usual
    // retries.
    EXPECT_EQ(origin_.count("GET /clip.mp4"), 1u);
}

struct HostileCase {
    const char* name;
    // Files the origin serves besides the stream's own, and the episode's path.
    std::vector<std::pair<std::string, std::string>> files;
    std::string path;
    std::string card_text;
    // Defaults to 8 GiB; the size rows lower it to 150000 bytes so the small test stream goes over
    // it.
    uint64_t max_bytes = 8ull * 1024 * 1024 * 1024;
};

class HostileOrigin : public ::testing::TestWithParam<HostileCase> {};

// Builds a master playlist with one variant pointing at uri. Chaining these nests the playlists
// one level each time.
std::string variant_to(const std::string& uri) {
    return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000,RESOLUTION=320x180\n" + uri + "\n";
}

TEST_P(HostileOrigin, IsRefusedWithAReasonOnTheCard) {
    const HostileCase& c = GetParam();
    test::TempDir served;
    // The normal stream is served in every case, so a variant chain or a plain URL can end at a
    // real media playlist or file.
    for (const char* f : {"a/b/index.m3u8", "a/b/seg0.ts", "a/b/seg1.ts", "a/b/seg2.ts", "clip.mp4"})
        test::write_file(served / f, test::hls_stream_file(f));
    for (const auto& [path, text] : c.files) test::write_file(served / path, text);
    test::HlsOrigin origin(served.path(), 0);
    ASSERT_TRUE(origin.running()) << origin.error();
    test::TempDir dir;
    DownloadSettings settings = test::test_download_settings(dir / "root");
    settings.max_episode_bytes = c.max_bytes;
    DownloadRun run(dir / "downloads.json", settings);
    // Paths starting with "/" are resolved against this origin. Anything else, such as a file:
    // URL, is handed to the download unchanged.
    const std::string url = c.path.starts_with("/") ? origin.url(c.path) : c.path;
    run.send(enqueue(download_title("x", {url}), 1));
    // The wait accepts Done as well, so a download that wrongly succeeds fails the expectation
    // below instead of timing out.
    ASSERT_TRUE(run.wait_for([](const auto& items) {
        return !items.empty() && (items[0].state == DownloadState::Failed || items[0].state == DownloadState::Done);
    }));
    EXPECT_EQ(run.find({"x", 1})->state, DownloadState::Failed);
    EXPECT_EQ(run.find({"x", 1})->error, c.card_text);
    // No request reaching the origin may mention passwd, so a file: address never turns into a
    // fetch through the origin.
    for (const std::string& r : origin.requests()) EXPECT_EQ(r.find("passwd"), std::string::npos) << r;
}

// NestedFourDeep puts four master playlists before the media playlist, one more than the
// three-level limit in its message. LivePlaylist has no EXT-X-ENDLIST.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileOrigin,
    ::testing::Values(
        HostileCase{"NestedFourDeep",
                    {{"v1.m3u8", variant_to("v2.m3u8")}, {"v2.m3u8", variant_to("v3.m3u8")},
                     {"v3.m3u8", variant_to("v4.m3u8")}, {"v4.m3u8", variant_to("a/b/index.m3u8")}},
                    "/v1.m3u8",
                    "Danh sách phát lồng quá 3 lớp"},
        HostileCase{"FileSegment",
                    {{"evil.m3u8", "#EXTM3U\n#EXTINF:2,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n"}},
                    "/evil.m3u8",
                    "Địa chỉ tải không phải http(s)"},
        HostileCase{"FileVariant", {{"v.m3u8", variant_to("file:///etc/passwd")}}, "/v.m3u8",
                    "Địa chỉ tải không phải http(s)"},
        HostileCase{"LivePlaylist", {{"live.m3u8", "#EXTM3U\n#EXTINF:2,\na/b/seg0.ts\n"}}, "/live.m3u8",
                    "Không tải được phát trực tiếp"},
        HostileCase{"NotHttpAtAll", {}, "file:///etc/passwd", "Địa chỉ tải không phải http(s)"},
        HostileCase{"HtmlInsteadOfAPlaylist", {{"page.m3u8", "<html>404</html>"}}, "/page.m3u8",
                    "Danh sách phát không hợp lệ"},
        HostileCase{"SegmentsOverTheLimit", {}, "/a/b/index.m3u8", "Tập quá lớn (trên 8 GB)", 150000},
        HostileCase{"FileOverTheLimit", {}, "/clip.mp4", "Tập quá lớn (trên 8 GB)", 150000}),
    [](const auto& info) { return std::string(info.param.name); });

// The playlist lists more segments when it is read again at the end.
TEST_F(DownloadFailures, APlaylistThatGrowsWhileDownloadingIsRefused) {
    test::TempDir served;
    const std::string three = test::hls_stream_file("a/b/index.m3u8");
    for (const char* f : {"a/b/seg0.ts", "a/b/seg1.ts", "a/b/seg2.ts"})
        test::write_file(served / f, test::hls_stream_file(f));
    test::write_file(served / "a/b/index.m3u8", three);
    test::HlsOrigin origin(served.path(), 0);
    ASSERT_TRUE(origin.running()) << origin.error();
    // Slowing the origin's answers gives the test time to rewrite the playlist before the download
    // finishes.
    ASSERT_TRUE(origin.spoil("/__delay?secs=0.3"));
    DownloadRun run(store(), test::test_download_settings(root_));
    run.send(enqueue(download_title("bo-7", {origin.url("/a/b/index.m3u8")}), 1));
    // This waits until the playlist has been read once and counted as three segments, so the
    // rewrite below lands after that first read.
    ASSERT_TRUE(run.wait_for([](const auto& items) { return !items.empty() && items[0].segments_total == 3; }));
    std::string grown = three;
    // A fourth entry is inserted before EXT-X-ENDLIST, so reading the playlist again at the end
    // finds more segments than the first read did.
    grown.insert(grown.find("#EXT-X-ENDLIST"), "#EXTINF:2.000000,\r\nseg0.ts\r\n");
    test::write_file(served / "a/b/index.m3u8", grown);
    ASSERT_TRUE(run.wait_state({"bo-7", 1}, DownloadState::Failed));
    EXPECT_EQ(run.find({"bo-7", 1})->error, "Danh sách phát thay đổi khi đang tải");
}

}  // namespace
}  // namespace qz
