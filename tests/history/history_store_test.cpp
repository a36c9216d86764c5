/*
 * Exercises the viewing-history store through its public calls: record_progress writes a viewing
 * into a JSON file, load_history reads the list back, and forget_title removes one title. Each
 * test makes a fresh TempDir, drives these calls against a history.json path in it, and then
 * checks the loaded list, the exact file bytes, any backup files left beside it and the stderr log
 * that gtest captures. Order matters within a test, since every recording first reads the file
 * that the previous call wrote. Parameterised suites cover position normalisation, refused and
 * blank viewings, unreadable files and forgetting.
 */
#include "history/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using test::path_exists;
using test::read_file;
using test::write_file;
using test::TempDir;

// A fixed stamp passed as `now`, so updated_at is predictable; tests add offsets such as NOW + 9
// to tell two recordings apart.
constexpr uint64_t NOW = 1700000000;

// Records a viewing whose strings all derive from the id, at a fixed time.
void record(const std::string& path, const std::string& id, int64_t pos = 10, int64_t dur = 100,
            uint64_t now = NOW) {
    // Fields go in HistoryItem's brace order: id, title, poster, server, episode 3, episode title,
    // play URL, position, duration. updated_at comes from `now`, which is why the logs read 'Title
    // m1' (ep 3 ...).
    record_progress(
        path, {id, "Title " + id, "http://img/" + id, "Server 1", 3, "Tap 3", "http://play/" + id, pos, dur}, now);
}

// Reduces a list to its ids in stored order, so ordering checks compare plain string vectors.
std::vector<std::string> ids_of(const std::vector<HistoryItem>& items) {
    std::vector<std::string> ids;
    for (const auto& h : items) ids.push_back(h.movie_id);
    return ids;
}

// A complete, valid entry as text, with one field replaceable.
std::string entry_json(const std::string& last_pos = "0", bool with_updated_at = true) {
    // last_pos is spliced in unquoted, so callers can pass a number, a quoted string, null or a
    // fraction to probe the parser; entry_json("12.5") yields "last_pos_secs":12.5.
    std::string e = R"({"movie_id":"m","movie_title":"t","poster_url":"","server_name":"s",)"
                    R"("episode_number":1,"episode_title":"e","play_url":"u","last_pos_secs":)" +
                    last_pos + R"(,"duration_secs":0)";
    // Leaving out updated_at lets the MissingUpdatedAt case build an otherwise valid entry that
    // lacks a required key.
    if (with_updated_at) e += R"(,"updated_at":5)";
    return e + "}";
}

// position and duration are what record receives; stored is the expected last_pos_secs;
// stored_duration is the expected duration when it differs from the one passed.
struct PositionCase {
    int64_t position;
    int64_t duration;
    int64_t stored;
    int64_t stored_duration = -1;  // -1: the duration as passed
};

// gtest prints this summary in failure messages instead of a byte dump of the struct.
void PrintTo(const PositionCase& c, std::ostream* os) {
    *os << "pos " << c.position << " dur " << c.duration << " -> " << c.stored;
}

class StoredPosition : public ::testing::TestWithParam<PositionCase> {};

// Records one viewing, then checks the stored position, the stored duration and the exact log
// line, which reports the normalised and the raw position side by side.
TEST_P(StoredPosition, IsNormalisedWhenRecorded) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string path = dir / "history.json";
    // Capture starts before the call so the log line is caught; GetCapturedStderr ends the capture
    // and returns it.
    testing::internal::CaptureStderr();
    record(path, "m1", c.position, c.duration);
    const std::string log = testing::internal::GetCapturedStderr();

    // Resolves the -1 sentinel: {50, 60, 50} expects a duration of 60, while {100, INT64_MAX, 100,
    // 0} expects 0.
    const int64_t duration = c.stored_duration == -1 ? c.duration : c.stored_duration;
    auto items = load_history(path);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].last_pos_secs, c.stored);
    EXPECT_EQ(items[0].duration_secs, duration);
    // For {1700, 1720, 0} the expected line reads "pos: 0s [raw 1700s] / 1720s".
    EXPECT_EQ(log, "[History] Recorded progress for 'Title m1' (ep 3, pos: " + std::to_string(c.stored) +
                       "s [raw " + std::to_string(c.position) + "s] / " + std::to_string(duration) + "s)\n");
}

