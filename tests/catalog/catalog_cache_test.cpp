/*
 * Tests the catalog cache's exact JSON text, its save through a temporary file beside the target,
 * its load fallbacks and store_shelf. A save is expected to leave either the new file or the old
 * one intact, without a leftover temporary in the cases checked; a load of a malformed, oversized
 * or unusual file returns an empty map.
 */
#include "catalog/catalog_cache.h"
#include "support/files.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>


namespace qz {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using test::stderr_of;
using test::TempDir;

// Builds an item with only id, title and slug set; a year, when given, is raw JSON text that the
// tests expect written and read back unchanged.
MediaItem item(const std::string& id, std::optional<std::string> year = std::nullopt) {
    MediaItem m;
    m.id = id;
    m.title = "T" + id;
    m.slug = "s" + id;
    if (year) m.year = RawJson{*year};
    return m;
}

TEST(CatalogCacheWrite, ExactCompactBytes) {
    MediaItem full{"42",
                   "Say \"hi\" \\ Tạm biệt\n\x01",
                   "say-hi",
                   "https://i/p.jpg?a=1&b=2",
                   std::nullopt,
                   RawJson{"\"2023 \""},
                   "HD",
                   std::nullopt,
                   "Vietsub",
                   "Hài/Phiêu lưu"};
    CatalogMap cache{{"trending", {item("1", "2024.0")}}, {"phim-bo", {full, item("2")}}};
    // Shelves appear in key order, phim-bo before trending; quotes, backslashes, the newline and
    // the 0x01 control character are escaped while non-ASCII text stays raw; absent fields become
    // null; raw years come out verbatim, the quoted one with its space and 2024.0 as a number.
    EXPECT_EQ(serialize_catalog_cache(cache),
              "{\"phim-bo\":[{\"id\":\"42\",\"title\":\"Say \\\"hi\\\" \\\\ Tạm biệt\\n\\u0001\",\"slug\":\"say-hi\","
              "\"thumbnail\":\"https://i/p.jpg?a=1&b=2\",\"backdrop\":null,\"year\":\"2023 \",\"quality\":\"HD\","
              "\"time\":null,\"lang\":\"Vietsub\",\"category\":\"Hài/Phiêu lưu\"},"
              "{\"id\":\"2\",\"title\":\"T2\",\"slug\":\"s2\",\"thumbnail\":null,\"backdrop\":null,\"year\":null,"
              "\"quality\":null,\"time\":null,\"lang\":null,\"category\":null}],"
              "\"trending\":[{\"id\":\"1\",\"title\":\"T1\",\"slug\":\"s1\",\"thumbnail\":null,\"backdrop\":null,"
              "\"year\":2024.0,\"quality\":null,\"time\":null,\"lang\":null,\"category\":null}]}");
    EXPECT_EQ(serialize_catalog_cache({}), "{}");
}

TEST(CatalogCacheWrite, RoundTripKeepsYearsAsReceived) {
    TempDir dir;
    std::string path = (dir / "catalog_cache.json");
    // Years cover plain and decimal numbers, a quoted string with spaces, an object, a negative
    // and none, beside an empty shelf; all must survive a save and load unchanged.
    CatalogMap cache{{"phim-le",
                      {item("a", "2023"), item("b", "2023.0"), item("c", "\"  2021\""), item("d", "{\"y\":[1]}"),
                       item("e", "-5"), item("f")}},
                     {"hoat-hinh", {}}};
    ASSERT_TRUE(save_catalog_cache(path, cache));
    EXPECT_TRUE(load_catalog_cache(path) == cache);
    EXPECT_FALSE(fs::exists(dir / "catalog_cache.tmp"));
}

TEST(CatalogCacheWrite, TempPathReplacesTheExtension) {
    EXPECT_EQ(catalog_cache_temp_path("/mnt/SDCARD/Apps/qz-nuvalto/catalog_cache.json"),
              "/mnt/SDCARD/Apps/qz-nuvalto/catalog_cache.tmp");
    EXPECT_EQ(catalog_cache_temp_path("./catalog_cache.json"), "./catalog_cache.tmp");
}

TEST(CatalogCacheWrite, StaleTempFileIsReplaced) {
    TempDir dir;
    std::string path = (dir / "catalog_cache.json");
    // A 100000-byte leftover temporary must not leak into the saved file, which must equal the
    // fresh serialization byte for byte.
    write_file(dir / "catalog_cache.tmp", std::string(100000, 'x'));
    CatalogMap cache{{"trending", {item("1")}}};
    ASSERT_TRUE(save_catalog_cache(path, cache));
    EXPECT_EQ(read_file(path), serialize_catalog_cache(cache));
    EXPECT_FALSE(fs::exists(dir / "catalog_cache.tmp"));
}

// A write that cannot complete must leave the previous cache as it was.
struct FailCase {
    const char* name;
    // Prepares the folder before the save so that the save must fail.
    void (*arrange)(const TempDir&);
};

// Lets gtest print each case by its name.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class CatalogCacheWriteFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(CatalogCacheWriteFailure, OldFileUntouched) {
    TempDir dir;
    std::string path = (dir / "catalog_cache.json");
    const std::string old_text = "{\"phim-le\":[]}";
    write_file(path, old_text);
    GetParam().arrange(dir);
    CatalogMap cache{{"phim-le", {item("new")}}};
    // The save must report failure without printing anything to standard error.
    std::string err = stderr_of([&] { EXPECT_FALSE(save_catalog_cache(path, cache)); });
    EXPECT_EQ(read_file(path), old_text);
    EXPECT_EQ(err, "");
}

