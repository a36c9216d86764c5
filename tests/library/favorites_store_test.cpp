/*
 * Tests a favourites store kept as one JSON array file. set_favorite adds or removes one title and
 * answers with an outcome and the list now stored. load_favorites reads the file back, while
 * parse_favorites and serialize_favorites convert between text and items. Each test works in its
 * own TempDir, so the list file and its neighbours favorites.tmp and favorites.json.bad start
 * absent. The cases cover order, the entry cap, field bounds, damaged files set aside, and read or
 * write failures that leave the file as it was.
 */
#include "library/favorites.h"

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

// Every field is derived from the id, so two items with the same id compare equal. backdrop and
// category are left unset.
MediaItem item(const std::string& id) {
    MediaItem m;
    m.id = id;
    m.title = "Phim " + id;
    m.slug = "phim-" + id;
    m.thumbnail = "https://img.example/" + id + ".jpg";
    // year is RawJson, the JSON text as the catalog sent it; here it is an unquoted number.
    m.year = RawJson{"2024"};
    m.quality = "FHD";
    m.time = "24 phút/tập";
    m.lang = "Vietsub";
    return m;
}

std::vector<std::string> ids_of(const std::vector<MediaItem>& items) {
    std::vector<std::string> ids;
    for (const MediaItem& m : items) ids.push_back(m.id);
    return ids;
}