// 1720 - 1690 = 30 resets to 0, but 1689 leaves 31 s and is kept. {50, 60} keeps 50 with only 10 s
// left, while {31, 61} resets, so these cases place the cutoff for the finish rule between a 60 s
// and a 61 s duration. A zero duration never resets ({100, 0} keeps 100), and negative values
// store 0.
INSTANTIATE_TEST_SUITE_P(History, StoredPosition,
                         ::testing::Values(PositionCase{1700, 1720, 0},  // within the last 30 s: finished
                                           PositionCase{1690, 1720, 0},  // exactly 30 s before the end
                                           PositionCase{1689, 1720, 1689}, PositionCase{50, 60, 50},
                                           PositionCase{31, 61, 0}, PositionCase{-5, 1720, 0},
                                           PositionCase{-5, 0, 0}, PositionCase{100, 0, 100},
                                           PositionCase{0, 0, 0},
                                           // Nothing past a week is a position or a duration.
                                           PositionCase{INT64_MAX, 0, 0}, PositionCase{INT64_MAX, INT64_MAX, 0, 0},
                                           PositionCase{HISTORY_MAX_SECS, 0, HISTORY_MAX_SECS},
                                           PositionCase{HISTORY_MAX_SECS + 1, 0, 0},
                                           PositionCase{100, INT64_MAX, 100, 0}, PositionCase{100, -9, 100, 0},
                                           PositionCase{INT64_MIN, INT64_MIN, 0, 0}));

// Round-trips every field unaltered: spaces around the id, quotes and UTF-8 in titles, an empty
// poster, episode UINT32_MAX, and the `now` of 1234 as the tenth field, updated_at.
TEST(History, RecordingStoresEveryFieldAsPassed) {
    TempDir dir;
    const std::string path = dir / "history.json";
    record_progress(path, {" id ", "Phim \"A\"", "", "Server 2", 4294967295u, "Tập 7", "http://x/7.m3u8", 42, 3600},
                    1234);
    auto items = load_history(path);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], (HistoryItem{" id ", "Phim \"A\"", "", "Server 2", 4294967295u, "Tập 7", "http://x/7.m3u8",
                                     42, 3600, 1234}));
}

// The list is c, b, a before "a" returns. The entry moves to the front with its new position and
// stamp and is not duplicated, and the other entries keep their relative order.
TEST(History, RecordingATitleAgainMovesItToTheFront) {
    TempDir dir;
    const std::string path = dir / "history.json";
    record(path, "a");
    record(path, "b");
    record(path, "c");
    record(path, "a", 77, 1000, NOW + 9);
    auto items = load_history(path);
    EXPECT_EQ(ids_of(items), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(items[0].last_pos_secs, 77);
    EXPECT_EQ(items[0].updated_at, NOW + 9);
}

// Brackets wall_clock_secs between two system_clock readings; both bounds are inclusive because
// whole seconds may match either reading.
TEST(History, WallClockRecordingStampsTheCurrentTime) {
    TempDir dir;
    const std::string path = dir / "history.json";
    const auto secs = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    };
    const uint64_t before = secs();
    record_progress(path, {"m", "T", "", "S", 1, "E", "http://u", 5, 100}, wall_clock_secs());
    const uint64_t after = secs();
    auto items = load_history(path);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_GE(items[0].updated_at, before);
    EXPECT_LE(items[0].updated_at, after);
}

// " a" and "a" are two separate titles, newest first.
TEST(History, IdsAreComparedUntrimmed) {
    TempDir dir;
    const std::string path = dir / "history.json";
    record(path, "a");
    record(path, " a");
    EXPECT_EQ(ids_of(load_history(path)), (std::vector<std::string>{" a", "a"}));
}

// Recording t31 drops t1, the oldest; the front is the newest. Moving the existing t10 to the
// front replaces its entry, so t2 stays last.
TEST(History, TheThirtyFirstTitleDropsTheOldest) {
    TempDir dir;
    const std::string path = dir / "history.json";
    for (int i = 1; i <= 31; ++i) record(path, "t" + std::to_string(i));
    auto items = load_history(path);
    ASSERT_EQ(items.size(), 30u);
    EXPECT_EQ(items.front().movie_id, "t31");
    EXPECT_EQ(items.back().movie_id, "t2");
    // Re-recording a title already listed keeps the count at 30.
    record(path, "t10");
    items = load_history(path);
    ASSERT_EQ(items.size(), 30u);
    EXPECT_EQ(items.front().movie_id, "t10");
    EXPECT_EQ(items.back().movie_id, "t2");
}

