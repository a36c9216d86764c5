// The disk cache's bound: the files written longest ago go first, and only
// files of its own are ever counted or removed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"
#include "thumbnail/thumbnail_disk_cache.h"
#include "thumbnail/thumbnail_file.h"

namespace qz {
namespace {

const RgbaBitmap IMAGE = test::noise_image(10, 15, false);
const uint64_t FILE_BYTES = 8 + 10 * 15 * 4;

void set_age(const std::string& path, time_t seconds_ago) {
    const timeval now{::time(nullptr) - seconds_ago, 0};
    const timeval times[2] = {now, now};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

uint64_t folder_bytes(const std::string& dir) {
    uint64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.is_regular_file() && !e.is_symlink()) total += e.file_size();
    }
    return total;
}

bool stored(const test::TempDir& dir, const std::string& url) {
    return test::path_exists(dir / thumbnail_file_name(url));
}

TEST(ThumbnailDiskCache, OldestFilesOfEarlierRunsGoFirstAndForeignFilesStay) {
    test::TempDir dir;
    // Two posters of an earlier run, the older one first, and things that
    // are not ours to count or remove.
    ASSERT_TRUE(write_thumbnail_file(dir / thumbnail_file_name("old"), IMAGE));
    ASSERT_TRUE(write_thumbnail_file(dir / thumbnail_file_name("older"), IMAGE));
    set_age(dir / thumbnail_file_name("older"), 7200);
    set_age(dir / thumbnail_file_name("old"), 3600);
    test::write_file(dir / "notes.txt", std::string(5000, 'x'));
    ASSERT_EQ(::symlink((dir / "notes.txt").c_str(), (dir / "00000000000000aa.raw").c_str()), 0);
    test::write_file(dir / "00000000000000bb.tmp", "cut short by a power loss");

    ThumbnailDiskCache disk(dir.path(), 3 * FILE_BYTES);
    disk.store("new1", IMAGE);
    EXPECT_EQ(disk.total_bytes(), 3 * FILE_BYTES);
    EXPECT_TRUE(stored(dir, "older") && stored(dir, "old") && stored(dir, "new1"));
    EXPECT_FALSE(test::path_exists(dir / "00000000000000bb.tmp")) << "a leftover temporary file stays";

    disk.store("new2", IMAGE);
    EXPECT_FALSE(stored(dir, "older")) << "the oldest file stays";
    EXPECT_TRUE(stored(dir, "old") && stored(dir, "new1") && stored(dir, "new2"));
    disk.store("new3", IMAGE);
    EXPECT_FALSE(stored(dir, "old"));
    EXPECT_EQ(disk.total_bytes(), 3 * FILE_BYTES);
    EXPECT_EQ(test::read_file(dir / "notes.txt"), std::string(5000, 'x'));
    EXPECT_TRUE(test::path_exists(dir / "00000000000000aa.raw"));
}

struct BoundCase {
    const char* name;
    uint64_t limit;
    std::vector<std::string> writes;  // URLs, in order
    std::vector<std::string> kept;    // what the folder holds afterwards
};

class DiskBoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(DiskBoundTest, FolderStaysWithinTheLimit) {
    test::TempDir dir;
    ThumbnailDiskCache disk(dir.path(), GetParam().limit);
    for (const std::string& url : GetParam().writes)
        disk.store(url, IMAGE);
    std::vector<std::string> kept;
    for (const char* url : {"a", "b", "c", "d", "e"}) {
        if (stored(dir, url)) kept.push_back(url);
    }
    EXPECT_EQ(kept, GetParam().kept);
    EXPECT_EQ(folder_bytes(dir.path()), disk.total_bytes());
    if (GetParam().kept.size() > 1) {
        EXPECT_LE(folder_bytes(dir.path()), GetParam().limit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, DiskBoundTest,
    ::testing::Values(BoundCase{"UnderTheLimit", 5 * FILE_BYTES, {"a", "b", "c"}, {"a", "b", "c"}},
                      BoundCase{"OldestGoFirst", 2 * FILE_BYTES, {"a", "b", "c", "d", "e"}, {"d", "e"}},
                      // a rewrite counts once and makes the file the newest
                      BoundCase{"RewriteIsNewest", 2 * FILE_BYTES, {"a", "b", "a", "c"}, {"a", "c"}},
                      // one file over the limit: the one just written stays
                      BoundCase{"LimitBelowOneFile", FILE_BYTES - 1, {"a", "b"}, {"b"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