// Both cases make the temporary file impossible to open: one puts a folder in its place, the other
// a link whose target lies in a folder that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Failures, CatalogCacheWriteFailure,
    ::testing::Values(
        // The temporary file cannot be created.
        FailCase{"TempIsADirectory", [](const TempDir& d) { fs::create_directory(d / "catalog_cache.tmp"); }},
        // A dangling link in a folder that does not exist.
        FailCase{"TempLinksNowhere",
                 [](const TempDir& d) { fs::create_symlink(d / "no/such/dir", d / "catalog_cache.tmp"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CatalogCacheWriteFault, WriteCutShortLikeAFullDisk) {
    // A file size limit makes the write stop part-way, as a full card would.
    TempDir dir;
    std::string path = (dir / "catalog_cache.json");
    const std::string old_text = "{\"phim-le\":[]}";
    write_file(path, old_text);
    CatalogMap cache;
    for (int i = 0; i < 2000; ++i) cache["phim-le"].push_back(item(std::to_string(i)));
    // SIGXFSZ is ignored so that passing the 4096-byte limit makes the write fail with an error
    // instead of ending the test process; 2000 items serialize to far more than the limit.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Limit and handler are restored right after the save, before the checks, so nothing else in
    // the run writes under them.
    bool saved = save_catalog_cache(path, cache);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(read_file(path), old_text);
    EXPECT_FALSE(fs::exists(dir / "catalog_cache.tmp"));
}

TEST(CatalogCacheWriteFault, TargetThatCannotBeReplaced) {
    TempDir dir;
    std::string path = (dir / "catalog_cache.json");
    // The target is a non-empty folder, so the temporary cannot be renamed over it; the folder
    // must survive and the temporary be removed.
    fs::create_directories(path + "/occupied");
    EXPECT_FALSE(save_catalog_cache(path, {{"phim-le", {item("1")}}}));
    EXPECT_TRUE(fs::is_directory(path + "/occupied"));
    EXPECT_FALSE(fs::exists(dir / "catalog_cache.tmp"));
}

TEST(CatalogCacheWriteFault, MissingDirectory) {
    TempDir dir;
    // The parent folder does not exist, so not even the temporary can be created.
    EXPECT_FALSE(save_catalog_cache(dir / "gone/catalog_cache.json", {}));
}

struct LoadCase {
    const char* name;
    std::string content;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class CatalogCacheLoadFallback : public ::testing::TestWithParam<LoadCase> {};

TEST_P(CatalogCacheLoadFallback, EmptyMapAndNothingLogged) {
    TempDir dir;
    std::string path = (dir / "catalog_cache.json");
    write_file(path, GetParam().content);
    // Pre-filled so that an empty result shows the load replaced it.
    CatalogMap loaded{{"x", {}}};
    std::string err = stderr_of([&] { loaded = load_catalog_cache(path); });
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(err, "");
}

// Each text must be refused whole: the one item lacking a slug throws away the valid phim-bo shelf
// beside it, and a repeated key or any text after the object counts as corrupt.
INSTANTIATE_TEST_SUITE_P(
    Corrupt, CatalogCacheLoadFallback,
    ::testing::Values(LoadCase{"Empty", ""}, LoadCase{"Truncated", "{\"phim-le\":[{\"id\":\"1\",\"tit"},
                      LoadCase{"NotUtf8", "{\"phim-le\":[{\"id\":\"\xc3\x28\",\"title\":\"t\",\"slug\":\"s\"}]}"},
                      LoadCase{"TopLevelArray", "[]"}, LoadCase{"ShelfNotArray", "{\"phim-le\":{}}"},
                      LoadCase{"ItemWithoutSlug", "{\"phim-le\":[{\"id\":\"1\",\"title\":\"t\"}],\"phim-bo\":[]}"},
                      LoadCase{"RepeatedShelf", "{\"phim-le\":[],\"phim-le\":[]}"},
                      LoadCase{"TrailingText", "{\"phim-le\":[]}\n{}"}, LoadCase{"Binary", std::string("\0\1\2", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CatalogCacheLoad, MissingFileOrDirectoryGivesEmptyMap) {
    TempDir dir;
    EXPECT_TRUE(load_catalog_cache(dir / "catalog_cache.json").empty());
    // A folder passed as the path is treated like a missing file.
    EXPECT_TRUE(load_catalog_cache(dir.path()).empty());
}

// A year of arrays nested 200,000 deep (400 KB) once crashed every start-up
// when it was written back out; such a cache is refused whole.
TEST(CatalogCacheLoad, DeeplyNestedValueGivesEmptyMap) {
    TempDir dir;
    const std::string path = dir / "catalog_cache.json";
    // The brackets balance, so the year is valid JSON; the load must still refuse it.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    write_file(path, "{\"phim-le\":[{\"id\":\"1\",\"title\":\"T\",\"slug\":\"s\",\"year\":" + deep + "}]}");
    EXPECT_TRUE(load_catalog_cache(path).empty());
}

TEST(CatalogCacheLoad, FifoOrOversizedFileGivesEmptyMapAtOnce) {
    TempDir dir;
    // A FIFO with no writer would hold a blocking reader for ever.
    const std::string fifo = dir / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(load_catalog_cache(fifo).empty());

    // Valid JSON, but past the 16 MiB a cache may take.
    const std::string shelf = "{\"phim-le\":[]}";
    const std::string path = dir / "catalog_cache.json";
    // One byte over 16 MiB is refused and exactly 16 MiB is accepted, so the limit is inclusive.
    write_file(path, shelf + std::string(16 * 1024 * 1024 + 1 - shelf.size(), ' '));
    EXPECT_TRUE(load_catalog_cache(path).empty());
    write_file(path, shelf + std::string(16 * 1024 * 1024 - shelf.size(), ' '));
    EXPECT_EQ(load_catalog_cache(path).count("phim-le"), 1u);
}

TEST(CatalogCacheLoad, LackingAKeyKeepsTheOthers) {
    TempDir dir;
    std::string path = (dir / "catalog_cache.json");
    write_file(path,
               "{\"phim-le\":[{\"id\":\"1\",\"title\":\"T1\",\"slug\":\"s1\",\"year\":2020}],\"trending\":[],"
               "\"phim-bo\":[{\"id\":\"2\",\"title\":\"T2\",\"slug\":\"s2\",\"extra\":true}]}");
    // Missing optional fields and an unknown "extra" key are allowed: item 2 loads with no year
    // and the unknown key dropped, and the empty trending shelf stays.
    CatalogMap expected{{"phim-le", {item("1", "2020")}}, {"phim-bo", {item("2")}}, {"trending", {}}};
    EXPECT_TRUE(load_catalog_cache(path) == expected);
}

TEST(StoreShelf, SortsReplacesTheKeyAndRewritesTheWholeMap) {
    TempDir dir;
    std::string path = (dir / "catalog_cache.json");
    CatalogMap cache{{"phim-le", {item("old")}}, {"phim-bo", {item("kept", "1999")}}};
    const auto& shelf =
        store_shelf(cache, "phim-le", {item("a", "2020"), item("b", "\"2024\""), item("c"), item("d", "2024")}, path);
    std::vector<std::string> ids;
    for (const auto& m : shelf) ids.push_back(m.id);
    // Years sort from latest to earliest, a quoted "2024" ranking with the number 2024; b stays
    // ahead of d as given, and c, with no year, comes last.
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "a", "c"}));
    // The file must hold the whole map, so the untouched phim-bo shelf is written again beside the
    // replaced one.
    EXPECT_TRUE(load_catalog_cache(path) == cache);
    EXPECT_EQ(cache.at("phim-bo").front().id, "kept");
    EXPECT_EQ(cache.at("phim-le").size(), 4u);
}

TEST(StoreShelf, CorruptFileIsReplacedByAValidOne) {
    TempDir dir;
    std::string path = (dir / "catalog_cache.json");
    write_file(path, "{\"phim-le\":[{");
    CatalogMap cache = load_catalog_cache(path);
    ASSERT_TRUE(cache.empty());
    store_shelf(cache, "trending", {}, path);
    // Only the new shelf is written; nothing of the corrupt text remains.
    EXPECT_EQ(read_file(path), "{\"trending\":[]}");
}

}  // namespace
}  // namespace qz