// ------------------------------------------------------------ bounds

HistoryItem viewing(const std::string& id) {
    // Same strings as record, but returned as an item so a test can change one field before
    // recording it.
    return {id, "Title " + id, "http://img/" + id, "Server 1", 3, "Tap 3", "http://play/" + id, 10, 100};
}

// One catalog title of 1.1 MiB used to push the file past its read cap: the
// whole history then read as empty and was moved aside at the next play.
TEST(HistoryBounds, AHugeTitleNeverCostsTheHistory) {
    TempDir dir;
    const std::string path = dir / "history.json";
    testing::internal::CaptureStderr();
    for (int i = 1; i <= 29; ++i) record_progress(path, viewing("t" + std::to_string(i)), NOW);
    HistoryItem huge = viewing("huge");
    // Each field alone is 1,126,400 bytes, more than the 1 MiB read limit exercised further down.
    huge.movie_title = std::string(1100 * 1024, 'T');
    huge.episode_title = std::string(1100 * 1024, 'E');
    huge.server_name = std::string(1100 * 1024, 'S');
    record_progress(path, huge, NOW);
    record_progress(path, viewing("after"), NOW);
    const std::string log = testing::internal::GetCapturedStderr();

    const auto items = load_history(path);
    ASSERT_EQ(items.size(), 30u);
    EXPECT_EQ(items[0].movie_id, "after");
    EXPECT_EQ(items[1].movie_title, std::string(HISTORY_TEXT_MAX_CHARS, 'T'));
    EXPECT_EQ(items[1].episode_title, std::string(HISTORY_TEXT_MAX_CHARS, 'E'));
    EXPECT_EQ(items[1].server_name, std::string(HISTORY_TEXT_MAX_CHARS, 'S'));
    EXPECT_EQ(items[29].movie_id, "t2");
    // No .bad file means every read along the way succeeded.
    EXPECT_FALSE(path_exists(path + ".bad")) << "the history was set aside";
    // The log stays under 20000 bytes, so it cannot be printing the full 1.1 MiB title.
    EXPECT_LT(log.size(), 20000u) << "the huge title went into the log";
}

// The worst an entry can hold after bounding, written by the JSON writer with
// the most escaping: 30 of them still read back.
TEST(HistoryBounds, ThirtyLargestEntriesFitTheReadCap) {
    // Thirty entries at every bound at once, with each text chosen so the writer's escaping makes
    // it as long as possible.
    TempDir dir;
    const std::string path = dir / "history.json";
    testing::internal::CaptureStderr();
    for (int i = 0; i < 30; ++i) {
        HistoryItem h;
        // The two trailing letters make 30 distinct ids (i = 27 gives "Bb"), each exactly
        // HISTORY_ID_MAX_BYTES long, so no entry replaces another and none is refused.
        h.movie_id = std::string(HISTORY_ID_MAX_BYTES - 2, '\x01') + char('A' + i / 26) + char('a' + i % 26);
        h.movie_title = std::string(5000, '\x02');
        h.server_name = std::string(5000, '\xff');  // each becomes a three-byte U+FFFD
        // Quotes are escaped as \", doubling their size.
        h.episode_title = std::string(5000, '"');
        h.poster_url = std::string(HISTORY_URL_MAX_BYTES, '\\');
        h.play_url = std::string(HISTORY_URL_MAX_BYTES, '"');
        h.episode_number = UINT32_MAX;
        h.last_pos_secs = HISTORY_MAX_SECS;
        h.duration_secs = HISTORY_MAX_SECS;
        // UINT64_MAX is the widest updated_at the writer can print.
        record_progress(path, h, UINT64_MAX);
    }
    // The log is discarded; it is captured only to keep the recordings' output off stderr.
    testing::internal::GetCapturedStderr();
    // Even at these sizes the written file fits HISTORY_MAX_BYTES, the limit the reader applies.
    EXPECT_LE(read_file(path).size(), HISTORY_MAX_BYTES);
    const auto items = load_history(path);
    ASSERT_EQ(items.size(), 30u);
    // The text is cut to HISTORY_TEXT_MAX_CHARS characters, and every 0xff byte becomes a
    // three-byte U+FFFD, hence the factor 3. A poster of backslashes at full length is kept,
    // unlike one holding 0x7f.
    EXPECT_EQ(items[0].server_name.size(), HISTORY_TEXT_MAX_CHARS * 3);
    EXPECT_EQ(items[0].poster_url.size(), HISTORY_URL_MAX_BYTES);
}

