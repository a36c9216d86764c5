/*
 * Checks the recent-search store through its free functions, each given a JSON file path inside a
 * fresh TempDir. A table of search sequences compares the list record_search returns with a later
 * load. Further tests pin the file bytes, forgetting, cleanup on parse and recovery from damaged
 * files, and check that a failed read or write leaves the stored list as it was.
 */
#include "library/search_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/open_fds.h"
#include "support/store_plants.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using test::path_exists;
using test::read_file;
using test::TempDir;
using test::write_file;
using Queries = std::vector<std::string>;

// The searches run in order, and the list the file holds afterwards.
struct RecordCase {
    const char* name;
    Queries searches;
    Queries stored;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecentSearches : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecentSearches, NewestFirstEachOnceAtMostEight) {
    const RecordCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "search_history.json";
    // Every case searches at least once, so last stays nullopt only if the final record_search
    // reports failure.
    std::optional<Queries> last;
    for (const std::string& q : c.searches) last = record_search(path, q);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, c.stored);
    EXPECT_EQ(load_search_history(path), c.stored);
}

// 95 letters plus eight multi-byte characters make 103 in all; the expected 95 + 5 = 100 shows the
// cut counts characters, not bytes.
const std::string LONG_QUERY = std::string(95, 'a') + "ẨẨẨẨẨẨẨẨ";

// In RepeatMovesToTheTop, a, b, c stores c, b, a, and the second a moves from third to first,
// giving a, c, b. Blank input leaves the list alone yet still returns it, and the ninth search
// pushes out 1, the oldest.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecentSearches,
    ::testing::Values(
        RecordCase{"NewestFirst", {"naruto", "one piece"}, {"one piece", "naruto"}},
        RecordCase{"RepeatMovesToTheTop", {"a", "b", "c", "a"}, {"a", "c", "b"}},
        RecordCase{"TrimmedBeforeComparing", {" a", "b", "a  "}, {"a", "b"}},
        RecordCase{"CaseIsKept", {"Naruto", "NARUTO"}, {"NARUTO", "Naruto"}},
        RecordCase{"BlankChangesNothing", {"a", "   ", ""}, {"a"}},
        RecordCase{"NinthDropsTheOldest",
                   {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
                   {"9", "8", "7", "6", "5", "4", "3", "2"}},
        RecordCase{"CutToOneHundredCharacters", {LONG_QUERY}, {std::string(95, 'a') + "ẨẨẨẨẨ"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecentSearchesFile, BytesAndForgetting) {
    TempDir dir;
    const std::string path = dir / "search_history.json";
    record_search(path, "one");
    record_search(path, "say \"hi\"");
    // The file is a two-space indented array, newest first, with quotes escaped and no trailing
    // newline.
    EXPECT_EQ(read_file(path), "[\n  \"say \\\"hi\\\"\",\n  \"one\"\n]");
    EXPECT_EQ(forget_search(path, "one"), (Queries{"say \"hi\""}));
    EXPECT_EQ(forget_search(path, "absent"), (Queries{"say \"hi\""}));
    EXPECT_EQ(load_search_history(path), (Queries{"say \"hi\""}));
    // No scratch file is left after the writes.
    EXPECT_FALSE(path_exists(dir / "search_history.tmp"));
}

TEST(RecentSearchesFile, ReadingDropsBlanksRepeatsAndEntriesPastEight) {
    // Of eleven entries the blank and the repeated a go, leaving nine, and the cap of eight drops
    // i, the last.
    const auto read = parse_search_history(R"(["a", " ", "b", "a", "c", "d", "e", "f", "g", "h", "i"])");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (Queries{"a", "b", "c", "d", "e", "f", "g", "h"}));
}

class DamagedRecentSearches : public ::testing::TestWithParam<test::StorePlant> {};

TEST_P(DamagedRecentSearches, ReadAsEmptyAndKeptAsideBeforeTheNextWrite) {
    TempDir dir;
    const std::string path = dir / "search_history.json";
    GetParam().plant(path);
    EXPECT_TRUE(load_search_history(path).empty());
    // Capture starts after the load, so the aside message must come from the write.
    testing::internal::CaptureStderr();
    EXPECT_EQ(record_search(path, "new"), (Queries{"new"}));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(load_search_history(path), (Queries{"new"}));
    // symlink_status does not follow links, so a planted symlink must have been replaced by a
    // regular file rather than written through.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_NE(log.find("[Library] Unreadable recent searches kept as " + dir / "search_history.json.bad"),
              std::string::npos)
        << log;
    if (path_exists(test::planted_target(path))) {
        EXPECT_EQ(read_file(test::planted_target(path)), "[\"kept\"]");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRecentSearches,
                         ::testing::ValuesIn(test::store_plants({{"NotJson", "[\"a\""},
                                                                 {"NumbersNotStrings", "[1, 2]"},
                                                                 {"AnObject", "{\"q\": \"a\"}"},
                                                                 {"NotUtf8", "[\"\xc3\"]"}},
                                                                SEARCH_HISTORY_MAX_BYTES, "[\"kept\"]")),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecentSearchesFile, ReadErrorChangesNothing) {
    TempDir dir;
    const std::string path = dir / "search_history.json";
    record_search(path, "a");
    const std::string before = read_file(path);
    std::optional<Queries> answer;
    testing::internal::CaptureStderr();
    {
        // Scoped so descriptors are free again before the test reads the file and the log.
        test::DescriptorsExhausted no_fds;
        answer = record_search(path, "b");
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // A failed read returns nullopt, unlike a failed write, which returns the stored list.
    EXPECT_FALSE(answer);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(log, "[Library] Recent searches could not be read (Too many open files); nothing changed\n");
}

TEST(RecentSearchesFile, AFailedWriteKeepsTheStoredList) {
    TempDir dir;
    const std::string path = dir / "search_history.json";
    record_search(path, "a");
    std::filesystem::create_directory(dir / "search_history.tmp");
    // The scratch name is a directory, so the write fails; the call returns the list still on
    // disk, a, not nullopt.
    EXPECT_EQ(record_search(path, "b"), (Queries{"a"}));
    EXPECT_EQ(load_search_history(path), (Queries{"a"}));
}

}  // namespace
}  // namespace qz