TEST(Favorites, AddedTitlesReadBackNewestFirstWithEveryField) {
    TempDir dir;
    const std::string path = dir / "favorites.json";
    MediaItem full = item("a");
    full.backdrop = "https://img.example/a-wide.jpg";
    // This is a quoted JSON string, and the file below shows it written back verbatim, quotes
    // included.
    full.year = RawJson{"\"2019-2020\""};  // kept as the catalog sent it
    full.category = "phim-le";             // not a field of the store
    // Only id, title and slug are set; the empty optionals are written as null.
    MediaItem bare{"b", "Chỉ tên", "chi-ten", {}, {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(set_favorite(path, full, true).outcome, FavoriteOutcome::Added);
    EXPECT_EQ(set_favorite(path, bare, true).outcome, FavoriteOutcome::Added);
    const auto stored = load_favorites(path);
    // b was added after a, so it reads back first.
    ASSERT_EQ(ids_of(stored), (std::vector<std::string>{"b", "a"}));
    // category is not stored, so it is cleared before the comparison.
    full.category.reset();
    EXPECT_EQ(stored[1], full);
    EXPECT_EQ(stored[0], bare);
    // The exact text has two-space indentation, fields in a fixed order, and null for absent
    // values. Non-ASCII text is written as raw UTF-8, and there is no trailing newline.
    EXPECT_EQ(read_file(path),
              "[\n  {\n    \"id\": \"b\",\n    \"title\": \"Chỉ tên\",\n    \"slug\": \"chi-ten\",\n"
              "    \"thumbnail\": null,\n    \"backdrop\": null,\n    \"year\": null,\n    \"quality\": null,\n"
              "    \"time\": null,\n    \"lang\": null\n  },\n  {\n    \"id\": \"a\",\n    \"title\": \"Phim a\",\n"
              "    \"slug\": \"phim-a\",\n    \"thumbnail\": \"https://img.example/a.jpg\",\n"
              "    \"backdrop\": \"https://img.example/a-wide.jpg\",\n    \"year\": \"2019-2020\",\n"
              "    \"quality\": \"FHD\",\n    \"time\": \"24 phút/tập\",\n    \"lang\": \"Vietsub\"\n  }\n]");
    // The temporary file used for writing must not be left behind.
    EXPECT_FALSE(path_exists(dir / "favorites.tmp"));
}

// What each change does to a list holding "b" then "a".
struct ToggleCase {
    const char* name;
    std::string id;
    bool favorite;
    FavoriteOutcome outcome;
    std::vector<std::string> after;
};

// gtest prints this name for a failing parameter instead of a byte dump of the struct.
void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }

class FavoriteToggle : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(FavoriteToggle, ChangesTheFileAndAnswersWithTheStoredList) {
    const ToggleCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "favorites.json";
    set_favorite(path, item("a"), true);
    set_favorite(path, item("b"), true);
    const FavoriteChange change = set_favorite(path, item(c.id), c.favorite);
    EXPECT_EQ(change.outcome, c.outcome);
    // The list in the answer must match what a fresh read of the file gives.
    EXPECT_EQ(ids_of(change.items), c.after);
    EXPECT_EQ(ids_of(load_favorites(path)), c.after);
}

// Adding a title already present keeps its place and still answers Added. Removing an absent id
// answers Removed and leaves the list as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, FavoriteToggle,
    ::testing::Values(ToggleCase{"NewTitleGoesFirst", "c", true, FavoriteOutcome::Added, {"c", "b", "a"}},
                      ToggleCase{"AddingAgainKeepsItsPlace", "a", true, FavoriteOutcome::Added, {"b", "a"}},
                      ToggleCase{"RemovingTakesItOut", "b", false, FavoriteOutcome::Removed, {"a"}},
                      ToggleCase{"RemovingAnAbsentTitle", "z", false, FavoriteOutcome::Removed, {"b", "a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Favorites, TheTwoHundredAndFirstIsRefusedAndTheFileKept) {
    TempDir dir;
    const std::string path = dir / "favorites.json";
    std::vector<MediaItem> full;
    // The file is written directly with exactly FAVORITES_MAX_ENTRIES items, ids "0" onwards.
    for (size_t i = 0; i < FAVORITES_MAX_ENTRIES; ++i) full.push_back(item(std::to_string(i)));
    write_file(path, serialize_favorites(full));
    const std::string before = read_file(path);
    const FavoriteChange change = set_favorite(path, item("new"), true);
    EXPECT_EQ(change.outcome, FavoriteOutcome::Full);
    // A refusal still answers with the full stored list, and the file bytes stay identical.
    EXPECT_EQ(change.items.size(), FAVORITES_MAX_ENTRIES);
    EXPECT_EQ(read_file(path), before);
    // Making room lets it in.
    EXPECT_EQ(set_favorite(path, item("7"), false).outcome, FavoriteOutcome::Removed);
    // With "7" removed there is room again, and the new title goes first.
    EXPECT_EQ(set_favorite(path, item("new"), true).outcome, FavoriteOutcome::Added);
    EXPECT_EQ(load_favorites(path).front().id, "new");
}

TEST(Favorites, ReadingDropsRepeatedIdsAndEntriesPastTheLimit) {
    std::vector<MediaItem> items{item("a"), item("b"), item("a")};
    for (size_t i = 0; i < FAVORITES_MAX_ENTRIES; ++i) items.push_back(item("x" + std::to_string(i)));
    // Reading keeps the first "a" and drops the repeat, then cuts at the cap. That leaves a, b and
    // x0 to x197, 200 entries, so x198 and x199 are lost.
    const auto read = parse_favorites(serialize_favorites(items));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), FAVORITES_MAX_ENTRIES);
    EXPECT_EQ((*read)[0].id, "a");
    EXPECT_EQ((*read)[1].id, "b");
    EXPECT_EQ((*read)[2].id, "x0");
    EXPECT_EQ(read->back().id, "x197");
}

// Each field past its bound, as stored: so that 200 entries always fit the
// read cap, whatever the catalog sent.
struct BoundCase {
    const char* name;
    std::function<void(MediaItem&)> change;
    // Refused cases pass an empty function here, and the test returns before calling it.
    std::function<void(MediaItem&)> expected;  // applied to item("a"); unused when refused
    bool refused;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class FavoriteBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(FavoriteBounds, FieldsAreCutDroppedOrTheTitleRefused) {
    const BoundCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "favorites.json";
    MediaItem m = item("a");
    c.change(m);
    const FavoriteChange change = set_favorite(path, m, true);
    if (c.refused) {
        EXPECT_EQ(change.outcome, FavoriteOutcome::Unstorable);
        // When a title is refused, no file is created at all.
        EXPECT_FALSE(path_exists(path));
        return;
    }
    ASSERT_EQ(change.outcome, FavoriteOutcome::Added);
    MediaItem want = item("a");
    c.expected(want);
    const auto stored = load_favorites(path);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], want);
}