// name becomes the test-name suffix; item is the whole viewing to record.
struct RefusedCase {
    const char* name;
    HistoryItem item;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedViewing : public ::testing::TestWithParam<RefusedCase> {};

// An id or stream URL cut short would name another title; such a viewing is
// not stored, and the entries already there stay.
TEST_P(RefusedViewing, IsNotStoredAndTheRestStays) {
    TempDir dir;
    const std::string path = dir / "history.json";
    testing::internal::CaptureStderr();
    record_progress(path, viewing("kept"), NOW);
    record_progress(path, GetParam().item, NOW);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ids_of(load_history(path)), std::vector<std::string>{"kept"});
    EXPECT_NE(log.find("[History] Progress not recorded: the title's id or stream URL is too long to keep\n"),
              std::string::npos)
        << log;
}

// Takes the item by value, replaces one string member through a pointer to member and returns the
// copy, so with(viewing("x"), &HistoryItem::play_url, "...") changes a field without a named
// variable.
HistoryItem with(HistoryItem h, std::string HistoryItem::*field, std::string value) {
    h.*field = std::move(value);
    return h;
}

INSTANTIATE_TEST_SUITE_P(
    History, RefusedViewing,
    ::testing::Values(
        RefusedCase{"LongId", with(viewing("x"), &HistoryItem::movie_id, std::string(HISTORY_ID_MAX_BYTES + 1, 'i'))},
        RefusedCase{"LongPlayUrl", with(viewing("x"), &HistoryItem::play_url,
                                        "http://p/" + std::string(HISTORY_URL_MAX_BYTES, 'u'))},
        RefusedCase{"LineFeedInPlayUrl", with(viewing("x"), &HistoryItem::play_url, "http://p/a\nb")}),
    [](const auto& info) { return std::string(info.param.name); });

// An over-long poster and one holding DEL (0x7f) are both cleared to "" while the viewing itself
// is stored. "b" is recorded last, so items[1] is "a", whose play URL is intact.
TEST(HistoryBounds, AnUnusablePosterUrlIsDroppedNotTheViewing) {
    TempDir dir;
    const std::string path = dir / "history.json";
    testing::internal::CaptureStderr();
    record_progress(path, with(viewing("a"), &HistoryItem::poster_url, std::string(HISTORY_URL_MAX_BYTES + 1, 'p')),
                    NOW);
    record_progress(path, with(viewing("b"), &HistoryItem::poster_url, "http://img/\x7f"), NOW);
    testing::internal::GetCapturedStderr();
    const auto items = load_history(path);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].poster_url, "");
    EXPECT_EQ(items[1].poster_url, "");
    EXPECT_EQ(items[1].play_url, "http://play/a");
}

// A file written before the bounds may hold any position: it is never
// handed on as it is.
TEST(HistoryBounds, PositionsOutsideAWeekReadAsZero) {
    TempDir dir;
    const std::string path = dir / "history.json";
    write_file(path, "[" + entry_json("9223372036854775807") + "]");
    const auto items = load_history(path);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].last_pos_secs, 0);
}

// A case whose id or play URL is blank, with the other field usable.
struct BlankCase {
    const char* name;
    std::string movie_id;
    std::string play_url;
};

void PrintTo(const BlankCase& c, std::ostream* os) { *os << c.name; }

class BlankRecording : public ::testing::TestWithParam<BlankCase> {};

// Unlike a refused viewing, a blank id or URL makes recording a silent no-op: the file keeps its
// exact bytes and nothing is logged.
TEST_P(BlankRecording, WritesAndLogsNothing) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string path = dir / "history.json";
    record(path, "kept");
    const std::string before = read_file(path);
    testing::internal::CaptureStderr();
    record_progress(path, {c.movie_id, "T", "", "S", 1, "E", c.play_url, 5, 100}, NOW);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(path), before);
}

