/*
 * Table-driven tests for the record reader, which turns JSON text into MediaItem lists,
 * MediaDetail, ExtractResp or CatalogMap values, or into an error text. Each ReadCase names a
 * body, the reader to use, and either the expected value or a prefix of the expected error. The
 * read helper flattens each reader's own variant into one, so a single test body compares all
 * kinds. The builders produce a value and its JSON from the same id so the two match, and a last
 * test checks that every fixture file the loopback server serves still reads.
 */
#include "catalog/record_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <variant>

namespace qz {
namespace {

// Required fields are derived from the id exactly as item_json does: id "1" gives title "T1" and
// slug "s1". more can then set further fields.
MediaItem item(std::string id, std::function<void(MediaItem&)> more = {}) {
    MediaItem m;
    m.id = id;
    m.title = "T" + id;
    m.slug = "s" + id;
    if (more) more(m);
    return m;
}

// extra is raw JSON spliced in before the closing brace, so it must start with a comma.
std::string item_json(const std::string& id, const std::string& extra = "") {
    return "{\"id\":\"" + id + "\",\"title\":\"T" + id + "\",\"slug\":\"s" + id + "\"" + extra + "}";
}

// The fixed id, title and slug match detail_json.
MediaDetail detail(std::function<void(MediaDetail&)> more = {}) {
    MediaDetail d;
    d.id = "d1";
    d.title = "Tên phim";
    d.slug = "ten-phim";
    if (more) more(d);
    return d;
}

std::string detail_json(const std::string& extra) {
    return "{\"id\":\"d1\",\"title\":\"Tên phim\",\"slug\":\"ten-phim\"" + extra + "}";
}

// number is spliced in raw, so callers pass "\"3\"" for a string or "2.0" for a fraction.
std::string episode_json(const std::string& number) {
    return detail_json(",\"episodes\":[{\"title\":\"Tập 1\",\"url\":\"https://v/1.m3u8\",\"number\":" + number + "}]");
}

// Item 37 lacks its slug. It sits mid-array to show that one bad item fails the whole read rather
// than being dropped.
std::string fifty_items_one_without_slug() {
    std::string body = "[";
    for (int i = 0; i < 50; ++i) {
        if (i) body += ",";
        body += i == 37 ? "{\"id\":\"37\",\"title\":\"T\"}" : item_json(std::to_string(i));
    }
    return body + "]";
}

// depth 3 gives "[[[]]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Deep nesting under an unknown key. The reader skips the key but still counts its depth.
std::string deeply_nested_unknown(int depth) { return "[" + item_json("1", ",\"junk\":" + nested_arrays(depth)) + "]"; }

// An item whose year holds arrays nested depth deep; the item sits two
// containers down, so the year's innermost array is at depth + 2.
std::string deeply_nested_year(int depth) { return "[" + item_json("1", ",\"year\":" + nested_arrays(depth)) + "]"; }

using Items = std::vector<MediaItem>;
// What a case expects: a value, or an error text starting with the string.
struct ErrorPrefix {
    std::string text;
};
using Expected = std::variant<Items, MediaDetail, ExtractResp, ErrorPrefix>;

// Selects which reader parses the body.
enum class Kind { Items, Detail, Extract };

struct ReadCase {
    const char* name;
    Kind kind;
    std::string body;
    Expected expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Each reader returns its own value-or-text variant. This maps all three into one variant so
// ValueOrError can handle every kind.
std::variant<Items, MediaDetail, ExtractResp, std::string> read(Kind kind, const std::string& body) {
    switch (kind) {
        case Kind::Items: {
            auto r = read_media_items(body);
            if (auto* e = std::get_if<std::string>(&r)) return *e;
            return std::get<Items>(r);
        }
        case Kind::Detail: {
            auto r = read_media_detail(body);
            if (auto* e = std::get_if<std::string>(&r)) return *e;
            return std::get<MediaDetail>(r);
        }
        case Kind::Extract: {
            auto r = read_extract_resp(body);
            if (auto* e = std::get_if<std::string>(&r)) return *e;
            return std::get<ExtractResp>(r);
        }
    }
    // Every Kind returns inside the switch; this return covers a value outside the enum.
    return std::string("unreachable");
}

class RecordReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RecordReading, ValueOrError) {
    const auto& c = GetParam();
    auto got = read(c.kind, c.body);
    // Error texts end in position details, so only a prefix is compared.
    if (auto* prefix = std::get_if<ErrorPrefix>(&c.expected)) {
        ASSERT_TRUE(std::holds_alternative<std::string>(got)) << "accepted a bad body";
        EXPECT_TRUE(std::get<std::string>(got).starts_with(prefix->text))
            << "error: " << std::get<std::string>(got) << "\nwanted prefix: " << prefix->text;
        return;
    }
    // A rejected body fails here and returns, so the std::get calls below never see the error
    // alternative.
    if (auto* e = std::get_if<std::string>(&got)) FAIL() << "rejected: " << *e;
    if (auto* items = std::get_if<Items>(&c.expected)) {
        EXPECT_TRUE(std::get<Items>(got) == *items);
    } else if (auto* d = std::get_if<MediaDetail>(&c.expected)) {
        EXPECT_TRUE(std::get<MediaDetail>(got) == *d);
    } else {
        // Neither ErrorPrefix nor the two alternatives above matched, so the expected value must
        // be an ExtractResp.
        EXPECT_TRUE(std::get<ExtractResp>(got) == std::get<ExtractResp>(c.expected));
    }
}

// Sets every optional MediaItem field, so AllFields checks each one is read.
const std::string FULL_ITEM =
    "{\"id\":\"7\",\"title\":\"Mắt Biếc\",\"slug\":\"mat-biec\",\"thumbnail\":\"https://i/p.jpg\","
    "\"backdrop\":\"https://i/b.jpg\",\"year\":2019,\"quality\":\"FHD\",\"time\":\"117 phút\","
    "\"lang\":\"Vietsub\",\"category\":\"Tình cảm\"}";

// Case names become test names. NestingAtTheLimit puts year arrays 62 deep inside the item object
// and the outer array, 64 levels in all, which is accepted; 63 makes 65 and fails. Duplicate known
// fields are rejected, while repeated unknown keys are skipped. 4294967295 is the largest accepted
// episode number. Error positions count lines from each newline.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RecordReading,
    ::testing::Values(
        ReadCase{"MinimalItem", Kind::Items, "[" + item_json("1") + "]", Items{item("1")}},
        ReadCase{"AllFields", Kind::Items, "[" + FULL_ITEM + "]", Items{[] {
                     // Positional order: id, title, slug, thumbnail, backdrop, year, quality,
                     // time, lang, category. The year is the raw text 2019.
                     MediaItem m{"7", "Mắt Biếc", "mat-biec", "https://i/p.jpg", "https://i/b.jpg", RawJson{"2019"},
                                 "FHD", "117 phút", "Vietsub", "Tình cảm"};
                     return m;
                 }()}},
        ReadCase{"EmptyArray", Kind::Items, "[]", Items{}},
        ReadCase{"WhitespaceAround", Kind::Items, " \n\t[ " + item_json("1") + " ]\r\n ", Items{item("1")}},
        ReadCase{"YearStringKeptAsReceived", Kind::Items, "[" + item_json("1", ",\"year\":\"2023 \"") + "]",
                 Items{item("1", [](MediaItem& m) { m.year = RawJson{"\"2023 \""}; })}},
        ReadCase{"YearFractionIsAnyValue", Kind::Items, "[" + item_json("1", ",\"year\":2023.0") + "]",
                 Items{item("1", [](MediaItem& m) { m.year = RawJson{"2023.0"}; })}},
        ReadCase{"YearObjectIsAnyValue", Kind::Items, "[" + item_json("1", ",\"year\":{\"y\":[1,true]}") + "]",
                 Items{item("1", [](MediaItem& m) { m.year = RawJson{"{\"y\":[1,true]}"}; })}},
        ReadCase{"NullOptionalsAreNotSet", Kind::Items,
                 "[" + item_json("1", ",\"year\":null,\"thumbnail\":null,\"category\":null") + "]", Items{item("1")}},
        ReadCase{"UnknownKeysSkipped", Kind::Items,
                 "[" + item_json("1", ",\"extra\":{\"a\":[1,{\"b\":null}],\"a\":2},\"extra\":5,\"n\":-1.5e9") + "]",
                 Items{item("1")}},
        // Nesting is capped at 64 levels, so nothing deeper is ever held or
        // written back out (writing it recursed until the stack ran out).
        ReadCase{"NestingAtTheLimit", Kind::Items, deeply_nested_year(62),
                 Items{item("1", [](MediaItem& m) { m.year = RawJson{nested_arrays(62)}; })}},
        ReadCase{"NestingOverTheLimit", Kind::Items, deeply_nested_year(63),
                 ErrorPrefix{"recursion limit exceeded at line 1 column "}},
        ReadCase{"DeepYearValue", Kind::Items, deeply_nested_year(200000), ErrorPrefix{"recursion limit exceeded"}},
        ReadCase{"DeepUnknownValue", Kind::Items, deeply_nested_unknown(20000),
                 ErrorPrefix{"recursion limit exceeded"}},
        ReadCase{"DeepDetail", Kind::Detail, detail_json(",\"year\":" + nested_arrays(100000)),
                 ErrorPrefix{"recursion limit exceeded"}},
        ReadCase{"NumberForString", Kind::Items, "[{\"id\":5,\"title\":\"A\",\"slug\":\"a\"}]",
                 ErrorPrefix{"invalid type: integer `5`, expected a string at line 1 column 8"}},
        ReadCase{"NumberForOptionalString", Kind::Items, "[" + item_json("1", ",\"quality\":7") + "]",
                 ErrorPrefix{"invalid type: integer `7`, expected a string"}},
        ReadCase{"NullForRequired", Kind::Items, "[\n {\"id\":\"1\",\n  \"title\":null, \"slug\":\"s\"}]",
                 ErrorPrefix{"invalid type: null, expected a string at line 3 column 14"}},
        ReadCase{"MissingField", Kind::Items, "[{\"id\":\"1\",\"title\":\"A\"}]",
                 ErrorPrefix{"missing field `slug` at line 1 column 23"}},
        ReadCase{"DuplicateField", Kind::Items, "[{\"id\":\"1\",\"id\":\"2\",\"title\":\"A\",\"slug\":\"s\"}]",
                 ErrorPrefix{"duplicate field `id` at line 1 column 15"}},
        ReadCase{"DuplicateOptionalField", Kind::Items, "[" + item_json("1", ",\"year\":1,\"year\":2") + "]",
                 ErrorPrefix{"duplicate field `year`"}},
        ReadCase{"OneBadOfFifty", Kind::Items, fifty_items_one_without_slug(), ErrorPrefix{"missing field `slug`"}},
        ReadCase{"ElementNotObject", Kind::Items, "[" + item_json("1") + ",1]",
                 ErrorPrefix{"invalid type: integer `1`, expected struct MediaItem"}},
        ReadCase{"EnvelopeObject", Kind::Items, "{\"items\":[" + item_json("1") + "]}",
                 ErrorPrefix{"invalid type: map, expected a sequence"}},
        ReadCase{"TrailingGarbage", Kind::Items, "[] x", ErrorPrefix{"parse error at line 1, column 4"}},
        ReadCase{"SecondValue", Kind::Items, "[] []", ErrorPrefix{"parse error at line 1, column 4"}},
        ReadCase{"EmptyBody", Kind::Items, "", ErrorPrefix{"parse error at line 1, column 1"}},
        ReadCase{"HtmlErrorPage", Kind::Items, "<html><body>404 Not Found</body></html>",
                 ErrorPrefix{"parse error at line 1, column 1"}},
        ReadCase{"InvalidUtf8", Kind::Items, "[{\"id\":\"\xff\",\"title\":\"A\",\"slug\":\"a\"}]",
                 ErrorPrefix{"parse error at line 1, column"}},
        ReadCase{"ByteOrderMark", Kind::Items, "\xEF\xBB\xBF[]", ErrorPrefix{"syntax error"}},
        ReadCase{"Truncated", Kind::Items, "[" + item_json("1"), ErrorPrefix{"parse error"}},
        ReadCase{"DetailWithoutEpisodes", Kind::Detail, detail_json(""), detail()},
        ReadCase{"DetailNullEpisodes", Kind::Detail, detail_json(",\"episodes\":null,\"description\":null"), detail()},
        ReadCase{"DetailEmptyEpisodes", Kind::Detail, detail_json(",\"episodes\":[]"),
                 detail([](MediaDetail& d) { d.episodes = std::vector<EpisodeItem>{}; })},
        ReadCase{"DetailFull", Kind::Detail,
                 detail_json(",\"description\":\"Mô tả\",\"year\":\"2024\",\"time\":\"45 phút/tập\","
                             "\"episodes\":[{\"title\":\"Tập 1\",\"url\":\"https://v/1\",\"serverName\":\"VIP\","
                             "\"number\":1},{\"title\":\"Tập 2\",\"url\":\"https://v/2\",\"number\":4294967295},"
                             "{\"title\":\"Tập đặc biệt\",\"url\":\"https://v/x\",\"number\":null,\"n\":\"x\"}]"),
                 detail([](MediaDetail& d) {
                     d.description = "Mô tả";
                     // The string year keeps its quotes as raw JSON.
                     d.year = RawJson{"\"2024\""};
                     d.time = "45 phút/tập";
                     // A null number leaves the number unset, and an unknown key "n" is ignored.
                     d.episodes = std::vector<EpisodeItem>{{"Tập 1", "https://v/1", "VIP", 1u},
                                                           {"Tập 2", "https://v/2", std::nullopt, 4294967295u},
                                                           {"Tập đặc biệt", "https://v/x", std::nullopt, std::nullopt}};
                 })},
        ReadCase{"EpisodeNumberAsString", Kind::Detail, episode_json("\"3\""),
                 ErrorPrefix{"invalid type: string \"3\", expected u32"}},
        ReadCase{"EpisodeNumberFraction", Kind::Detail, episode_json("2.0"),
                 ErrorPrefix{"invalid type: floating point `2.0`, expected u32"}},
        ReadCase{"EpisodeNumberNegative", Kind::Detail, episode_json("-1"),
                 ErrorPrefix{"invalid value: integer `-1`, expected u32"}},
        ReadCase{"EpisodeNumberTooBig", Kind::Detail, episode_json("4294967296"),
                 ErrorPrefix{"invalid value: integer `4294967296`, expected u32"}},
        ReadCase{"EpisodeWithoutUrl", Kind::Detail, detail_json(",\"episodes\":[{\"title\":\"Tập 1\"}]"),
                 ErrorPrefix{"missing field `url`"}},
        ReadCase{
            "DuplicateServerName", Kind::Detail,
            detail_json(",\"episodes\":[{\"title\":\"a\",\"url\":\"u\",\"serverName\":\"x\",\"serverName\":\"y\"}]"),
            ErrorPrefix{"duplicate field `serverName`"}},
        ReadCase{"EpisodesNotArray", Kind::Detail, detail_json(",\"episodes\":{}"),
                 ErrorPrefix{"invalid type: map, expected a sequence"}},
        ReadCase{"DetailAsArray", Kind::Detail, "[" + detail_json("") + "]",
                 ErrorPrefix{"invalid type: sequence, expected struct MediaDetail"}},
        ReadCase{"Extract", Kind::Extract, "{\"url\":\"https://cdn/x.m3u8\",\"ok\":true}",
                 ExtractResp{"https://cdn/x.m3u8"}},
        ReadCase{"ExtractNullUrl", Kind::Extract, "{\"url\":null}",
                 ErrorPrefix{"invalid type: null, expected a string"}},
        ReadCase{"ExtractEmptyObject", Kind::Extract, "{}", ErrorPrefix{"missing field `url` at line 1 column 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads an object mapping each shelf key to its item array; an empty array stays an empty shelf.
TEST(CatalogMapReading, ShelvesOfItems) {
    auto r = read_catalog_map("{\"phim-le\":[" + item_json("1") + "],\"trending\":[]}");
    ASSERT_TRUE(std::holds_alternative<CatalogMap>(r)) << std::get<std::string>(r);
    CatalogMap expected{{"phim-le", {item("1")}}, {"trending", {}}};
    EXPECT_TRUE(std::get<CatalogMap>(r) == expected);
}

// Rejected in turn: a top-level array, a shelf that is not an array, an item missing fields, a
// repeated shelf key, a second top-level value and null.
TEST(CatalogMapReading, RejectsWrongShapes) {
    for (std::string body : {"[]", "{\"phim-le\":{}}", "{\"phim-le\":[{\"id\":\"1\"}]}",
                             "{\"phim-le\":[],\"phim-le\":[]}", "{\"a\":[]} {}", "null"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(read_catalog_map(body))) << body;
    }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Binary mode keeps the bytes unchanged, so the reader sees exactly what the server would send.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The demo and test data the loopback server serves must stay readable
// (except the fixtures that are wrong on purpose).
TEST(FixtureData, ShelvesAndDetailsRead) {
    // This fixture gives an episode number as a string; DetailErrorsBecomeDetailTexts depends on
    // it failing.
    const std::set<std::string> wrong_on_purpose = {"so-tap-chu.json"};
    for (const char* folder : {"/tools/fixtures/demo", "/tools/fixtures/catalog"}) {
        std::filesystem::path dir = std::string(QZ_SOURCE_DIR) + folder;
        int shelves = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            // Only files whose names start with "home" are shelves, and each folder must have
            // exactly four.
            if (!entry.path().filename().string().starts_with("home")) continue;
            ++shelves;
            auto r = read_media_items(read_text(entry.path()));
            EXPECT_TRUE(std::holds_alternative<std::vector<MediaItem>>(r)) << entry.path() << ": " << std::get<1>(r);
        }
        EXPECT_EQ(shelves, 4) << dir;
        // Every file under videos is a detail. It must read unless listed as wrong on purpose, and
        // a listed file that reads also fails the test.
        for (const auto& entry : std::filesystem::directory_iterator(dir / "videos")) {
            auto r = read_media_detail(read_text(entry.path()));
            bool ok = std::holds_alternative<MediaDetail>(r);
            EXPECT_EQ(ok, !wrong_on_purpose.count(entry.path().filename().string())) << entry.path();
        }
    }
}

}  // namespace
}  // namespace qz
