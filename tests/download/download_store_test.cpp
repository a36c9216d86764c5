// "downloads.json": the list written whole through the atomic writer, read
// strictly, a damaged file set aside like the history; plus the names the
// program gives folders and files on the card, and the small texts and
// sums the screens and the retry rule use.
#include "download/download_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "download/download_job.h"
#include "download/download_paths.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using test::path_exists;
using test::read_file;
using test::write_file;

// Every text field carries the id or episode, so a field swapped or lost on a round trip shows as
// a mismatch. added_at is fixed so items compare equal.
DownloadItem item(const std::string& id, uint32_t episode, DownloadState state = DownloadState::Queued) {
    DownloadItem d;
    d.movie_id = id;
    d.movie_title = "Phim " + id;
    d.movie_slug = id + "-slug";
    d.poster_url = "http://img.test/" + id + ".jpg";
    d.server_name = "S1";
    d.episode_number = episode;
    d.episode_title = "Tập " + std::to_string(episode);
    d.play_url = "http://cdn.test/" + id + "/" + std::to_string(episode) + ".m3u8";
    d.state = state;
    d.added_at = 1700000000;
    return d;
}

// One valid entry as text, with one field's value replaceable.
std::string entry(const std::string& field = "", const std::string& value = "") {
    // The values are raw JSON text: strings carry their own quotes, and the order is the order the
    // keys are written in.
    std::vector<std::pair<std::string, std::string>> fields = {
        {"movie_id", "\"m\""},        {"movie_title", "\"t\""},   {"movie_slug", "\"s\""},
        {"poster_url", "\"\""},       {"server_name", "\"S1\""},  {"episode_number", "1"},
        {"episode_title", "\"e\""},   {"play_url", "\"http://x/a.m3u8\""},
        {"state", "\"done\""},        {"file_name", "\"index.m3u8\""},
        {"bytes_done", "10"},         {"bytes_total", "10"},      {"segments_done", "1"},
        {"segments_total", "1"},      {"error", "\"\""},          {"added_at", "5"}};
    std::string text = "{";
    for (const auto& [k, v] : fields) {
        // An empty value drops the key to build a missing field. A non-empty value replaces the
        // JSON text as given, so the caller supplies the quotes.
        if (k == field && value.empty()) continue;  // left out
        // text.size() > 1 means something follows the "{", so a comma comes before every key
        // except the first.
        if (text.size() > 1) text += ",";
        text += "\"" + k + "\":" + (k == field ? value : v);
    }
    return text + "}";
}

TEST(DownloadStore, RoundTripsEveryFieldInQueueOrder) {
    DownloadItem a = item("a", 1, DownloadState::Done);
    a.file_name = "index.m3u8";
    // 9000000000 is above 4294967296 (2^32), so a 32-bit field would lose the value.
    a.bytes_done = a.bytes_total = 9'000'000'000ull;  // above 32 bits
    a.segments_done = a.segments_total = 700;
    DownloadItem b = item("b", 12, DownloadState::Failed);
    b.error = "Máy chủ báo lỗi";
    // The quotes and the trailing backslash check that escaping survives a write and a read.
    b.movie_title = "Tên \"có\" ngoặc\\";
    // Two episodes of the same movie, kept apart and in queue order.
    const std::vector<DownloadItem> items{a, b, item("a", 2, DownloadState::Downloading)};
    const auto back = parse_downloads(serialize_downloads(items));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, items);
}

TEST(DownloadStore, FileIsAnIndentedArrayWithTheKeysInOrder) {
    const std::string text = serialize_downloads({item("a", 1)});
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"movie_id\": \"a\",\n    \"movie_title\": \"Phim a\",")) << text;
    EXPECT_NE(text.find("\"state\": \"queued\""), std::string::npos);
    // No newline at the end; an empty list is written as "[]" with no indentation.
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_EQ(serialize_downloads({}), "[]");
}

TEST(DownloadStore, ASecondEntryForTheSameEpisodeIsDropped) {
    // The entries are episode 1, episode 2, then episode 1 again. The repeat is dropped, and the
    // first entry and the order are kept.
    const auto items = parse_downloads("[" + entry() + "," + entry("episode_number", "2") + "," + entry() + "]");
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].episode_number, 1u);
    EXPECT_EQ((*items)[1].episode_number, 2u);
}

struct BadList {
    const char* name;
    std::string text;
};

class UnreadableDownloads : public ::testing::TestWithParam<BadList> {};