// Whitespace-only values count as blank, including tab and newline in the id and U+3000 and U+00A0
// in the URL.
INSTANTIATE_TEST_SUITE_P(History, BlankRecording,
                         ::testing::Values(BlankCase{"EmptyId", "", "http://p"},
                                           BlankCase{"SpaceId", " \t\n ", "http://p"},
                                           BlankCase{"EmptyUrl", "m", ""}, BlankCase{"SpaceUrl", "m", "     "},
                                           BlankCase{"UnicodeSpaceUrl", "m", "\u3000\u00a0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Raw file contents written before the read.
struct BadFileCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class UnreadableHistory : public ::testing::TestWithParam<BadFileCase> {};

// Each case yields an empty list, never a partial one.
TEST_P(UnreadableHistory, ReadsAsEmpty) {
    TempDir dir;
    const std::string path = dir / "history.json";
    write_file(path, GetParam().bytes);
    EXPECT_TRUE(load_history(path).empty());
}

// One bad entry spoils the whole file even when another is valid, as in MissingUpdatedAt. Numbers
// must be JSON integers, so 12.0 fails too. The limits are INT64_MAX + 1 for positions and
// 4294967296 = UINT32_MAX + 1 or a negative value for episodes. Bytes 0xff 0xfe that are not UTF-8
// are rejected on reading, whereas the writer replaces such bytes.
INSTANTIATE_TEST_SUITE_P(
    History, UnreadableHistory,
    ::testing::Values(
        BadFileCase{"MissingUpdatedAt", "[" + entry_json("0") + "," + entry_json("0", false) + "]"},
        BadFileCase{"FractionalPosition", "[" + entry_json("12.5") + "]"},
        BadFileCase{"IntegerWrittenAsFraction", "[" + entry_json("12.0") + "]"},
        BadFileCase{"StringPosition", "[" + entry_json("\"12\"") + "]"},
        BadFileCase{"NullPosition", "[" + entry_json("null") + "]"},
        BadFileCase{"PositionBeyondInt64", "[" + entry_json("9223372036854775808") + "]"},
        BadFileCase{"NegativeEpisode",
                    R"([{"movie_id":"m","movie_title":"t","poster_url":"","server_name":"s","episode_number":-1,)"
                    R"("episode_title":"e","play_url":"u","last_pos_secs":0,"duration_secs":0,"updated_at":5}])"},
        BadFileCase{"EpisodeBeyondUint32",
                    R"([{"movie_id":"m","movie_title":"t","poster_url":"","server_name":"s",)"
                    R"("episode_number":4294967296,"episode_title":"e","play_url":"u","last_pos_secs":0,)"
                    R"("duration_secs":0,"updated_at":5}])"},
        BadFileCase{"NotAnArray", entry_json()}, BadFileCase{"EntryNotAnObject", "[1]"},
        BadFileCase{"TruncatedJson", "[" + entry_json()}, BadFileCase{"TrailingGarbage", "[] x"},
        BadFileCase{"Empty", ""},
        BadFileCase{"NotUtf8",
                    R"([{"movie_id":"m","movie_title":")" + std::string("\xff\xfe") +
                        R"(","poster_url":"","server_name":"s","episode_number":1,"episode_title":"e",)"
                        R"("play_url":"u","last_pos_secs":0,"duration_secs":0,"updated_at":5}])"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unknown keys with nested values are skipped, whitespace around the array is allowed, and episode
// UINT32_MAX and updated_at UINT64_MAX read at their maxima.
TEST(History, ValidFileWithExtraKeysAndNegativeValuesReads) {
    TempDir dir;
    const std::string path = dir / "history.json";
    write_file(path,
               " [ {\"extra\": {\"x\": [1, 2.5]}, \"movie_id\":\"m\",\"movie_title\":\"t\",\"poster_url\":\"\","
               "\"server_name\":\"s\",\"episode_number\":4294967295,\"episode_title\":\"e\",\"play_url\":\"u\","
               "\"last_pos_secs\":-7,\"duration_secs\":-1,\"updated_at\":18446744073709551615} ] \n");
    auto items = load_history(path);
    ASSERT_EQ(items.size(), 1u);
    // Negative positions and durations read as 0.
    EXPECT_EQ(items[0], (HistoryItem{"m", "t", "", "s", 4294967295u, "e", "u", 0, 0, 18446744073709551615ull}));
}

// The UTF-8 byte order mark is skipped before the array.
TEST(History, ByteOrderMarkAndRepeatedKeysStillRead) {
    TempDir dir;
    const std::string path = dir / "history.json";
    std::string entry = entry_json("7");
    // Inserting at index 1 puts a string-valued duplicate right after the brace, ahead of the real
    // key. A string alone makes the file unreadable (StringPosition), so a successful read shows
    // that only the last occurrence is used.
    entry.insert(1, R"("last_pos_secs":"not a number",)");  // the later value counts
    write_file(path, "\xEF\xBB\xBF[" + entry + "]");
    const auto items = load_history(path);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].last_pos_secs, 7);
}

// A file that does not exist is treated as an empty history.
TEST(History, MissingFileReadsAsEmpty) {
    TempDir dir;
    EXPECT_TRUE(load_history(dir / "history.json").empty());
}

// Pins down the exact bytes: two-space indentation, fixed key order, newest entry first and no
// final newline.
TEST(History, FileBytesOfTwoEntries) {
    TempDir dir;
    const std::string path = dir / "history.json";
    record_progress(path, {"old", "Cũ", "", "Server 1", 1, "Tập 1", "http://a", 1700, 1720}, 100);
    // A negative duration is kept as 0, "none reported".
    record_progress(path, {"new", "Say \"hi\"\\\n\x01", "http://p.png", "S2", 12, "E", "http://b", -5, -1}, 200);
    const std::string expected =
        "[\n"
        "  {\n"
        "    \"movie_id\": \"new\",\n"
        "    \"movie_title\": \"Say \\\"hi\\\"\\\\\\n\\u0001\",\n"
        "    \"poster_url\": \"http://p.png\",\n"
        "    \"server_name\": \"S2\",\n"
        "    \"episode_number\": 12,\n"
        "    \"episode_title\": \"E\",\n"
        "    \"play_url\": \"http://b\",\n"
        "    \"last_pos_secs\": 0,\n"
        "    \"duration_secs\": 0,\n"
        "    \"updated_at\": 200\n"
        "  },\n"
        "  {\n"
        "    \"movie_id\": \"old\",\n"
        "    \"movie_title\": \"Cũ\",\n"
        "    \"poster_url\": \"\",\n"
        "    \"server_name\": \"Server 1\",\n"
        "    \"episode_number\": 1,\n"
        "    \"episode_title\": \"Tập 1\",\n"
        "    \"play_url\": \"http://a\",\n"
        "    \"last_pos_secs\": 0,\n"
        "    \"duration_secs\": 1720,\n"
        "    \"updated_at\": 100\n"
        "  }\n"
        "]";
    EXPECT_EQ(read_file(path), expected);
    // The temporary file is named history.tmp, and none is left behind after a successful write.
    EXPECT_FALSE(path_exists(dir / "history.tmp"));
}

// Every damaged file is kept under the first free backup name; an older
// backup is never overwritten.
TEST(History, UnreadableFileIsKeptBeforeTheFirstOverwrite) {
    // history.json.bad is already taken, so the damaged file must go to history.json.bad.1.
    TempDir dir;
    const std::string path = dir / "history.json";
    const std::string damaged = "[" + entry_json() + ", {\"movie_id\": \"half";
    write_file(path, damaged);
    write_file(dir / "history.json.bad", "an older damaged file");

    testing::internal::CaptureStderr();
    record(path, "new");
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(read_file(dir / "history.json.bad"), "an older damaged file");
    EXPECT_EQ(read_file(dir / "history.json.bad.1"), damaged);
    EXPECT_EQ(ids_of(load_history(path)), (std::vector<std::string>{"new"}));
    // A find result of 0 means the backup line is the first thing logged, ahead of the line that
    // reports the recording.
    EXPECT_EQ(log.find("[History] Unreadable history kept as " + dir / "history.json.bad.1" + "\n"), 0u) << log;

    // The next recording finds a good file and keeps nothing more.
    testing::internal::CaptureStderr();
    record(path, "newer");
    // The file is valid again, so nothing is logged as unreadable and no .bad.2 appears.
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("Unreadable"), std::string::npos);
    EXPECT_FALSE(path_exists(dir / "history.json.bad.2"));
    EXPECT_EQ(ids_of(load_history(path)), (std::vector<std::string>{"newer", "new"}));

    // A third damaged file takes the next free name.
    write_file(path, "garbage");
    // With .bad and .bad.1 both taken, "garbage" moves to .bad.2 and neither earlier backup
    // changes.
    record(path, "third");
    EXPECT_EQ(read_file(dir / "history.json.bad"), "an older damaged file");
    EXPECT_EQ(read_file(dir / "history.json.bad.1"), damaged);
    EXPECT_EQ(read_file(dir / "history.json.bad.2"), "garbage");
}

// A file that could not be read (here a symbolic link loop, ELOOP, standing
// for EIO or EMFILE) may hold a good history: it is neither moved aside nor
// replaced by a list of one.
TEST(History, ReadErrorKeepsTheFileAndRecordsNothing) {
    TempDir dir;
    const std::string path = dir / "history.json";
    // The link points at its own name, so opening it fails with ELOOP.
    ASSERT_EQ(::symlink("history.json", path.c_str()), 0);
    testing::internal::CaptureStderr();
    record(path, "a");
    // The log carries the system's message for the read error and states that nothing was
    // recorded; the link stays in place, with no backup and no temporary file.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[History] History could not be read (Too many levels of symbolic links); progress not recorded\n");
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_FALSE(path_exists(dir / "history.json.bad"));
    EXPECT_FALSE(path_exists(dir / "history.tmp"));
}

// What is not a small regular file reads as empty at once, and is moved aside
// like a damaged file when the next recording replaces it.
TEST(History, FifoOrOversizedFileIsUnreadableAndKeptAside) {
    TempDir dir;
    const std::string path = dir / "history.json";
    // Reading returns at once rather than waiting on the FIFO for a writer.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(load_history(path).empty());
    record(path, "a");
    EXPECT_EQ(ids_of(load_history(path)), (std::vector<std::string>{"a"}));
    EXPECT_FALSE(std::filesystem::is_regular_file(dir / "history.json.bad"));
    // The FIFO itself is renamed to .bad: it is still a FIFO there, not a copy of its contents.
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "history.json.bad"));

    // A valid list padded past 1 MiB; one byte less is still read.
    const std::string list = "[" + entry_json() + "]";
    // Newline padding keeps the JSON valid, so only the size decides: exactly 1024 * 1024 bytes
    // reads one entry, one byte more reads as empty.
    write_file(path, list + std::string(1024 * 1024 - list.size(), '\n'));
    EXPECT_EQ(load_history(path).size(), 1u);
    write_file(path, list + std::string(1024 * 1024 + 1 - list.size(), '\n'));
    EXPECT_TRUE(load_history(path).empty());
    record(path, "b");
    EXPECT_EQ(ids_of(load_history(path)), (std::vector<std::string>{"b"}));
    // .bad is held by the FIFO, so the oversized file goes to .bad.1, and its size of 1 MiB + 1
    // shows it was kept whole.
    EXPECT_EQ(read_file(dir / "history.json.bad.1").size(), 1024u * 1024 + 1);
}