// The prefix puts this URL over FAVORITE_URL_MAX_BYTES by the prefix's own length.
const std::string LONG_URL = "https://img.example/" + std::string(FAVORITE_URL_MAX_BYTES, 'u');

// Titles are cut by characters: "ẨẨ" plus 198 'x' plus "ẨẨ" is 202 characters and keeps the first
// 200, even though Ẩ takes three bytes. The byte 0xFF becomes U+FFFD (EF BF BD). Labels are cut to
// 100. Over-long URLs and years are dropped; item("a") has no backdrop, so resetting thumbnail
// covers both. A blank id, a slug one byte over the key bound, or an id with a control character
// refuses the title.
INSTANTIATE_TEST_SUITE_P(
    Cases, FavoriteBounds,
    ::testing::Values(
        BoundCase{"LongTitleCutToTwoHundredCharacters", [](MediaItem& m) { m.title = std::string(300, 'T') + "Ẩ"; },
                  [](MediaItem& m) { m.title = std::string(200, 'T'); }, false},
        BoundCase{"MultibyteTitleCutAtACharacter", [](MediaItem& m) { m.title = "ẨẨ" + std::string(198, 'x') + "ẨẨ"; },
                  [](MediaItem& m) { m.title = "ẨẨ" + std::string(198, 'x'); }, false},
        BoundCase{"MalformedUtf8Replaced", [](MediaItem& m) { m.title = "a\xff" "b"; },
                  [](MediaItem& m) { m.title = "a\xEF\xBF\xBD" "b"; }, false},
        BoundCase{"LongLabelsCut", [](MediaItem& m) { m.quality = m.time = m.lang = std::string(150, 'q'); },
                  [](MediaItem& m) { m.quality = m.time = m.lang = std::string(100, 'q'); }, false},
        BoundCase{"LongPosterUrlDropped", [](MediaItem& m) { m.thumbnail = m.backdrop = LONG_URL; },
                  [](MediaItem& m) { m.thumbnail.reset(); }, false},
        BoundCase{"PosterUrlWithALineFeedDropped", [](MediaItem& m) { m.thumbnail = "https://a/\nb"; },
                  [](MediaItem& m) { m.thumbnail.reset(); }, false},
        BoundCase{"LongYearDropped", [](MediaItem& m) { m.year = RawJson{"\"" + std::string(80, '9') + "\""}; },
                  [](MediaItem& m) { m.year.reset(); }, false},
        BoundCase{"BlankIdRefused", [](MediaItem& m) { m.id = "  "; }, {}, true},
        BoundCase{"LongSlugRefused", [](MediaItem& m) { m.slug = std::string(FAVORITE_KEY_MAX_BYTES + 1, 's'); }, {},
                  true},
        BoundCase{"IdWithControlCharacterRefused", [](MediaItem& m) { m.id = "a\tb"; }, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that are not a favourites list: read as empty, and kept aside (the
// file or link itself) before the next change writes a new list.
class DamagedFavorites : public ::testing::TestWithParam<test::StorePlant> {};

TEST_P(DamagedFavorites, ReadAsEmptyAndKeptAsideBeforeTheNextWrite) {
    TempDir dir;
    const std::string path = dir / "favorites.json";
    // The plant puts damaged content at the path, either as the file itself or as a link.
    GetParam().plant(path);
    EXPECT_TRUE(load_favorites(path).empty());
    testing::internal::CaptureStderr();
    const FavoriteChange change = set_favorite(path, item("n"), true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(change.outcome, FavoriteOutcome::Added);
    EXPECT_EQ(ids_of(load_favorites(path)), (std::vector<std::string>{"n"}));
    // symlink_status does not follow links, so a planted link must have been replaced by a regular
    // file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_TRUE(path_exists(dir / "favorites.json.bad"));
    EXPECT_NE(log.find("[Library] Unreadable favorites kept as " + dir / "favorites.json.bad"), std::string::npos)
        << log;
    // A planted link's target is neither read nor written.
    if (path_exists(test::planted_target(path))) {
        // The target holds a valid list with t. The empty read and the list of only n show it was
        // never followed, and its content shows it was not written.
        EXPECT_EQ(read_file(test::planted_target(path)), serialize_favorites({item("t")}));
    }
}

// The damaged contents are an unterminated array, an object instead of an array, a missing slug, a
// numeric title and an invalid UTF-8 byte. Each must read as empty.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedFavorites,
                         ::testing::ValuesIn(test::store_plants(
                             {{"NotJson", "[{\"id\": \"a\""},
                              {"WrongShape", "{\"id\": \"a\"}"},
                              {"MissingSlug", R"([{"id":"a","title":"t"}])"},
                              {"TitleNotAString", R"([{"id":"a","title":7,"slug":"s"}])"},
                              {"NotUtf8", "[{\"id\":\"a\",\"title\":\"\xff\",\"slug\":\"s\"}]"}},
                             FAVORITES_MAX_BYTES, serialize_favorites({item("t")}))),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Favorites, AnEarlierSetAsideFileIsNeverOverwritten) {
    TempDir dir;
    const std::string path = dir / "favorites.json";
    write_file(dir / "favorites.json.bad", "older");
    write_file(path, "garbage");
    set_favorite(path, item("a"), true);
    // Because favorites.json.bad is already taken, the garbage goes to favorites.json.bad.1 and
    // the older file is kept.
    EXPECT_EQ(read_file(dir / "favorites.json.bad"), "older");
    EXPECT_EQ(read_file(dir / "favorites.json.bad.1"), "garbage");
}

// A file that could not be read at all (here: no descriptor left, standing
// for EIO) may hold a good list: nothing is written and the answer says
// nothing changed.
TEST(Favorites, ReadErrorChangesNothing) {
    TempDir dir;
    const std::string path = dir / "favorites.json";
    set_favorite(path, item("a"), true);
    const std::string before = read_file(path);
    FavoriteChange change;
    testing::internal::CaptureStderr();
    {
        // While this object lives no descriptor can be opened, so reading the file fails with
        // EMFILE, whose strerror text appears in the log.
        test::DescriptorsExhausted no_fds;
        change = set_favorite(path, item("b"), true);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // A failed read must not be taken for an empty list: nothing is written, and the outcome is
    // Unchanged.
    EXPECT_EQ(change.outcome, FavoriteOutcome::Unchanged);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(log, "[Library] Favorites could not be read (Too many open files); nothing changed\n");
}

TEST(Favorites, AFailedWriteChangesNothing) {
    TempDir dir;
    const std::string path = dir / "favorites.json";
    set_favorite(path, item("a"), true);
    const std::string before = read_file(path);
    // The directory blocks the temporary file, so the write fails before the list file is touched.
    std::filesystem::create_directory(dir / "favorites.tmp");  // the temporary file's place is taken
    const FavoriteChange change = set_favorite(path, item("b"), true);
    EXPECT_EQ(change.outcome, FavoriteOutcome::Unchanged);
    // The answer carries the list still stored, only a, not the list the change tried to write.
    EXPECT_EQ(ids_of(change.items), (std::vector<std::string>{"a"}));
    EXPECT_EQ(read_file(path), before);
}

}  // namespace
}  // namespace qz