// Any single bad entry makes the whole list unreadable; no part of it is returned.
TEST_P(UnreadableDownloads, IsNotADownloadsList) { EXPECT_FALSE(parse_downloads(GetParam().text).has_value()); }

std::string too_many() {
    std::string text = "[";
    // The loop runs from 0 through DOWNLOADS_MAX_ENTRIES, which writes one entry over the maximum.
    // Each entry has its own episode number, so the duplicate rule cannot hide the excess.
    for (size_t i = 0; i <= DOWNLOADS_MAX_ENTRIES; ++i)
        text += (i ? "," : "") + entry("episode_number", std::to_string(i + 1));
    return text + "]";
}

// 4294967296 is 2^32, one above the largest 32-bit value. entry("file_name") with no value leaves
// out that key.
INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableDownloads,
    ::testing::Values(BadList{"NotJson", "[{"}, BadList{"NotAnArray", entry()},
                      BadList{"MissingField", "[" + entry("file_name") + "]"},
                      BadList{"UnknownState", "[" + entry("state", "\"paused\"") + "]"},
                      BadList{"StringForNumber", "[" + entry("bytes_done", "\"10\"") + "]"},
                      BadList{"NegativeEpisode", "[" + entry("episode_number", "-1") + "]"},
                      BadList{"FractionalBytes", "[" + entry("bytes_done", "1.5") + "]"},
                      BadList{"EpisodeOver32Bits", "[" + entry("episode_number", "4294967296") + "]"},
                      BadList{"InvalidUtf8", "[" + entry("movie_title", "\"\xff\"") + "]"},
                      BadList{"TooManyEntries", too_many()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadStore, MissingFileIsAnEmptyWritableList) {
    test::TempDir dir;
    // A missing file is not damage: the list is empty and can still be saved.
    const LoadedDownloads loaded = load_downloads(dir / "downloads.json");
    EXPECT_TRUE(loaded.items.empty());
    EXPECT_TRUE(loaded.writable);
}

// A damaged list is moved aside under a free name, never over an earlier
// one, and the run starts empty.
TEST(DownloadStore, DamagedFileIsSetAsideUnderAFreeName) {
    test::TempDir dir;
    const std::string path = downloads_store_path(dir.path());
    // The existing ".bad" must survive, so the damaged text has to go to ".bad.1".
    write_file(path + ".bad", "older");
    write_file(path, "[{\"movie_id\":");
    const LoadedDownloads loaded = load_downloads(path);
    EXPECT_TRUE(loaded.items.empty());
    EXPECT_TRUE(loaded.writable);
    EXPECT_FALSE(path_exists(path));
    EXPECT_EQ(read_file(path + ".bad"), "older");
    EXPECT_EQ(read_file(path + ".bad.1"), "[{\"movie_id\":");
}

TEST(DownloadStore, SavedListReadsBackAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const std::string path = downloads_store_path(dir.path());
    const std::vector<DownloadItem> items{item("a", 1), item("b", 2, DownloadState::Done)};
    ASSERT_TRUE(save_downloads(path, items));
    EXPECT_EQ(load_downloads(path).items, items);
    // The list is saved through a temporary name beside it, which must be gone afterwards. A save
    // into a folder that does not exist reports false.
    EXPECT_FALSE(path_exists(dir / "downloads.tmp"));
    EXPECT_FALSE(save_downloads(dir / "missing/downloads.json", items));
}

// The catalog's id names the folder only when it is a plain name; anything
// else gets a hash, so no id reaches outside the downloads folder.
TEST(DownloadPaths, TitleFoldersNeverLeaveTheRoot) {
    struct Case {
        std::string id;
        bool kept;
    };
    // Sixty-four characters are kept and sixty-five are not. "id-5" is hashed even though it is a
    // plain name, so no kept name can look like a hashed "id-" name. "tên" is hashed because it
    // has non-ASCII letters.
    const Case cases[] = {{"phim-le_2024.1", true}, {"..", false},       {".hidden", false}, {"a/b", false},
                          {"../../etc", false},     {"", false},         {"id-5", false},    {"tên", false},
                          {std::string(64, 'x'), true}, {std::string(65, 'x'), false}};
    for (const Case& c : cases) {
        const std::string name = title_folder_name(c.id);
        EXPECT_EQ(name == c.id, c.kept) << c.id;
        EXPECT_EQ(name.find('/'), std::string::npos) << c.id;
        EXPECT_NE(name, "..");
        EXPECT_FALSE(name.empty());
        if (!c.kept) {
            EXPECT_TRUE(name.starts_with("id-")) << c.id;
        }
    }
    // Different ids must hash to different folders, so two unsafe ids never share one.
    EXPECT_NE(title_folder_name("a/b"), title_folder_name("a/c"));
    EXPECT_EQ(episode_dir("/r", {"m1", 7}), "/r/m1/7");
    EXPECT_EQ(title_detail_path("/r", "m1"), "/r/m1/detail.json");
}

TEST(DownloadPaths, NamesComeFromTheProgramNotTheServer) {
    EXPECT_EQ(segment_file_name(12, "ts"), "seg00012.ts");
    EXPECT_EQ(key_file_name(0), "key0.m4s");
    EXPECT_EQ(init_file_name(1), "init1.mp4");
    // The extension comes from the URL path, lowercased, with the query ignored. A path with no
    // usable or allowed extension, like "passwd" or ".php", falls back to "video.mp4".
    EXPECT_EQ(plain_video_file_name("http://x/Movie.MKV?sig=1"), "video.mkv");
    EXPECT_EQ(plain_video_file_name("http://x/../../etc/passwd"), "video.mp4");
    EXPECT_EQ(plain_video_file_name("http://x/a.php"), "video.mp4");
    // A dot in a folder of the path is not an extension; only the last path part counts.
    EXPECT_EQ(url_extension("http://x/dir.v2/file"), "");
    EXPECT_EQ(partial_name("seg00001.ts"), "seg00001.ts.part");
    DownloadItem done = item("m", 3, DownloadState::Done);
    done.file_name = "index.m3u8";
    EXPECT_EQ(downloaded_media_path("/r", done), "/r/m/3/index.m3u8");
    done.state = DownloadState::Downloading;
    // A media path is given only for a Done item; while downloading it is empty, so nothing plays
    // a partial episode.
    EXPECT_EQ(downloaded_media_path("/r", done), "");
}

TEST(DownloadTexts, SizesAndShares) {
    constexpr uint64_t MB = 1024 * 1024;
    // Below 1 GiB the size is shown in whole MB. 3277 MB is 3.2002 GiB, shown as "3.2 GB", while
    // 21 GiB plus 100 MB is shown as "21 GB" with no decimal.
    EXPECT_EQ(size_text(0), "0 MB");
    EXPECT_EQ(size_text(850 * MB), "850 MB");
    EXPECT_EQ(size_text(1024 * MB), "1.0 GB");
    EXPECT_EQ(size_text(3277 * MB), "3.2 GB");
    EXPECT_EQ(size_text(21 * 1024 * MB + 100 * MB), "21 GB");
    DownloadItem d = item("m", 1);
    // Zero totals give 0 rather than a division by zero.
    EXPECT_EQ(download_fraction(d), 0.0);
    d.bytes_done = 50;
    d.bytes_total = 200;
    EXPECT_DOUBLE_EQ(download_fraction(d), 0.25);
    d.segments_done = 3;
    // Once segments_total is set, segments decide the share: 3 of 4 gives 0.75 even though the
    // bytes say 0.25.
    d.segments_total = 4;  // segments count for a playlist
    EXPECT_DOUBLE_EQ(download_fraction(d), 0.75);
    // 9 of 4 is capped at 1.0.
    d.segments_done = 9;
    EXPECT_DOUBLE_EQ(download_fraction(d), 1.0);
}

// 2, 8 and 30 s after the first, second and third failure; none after that.
TEST(RetrySchedule, ThreePausesThenNoMore) {
    using namespace std::chrono;
    const std::vector<milliseconds> pauses{seconds(2), seconds(8), seconds(30)};
    const SteadyTime now{seconds(1000)};
    // Zero failures give no scheduled try. Failures 1 to 3 pick the pauses in order, and the
    // fourth is past the list, so it gets nothing. The last line checks that these are the default
    // pauses.
    EXPECT_EQ(next_try_at(0, now, pauses), std::nullopt);
    EXPECT_EQ(next_try_at(1, now, pauses), now + seconds(2));
    EXPECT_EQ(next_try_at(2, now, pauses), now + seconds(8));
    EXPECT_EQ(next_try_at(3, now, pauses), now + seconds(30));
    EXPECT_EQ(next_try_at(4, now, pauses), std::nullopt);
    EXPECT_EQ(DownloadSettings{}.retry_pauses, pauses);
}

}  // namespace
}  // namespace qz