// Neither a missing file nor a valid "[]" is set aside: an empty list alone does not count as
// damage.
TEST(History, ReadableOrMissingFileIsNotKept) {
    TempDir dir;
    const std::string path = dir / "history.json";
    record(path, "a");  // no file before
    write_file(path, "[]");
    record(path, "b");  // a valid, empty list
    EXPECT_FALSE(path_exists(dir / "history.json.bad"));
    EXPECT_EQ(ids_of(load_history(path)), (std::vector<std::string>{"b"}));
}

// When the write fails, the old file keeps its exact bytes, yet the "Recorded progress" line is
// still logged.
TEST(History, FailedWriteLeavesTheOldFileAndStillLogs) {
    TempDir dir;
    const std::string path = dir / "history.json";
    record(path, "a");
    const std::string before = read_file(path);
    // A directory where the temporary file belongs makes the write fail.
    std::filesystem::create_directory(dir / "history.tmp");
    testing::internal::CaptureStderr();
    record(path, "b");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Recorded progress for 'Title b'"), std::string::npos);
    EXPECT_EQ(read_file(path), before);
}

// Setting an unreadable file aside happens only along with a successful write; here the write
// fails, so "garbage" stays and no .bad appears.
TEST(History, FailedWriteNeverMovesAnUnreadableFileAside) {
    TempDir dir;
    const std::string path = dir / "history.json";
    write_file(path, "garbage");
    std::filesystem::create_directory(dir / "history.tmp");
    record(path, "b");
    EXPECT_EQ(read_file(path), "garbage");
    EXPECT_FALSE(path_exists(dir / "history.json.bad"));
}

// Missing parent directories are not created; the usual recorded line is the only output, and
// nothing can be read back afterwards.
TEST(History, MissingDirectoryIsSilent) {
    TempDir dir;
    const std::string path = dir / "no/such/dir/history.json";
    testing::internal::CaptureStderr();
    record(path, "a");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[History] Recorded progress for 'Title a' (ep 3, pos: 10s [raw 10s] / 100s)\n");
    EXPECT_TRUE(load_history(path).empty());
}

// The temporary name swaps ".json" for ".tmp": blocking data.tmp makes the write fail, so
// data.json is never created.
TEST(History, TemporaryPathReplacesTheExtension) {
    TempDir dir;
    const std::string path = dir / "data.json";
    std::filesystem::create_directory(dir / "data.tmp");  // blocks exactly that name
    record(path, "a");
    EXPECT_FALSE(path_exists(path));
}

// Forgetting a title: what the file holds afterwards, starting from c, b, a
// (newest first).
struct ForgetCase {
    // id is the title to forget; after is the expected id list, newest first.
    const char* name;
    std::string id;
    std::vector<std::string> after;
};

void PrintTo(const ForgetCase& c, std::ostream* os) { *os << c.name; }

class ForgetTitle : public ::testing::TestWithParam<ForgetCase> {};

// Records a, b, c, so the list reads c, b, a, and keeps that snapshot to compare against
// afterwards.
TEST_P(ForgetTitle, TakesOnlyThatTitleOut) {
    TempDir dir;
    const std::string path = dir / "history.json";
    for (const char* id : {"a", "b", "c"}) record(path, id);
    const auto untouched = load_history(path);
    // true is expected even for an absent id, as the Absent and IdsAreNotTrimmed cases show.
    EXPECT_TRUE(forget_title(path, GetParam().id));
    const auto items = load_history(path);
    EXPECT_EQ(ids_of(items), GetParam().after);
    // The others keep every field, their times included.
    for (const HistoryItem& h : items) {
        // operator== on HistoryItem compares every field, so each surviving entry must equal its
        // earlier form exactly, updated_at included.
        EXPECT_NE(std::find(untouched.begin(), untouched.end(), h), untouched.end()) << h.movie_id;
    }
}

// " b" does not match "b", so nothing is removed in that case.
INSTANTIATE_TEST_SUITE_P(History, ForgetTitle,
                         ::testing::Values(ForgetCase{"Newest", "c", {"b", "a"}},
                                           ForgetCase{"Middle", "b", {"c", "a"}},
                                           ForgetCase{"Oldest", "a", {"c", "b"}},
                                           ForgetCase{"Absent", "z", {"c", "b", "a"}},
                                           ForgetCase{"IdsAreNotTrimmed", " b", {"c", "b", "a"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Removing the only entry leaves exactly "[]", with no indentation or newline, and the log names
// the removed title.
TEST(History, ForgettingTheLastTitleLeavesAnEmptyList) {
    TempDir dir;
    const std::string path = dir / "history.json";
    record(path, "a");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(forget_title(path, "a"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[History] Removed 'Title a' from the history\n");
    EXPECT_EQ(read_file(path), "[]");
}

// A file that could not be read, or a rewrite that fails, leaves the title
// where it was and says so.
TEST(History, ForgettingFailsWithoutTouchingTheFile) {
    TempDir dir;
    const std::string path = dir / "history.json";
    record(path, "a");
    const std::string before = read_file(path);
    std::filesystem::create_directory(dir / "history.tmp");
    testing::internal::CaptureStderr();
    // The blocked temporary path makes the rewrite fail: forget_title returns false and the file
    // is left byte for byte.
    EXPECT_FALSE(forget_title(path, "a"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[History] History could not be written; 'Title a' not removed\n");
    EXPECT_EQ(read_file(path), before);

    // The blocking directory is removed first, so only the read error is in play in the second
    // half.
    std::filesystem::remove(dir / "history.tmp");
    // The file is unlinked first because symlink cannot create a link over an existing path.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink("history.json", path.c_str()), 0);  // a loop: ELOOP
    testing::internal::CaptureStderr();
    EXPECT_FALSE(forget_title(path, "a"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[History] History could not be read (Too many levels of symbolic links); nothing removed\n");
    // After a read failure the link stays where it was and the log reports that nothing was
    // removed.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}

}  // namespace
}  // namespace qz
