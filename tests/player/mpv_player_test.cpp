// ctest-labels: threads host
#include "player/mpv_player.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/play_fakes.h"
#include "support/stderr_capture.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Every argument list starts with these options. The term-status-msg makes mpv print a QZ_STATUS
// line with time position, duration and pause flag, which parse_status_line reads back.
const Args FIXED_ARGS{"--fs",
                      "--vo=gpu",
                      "--hwdec=auto",
                      "--ao=alsa",
                      "--force-window=yes",
                      "--demuxer-max-bytes=32M",
                      "--term-status-msg=QZ_STATUS ${=time-pos} ${=duration} ${=pause}"};

struct ArgsCase {
    const char* name;
    // Resume seconds; only values above 5 add --start and the on-screen message.
    std::optional<int64_t> resume;
    // The headset address as read from its file: nullopt means no headset, and an empty string
    // means a headset whose address is unknown.
    std::optional<std::string> headset;
    Args tail;  // what follows the fixed options
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class MpvArgs : public ::testing::TestWithParam<ArgsCase> {};

// Expected order: the fixed options, then the audio device, then the optional resume pair, with
// the URL always last.
TEST_P(MpvArgs, FixedOptionsThenDeviceResumeAndUrl) {
    const ArgsCase& c = GetParam();
    Args expected = FIXED_ARGS;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(mpv_args("http://cdn.example/a.m3u8", c.resume, c.headset), expected);
}

// Times under an hour show as MM:SS, so 6 s is 00:06. Longer ones add hours: 3725 s is 1 h 2 min 5
// s, shown as 01:02:05. An empty address drops the DEV= part.
INSTANTIATE_TEST_SUITE_P(
    Cases, MpvArgs,
    ::testing::Values(ArgsCase{"Speaker",
                               std::nullopt,
                               std::nullopt,
                               {"--audio-device=alsa/PlaybackHpoutSpeaker", "http://cdn.example/a.m3u8"}},
                      ArgsCase{"HeadsetWithAddress",
                               std::nullopt,
                               "11:22:33:44:55:66",
                               {"--audio-device=alsa/bluealsa:DEV=11:22:33:44:55:66", "http://cdn.example/a.m3u8"}},
                      ArgsCase{"HeadsetWithEmptyFile",
                               std::nullopt,
                               "",
                               {"--audio-device=alsa/bluealsa", "http://cdn.example/a.m3u8"}},
                      ArgsCase{"ResumeFiveStartsAtTheBeginning",
                               5,
                               std::nullopt,
                               {"--audio-device=alsa/PlaybackHpoutSpeaker", "http://cdn.example/a.m3u8"}},
                      ArgsCase{"ResumeSixStarts",
                               6,
                               std::nullopt,
                               {"--audio-device=alsa/PlaybackHpoutSpeaker", "--start=6",
                                "--osd-msg1=▶ TIẾP TỤC TẠI 00:06", "http://cdn.example/a.m3u8"}},
                      ArgsCase{"ResumeOverAnHour",
                               3725,
                               "",
                               {"--audio-device=alsa/bluealsa", "--start=3725", "--osd-msg1=▶ TIẾP TỤC TẠI 01:02:05",
                                "http://cdn.example/a.m3u8"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LineCase {
    const char* line;
    // The parsed status, or nullopt when the line is not a status line at all.
    std::optional<MpvStatus> status;
};

// Numbers round half away from zero: 83.6 gives 84, 1.5 gives 2, -0.5 gives -1. A word such as
// (unavailable), nan, inf, an out-of-range 1e30 or 12x leaves that field empty while the line
// still counts. A third field counts only as yes or no. Leading escape sequences are skipped, but
// a leading space, a tab after the marker, fewer than two fields or a 0xff byte reject the line.
TEST(MpvStatusLine, ParsesTheMarkerAndTwoNumbers) {
    const std::vector<LineCase> cases{
        {"QZ_STATUS 83.6 1432.04", MpvStatus{84, 1432}},
        {"QZ_STATUS 1.500000 2.499999", MpvStatus{2, 2}},
        {"QZ_STATUS -0.5 7", MpvStatus{-1, 7}},
        {"QZ_STATUS (unavailable) 1432.04", MpvStatus{std::nullopt, 1432}},
        {"QZ_STATUS 12.0 (unavailable)", MpvStatus{12, std::nullopt}},
        {"QZ_STATUS   12\t 30  extra", MpvStatus{12, 30}},
        {"QZ_STATUS 1 2 yes", MpvStatus{1, 2, true}},
        {"QZ_STATUS 1 2 no", MpvStatus{1, 2, false}},
        {"QZ_STATUS 1 2 (unavailable)", MpvStatus{1, 2}},
        {"QZ_STATUS nan inf", MpvStatus{std::nullopt, std::nullopt}},
        {"QZ_STATUS 1e30 12x", MpvStatus{std::nullopt, std::nullopt}},
        {"\x1b[KQZ_STATUS 1.2 4.0", MpvStatus{1, 4}},
        {"\x1b[2K\x1b[0;1mQZ_STATUS 9 10", MpvStatus{9, 10}},
        {"QZ_STATUS 12", std::nullopt},
        {"QZ_STATUS ", std::nullopt},
        {"QZ_STATUS", std::nullopt},
        {"QZ_STATUS\t1 2", std::nullopt},
        {" QZ_STATUS 1 2", std::nullopt},
        {"AV: 00:00:01 / 00:00:06 (16%)", std::nullopt},
        {"\x1b[KQZ_STATUS 1 2\xff", std::nullopt},
        {"\x1b[", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_status_line(c.line), c.status) << c.line;
}

// Pieces of output as they arrive, one stream at a time.
struct Chunk {
    // Which pipe the bytes came from; the reader keeps a separate unfinished line for each stream.
    MpvOutputReader::Stream stream;
    std::string bytes;
};

struct ReaderCase {
    const char* name;
    std::vector<Chunk> chunks;
    MpvPlayState state;    // from a start of {0, 0}
    std::string log_text;  // what goes on to our stderr
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

// One line of a flooding mpv, 100 bytes with its end.
const std::string FLOOD_LINE = std::string(99, 'f') + "\n";
// Written once, when a session's log allowance is used up; mpv text after it is dropped.
const std::string MPV_LOG_CUT = "[Player] mpv output past 256 KiB left out of the log\n";

// Each line is 100 bytes, so flood_lines(4000) is 400000 bytes.
std::string flood_lines(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += FLOOD_LINE;
    return text;
}

constexpr auto OUT = MpvOutputReader::Stream::Stdout;
constexpr auto ERR = MpvOutputReader::Stream::Stderr;

class MpvReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(MpvReader, FoldsStatusesAndPassesOtherStderrOn) {
    const ReaderCase& c = GetParam();
    // One reader per case, matching one reader per mpv session.
    MpvOutputReader reader;
    MpvPlayState state;
    std::string log_text;
    // Folds every status into state and appends the text meant for our stderr, the way a session
    // consumes reader output.
    auto take = [&](const MpvOutput& output) {
        for (const auto& status : output.statuses)
            apply_status(state, status);
        log_text += output.log_text;
    };
    for (const Chunk& chunk : c.chunks)
        take(reader.feed(chunk.stream, chunk.bytes));
    // finish flushes a last line that has no end, which is how LastLineWithoutEnd still yields {5,
    // 6}.
    take(reader.finish(OUT));
    take(reader.finish(ERR));
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(log_text, c.log_text);
}

// Text on stderr that is not a status passes on byte for byte, while stdout text is dropped. In
// LinesSplitAcrossReads the stdout line sets {1, 2}, then the stderr pieces join into QZ_STATUS
// 12.6 40.0 and give {13, 40}. Zero or negative numbers never replace values, even 0.4, which
// rounds to 0, so {7, 9} stays. A line longer than MAX_LINE still reaches the log whole, along
// with its ending carriage return.
INSTANTIATE_TEST_SUITE_P(
    Cases, MpvReader,
    ::testing::Values(
        ReaderCase{"StdoutLines", {{OUT, "QZ_STATUS 1.0 6.0\nQZ_STATUS 2.4 6.0\r\n"}}, {2, 6, true}, ""},
        // What Debian's mpv writes with its output on a pipe.
        ReaderCase{"StderrCarriageReturnsAndEscapes",
                   {{ERR, "\r\x1b[KQZ_STATUS 1.200000 4.000000\r\r\x1b[KQZ_STATUS 3.600000 4.000000\r\n"}},
                   {4, 4, true},
                   ""},
        ReaderCase{"WordKeepsPositionDurationStillUpdates",
                   {{OUT, "QZ_STATUS 83.6 1432.04\n"}, {OUT, "QZ_STATUS (unavailable) 1500\n"}},
                   {84, 1500, true},
                   ""},
        ReaderCase{"ZeroAndNegativeKeepTheLastValues",
                   {{ERR, "QZ_STATUS 7 9\rQZ_STATUS 0 -3\rQZ_STATUS 0.4 0\r"}},
                   {7, 9, true},
                   ""},
        ReaderCase{"LinesSplitAcrossReads",
                   {{ERR, "\r\x1b"}, {ERR, "[KQZ_STA"}, {ERR, "TUS 12.6 4"}, {OUT, "QZ_STATUS 1 2\n"}, {ERR, "0.0\r"}},
                   {13, 40, true},
                   ""},
        // A last status cut off by exit still counts at end of file.
        ReaderCase{"LastLineWithoutEnd", {{ERR, "\r\x1b[KQZ_STATUS 5.2 6.0"}}, {5, 6, true}, ""},
        ReaderCase{"OtherOutputChangesNothing",
                   {{OUT, " (+) Video --vid=1 (*) (h264 320x180 25.000fps)\nExiting... (End of file)\n"},
                    {ERR, "[ffmpeg] http: HTTP error 404 Not Found\nFailed to open http://x/.\n"}},
                   {0, 0, false},
                   "[ffmpeg] http: HTTP error 404 Not Found\nFailed to open http://x/.\n"},
        ReaderCase{"MessagesAmongStatusLinesStayByteForByte",
                   {{ERR, "\r\x1b[KQZ_STATUS 1 6\r\x1b[K[ao/alsa] underrun\n\r\x1b[KQZ_STATUS 2 6\r"},
                    {ERR, "\nwarning: last\n\n"}},
                   {2, 6, true},
                   "\x1b[K[ao/alsa] underrun\nwarning: last\n\n"},
        // A position of 0 still says the stream opened; words never do. The
        // pause flag follows mpv's.
        ReaderCase{"OpenedAtZero", {{OUT, "QZ_STATUS 0.000 (unavailable) no\n"}}, {0, 0, true}, ""},
        ReaderCase{"NeverOpened", {{OUT, "QZ_STATUS (unavailable) (unavailable) no\n"}}, {0, 0, false}, ""},
        ReaderCase{"Paused",
                   {{OUT, "QZ_STATUS 5 60 no\nQZ_STATUS 6 60 yes\n"}, {OUT, "QZ_STATUS 6 60 (unavailable)\n"}},
                   {6, 60, true, true},
                   ""},
        // A flood reaches the log up to the session's allowance, whole lines
        // only, then one line saying the rest was left out; statuses still
        // count after it.
        ReaderCase{"FloodIsCutAtTheAllowance",
                   {{ERR, flood_lines(4000)}, {ERR, "\r\x1b[KQZ_STATUS 9 60\r"}, {ERR, "one more\n"}},
                   {9, 60, true},
                   flood_lines(MpvOutputReader::MAX_LOG_BYTES / FLOOD_LINE.size()) + MPV_LOG_CUT},
        ReaderCase{"EndlessLineIsCutAndPassedOn",
                   {{ERR, std::string(LineSplitter::MAX_LINE + 10, 'x')}, {ERR, "\r\x1b[KQZ_STATUS 3 6\r"}},
                   {3, 6, true},
                   std::string(LineSplitter::MAX_LINE + 10, 'x') + "\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// A device root and search path of the test's own, with a shell script
// standing in for mpv where a session needs exact bytes.
class MpvSession : public ::testing::Test {
protected:
    // Every session gets a fake tinymix, the real sleep for scripts to call, and a speaker
    // directory for the mute file.
    MpvSession() {
        fakes_.add_program("tinymix");
        fakes_.link_real("sleep");
        test::make_dirs(fakes_.root("/sys/class/speaker"));
    }

    // The stand-in mpv: notes its arguments one per line, then runs body.
    std::string script(const std::string& body) {
        // Placed in the fakes' bin directory under the name mpv.
        const std::string path = fakes_.bin() + "/mpv";
        // The arguments are saved before the body runs, so args_seen works even when the body
        // exits with an error.
        test::write_script(path, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file() + "'\n" + body);
        return path;
    }

    std::string args_file() const { return fakes_.home() + "/mpv-args"; }
    Args args_seen() const {
        Args lines;
        std::stringstream text(test::read_file(args_file()));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    // Gives each test its own device root, home, bin directory and log of fake program runs.
    test::PlayFakes fakes_;
};

struct SessionCase {
    const char* name;
    std::string body;  // the stand-in's shell commands
    std::optional<int64_t> resume;
    // The expected position, duration and result; the action is checked separately as always
    // Exited.
    PlaybackOutcome outcome;
    std::string mpv_log;  // mpv's own text that reaches our stderr
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class MpvSessionRun : public MpvSession, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(MpvSessionRun, EndsExitedAtTheLastReportedState) {
    const SessionCase& c = GetParam();
    const std::string program = script(c.body);
    test::StderrCapture capture;
    MpvResult result = run_mpv(program, PlayRequest{"http://cdn.example/a.m3u8", "T", "E", c.resume});
    const std::string err = capture.text();
    // A PlaybackOutcome means mpv was started, even when it later failed to play.
    ASSERT_TRUE(std::holds_alternative<PlaybackOutcome>(result)) << err;
    const auto& outcome = std::get<PlaybackOutcome>(result);
    EXPECT_EQ(outcome.position_secs, c.outcome.position_secs);
    EXPECT_EQ(outcome.duration_secs, c.outcome.duration_secs);
    EXPECT_EQ(outcome.action, PlaybackAction::Exited);
    EXPECT_EQ(outcome.result, c.outcome.result);
    // The end line reports the same rounded seconds that the outcome holds.
    EXPECT_EQ(err, c.mpv_log + "[Player] MPV playback ended. final_pos: " + std::to_string(c.outcome.position_secs) +
                       "s, final_dur: " + std::to_string(c.outcome.duration_secs) + "s\n");
    // No headset address file exists in these cases, so mpv must have been routed to the speaker.
    EXPECT_EQ(args_seen(), mpv_args("http://cdn.example/a.m3u8", c.resume, std::nullopt));
}

// 60 KB of other stderr text fill the pipe, so mpv has exited long before the
// reader gets to the final status behind it.
const std::string FILLER_THEN_STATUS =
    "i=0; while [ $i -lt 1000 ]; do printf 'filler line %04d .......................................\\n' $i >&2; "
    "i=$((i+1)); done\nprintf '\\r\\033[KQZ_STATUS 5.8 6.0\\r\\n' >&2\n";

// Rebuilds exactly the 1000 numbered lines that the script prints to stderr.
std::string filler_text() {
    std::string text;
    char line[80];
    for (int i = 0; i < 1000; ++i) {
        std::snprintf(line, sizeof line, "filler line %04d .......................................\n", i);
        text += line;
    }
    return text;
}

// 99 zeros and a newline per line, the same 100 bytes that printf '%099d' 0 writes in the flooding
// script.
std::string zero_lines(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::string(99, '0') + "\n";
    return text;
}

// Without any status, the position falls back to the resume value (5) or to 0, and the result is
// NotStarted, or Failed for mpv's exit status 2. Behind the full pipe, the reported 5.8 rounds to
// 6 and replaces resume 3725. A flood of 13000 lines keeps MAX_LOG_BYTES / 100 lines plus the
// notice.
INSTANTIATE_TEST_SUITE_P(
    Scripts, MpvSessionRun,
    ::testing::Values(
        // Nothing reported: the user quit while it loaded, or mpv could not
        // play the stream (its status 2).
        SessionCase{"NoStatusKeepsResumeFive",
                    "exit 0\n",
                    5,
                    {5, PlaybackAction::Exited, 0, PlaybackResult::NotStarted},
                    ""},
        SessionCase{"NoStatusNoResume",
                    "exit 3\n",
                    std::nullopt,
                    {0, PlaybackAction::Exited, 0, PlaybackResult::NotStarted},
                    ""},
        SessionCase{"CannotPlayTheStream",
                    "printf 'Failed to open http://cdn.example/a.m3u8.\\n' >&2\nexit 2\n",
                    754,
                    {754, PlaybackAction::Exited, 0, PlaybackResult::Failed},
                    "Failed to open http://cdn.example/a.m3u8.\n"},
        SessionCase{"StatusOnStdoutWithLineFeeds",
                    "printf ' (+) Video --vid=1\\nQZ_STATUS 700.2 1432.04\\nQZ_STATUS 731.5 1432.04\\n'\n",
                    700,
                    {732, PlaybackAction::Exited, 1432},
                    ""},
        SessionCase{"StatusOnStderrWithCarriageReturns",
                    "printf '[ffmpeg] reconnecting\\n' >&2\n"
                    "printf '\\r\\033[KQZ_STATUS 1.200000 4.000000\\r' >&2\n"
                    "printf '\\r\\033[KQZ_STATUS 3.900000 4.000000\\r' >&2\nprintf '\\n' >&2\n",
                    std::nullopt,
                    {4, PlaybackAction::Exited, 4},
                    "[ffmpeg] reconnecting\n"},
        SessionCase{
            "FinalStatusBehindAFullPipe", FILLER_THEN_STATUS, 3725, {6, PlaybackAction::Exited, 6}, filler_text()},
        // 1.3 MB of messages: the log gets its allowance and the notice, the
        // status behind the flood still counts.
        SessionCase{"FloodingStderrIsCutOncePerSession",
                    "line=$(printf '%099d' 0)\ni=0; while [ $i -lt 13000 ]; do printf '%s\\n' \"$line\" >&2; "
                    "i=$((i+1)); done\nprintf '\\r\\033[KQZ_STATUS 41.2 60.0\\r\\n' >&2\n",
                    std::nullopt,
                    {41, PlaybackAction::Exited, 60},
                    zero_lines(MpvOutputReader::MAX_LOG_BYTES / 100) + MPV_LOG_CUT}),
    [](const auto& info) { return std::string(info.param.name); });

// run_mpv must return once mpv exits, even while the background sleep holds both pipes open for 20
// s.
TEST_F(MpvSession, APipeHeldOpenAfterExitDoesNotHang) {
    // A child of mpv keeps both pipes open for seconds after mpv exits.
    const std::string pid_file = fakes_.home() + "/sleeper.pid";
    // The sleep's pid goes to a file so the test can kill it afterwards.
    const std::string program = script("printf 'QZ_STATUS 42 100\\n'\nsleep 20 &\necho $! > '" + pid_file +
                                       "'\nprintf '\\r\\033[KQZ_STATUS 43 100\\r' >&2\n");
    test::StderrCapture capture;
    const auto started = std::chrono::steady_clock::now();
    MpvResult result = run_mpv(program, PlayRequest{"http://cdn.example/a.m3u8", "T", "E", std::nullopt});
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string sleeper = test::read_file(pid_file);
    if (!sleeper.empty()) ::kill(std::stoi(sleeper), SIGKILL);  // our own grandchild only
    ASSERT_TRUE(std::holds_alternative<PlaybackOutcome>(result));
    EXPECT_LT(took, 5s);
    EXPECT_EQ(std::get<PlaybackOutcome>(result).duration_secs, 100);
    // The stdout position 42 always counts; the stderr 43 may or may not be read before run_mpv
    // returns, so only a lower bound is checked.
    EXPECT_GE(std::get<PlaybackOutcome>(result).position_secs, 42);
}

// As on the other back-ends, a headset gets bluealsa started (when it does
// not run yet) and the speaker muted.
TEST_F(MpvSession, HeadsetStartsBluealsaMutesTheSpeakerAndRoutesThere) {
    // pgrep exits with 1, meaning bluealsa is not running, so run_mpv starts it.
    fakes_.add_program("pgrep", 1);
    fakes_.add_device_program("/usr/bin/bluealsa");
    // The space and newline around the address are trimmed before it goes into the device name.
    test::write_file(fakes_.root("/tmp/btdev_addr"), " AA:BB:CC:DD:EE:FF\n");
    const std::string program = script("exit 0\n");
    test::StderrCapture capture;
    // Resume 3725 and no status from the script, so the final position stays 3725.
    MpvResult result = run_mpv(program, PlayRequest{"http://cdn.example/a.m3u8", "T", "E", 3725});
    ASSERT_TRUE(std::holds_alternative<PlaybackOutcome>(result));
    EXPECT_EQ(capture.text(),
              "[Player] Routing MPV to Bluetooth audio device: alsa/bluealsa:DEV=AA:BB:CC:DD:EE:FF\n"
              "[Player] MPV playback ended. final_pos: 3725s, final_dur: 0s\n");
    EXPECT_EQ(args_seen(), mpv_args("http://cdn.example/a.m3u8", 3725, "AA:BB:CC:DD:EE:FF"));
    // Muting the speaker writes "1\n" to its mute file.
    EXPECT_EQ(test::read_file(fakes_.root("/sys/class/speaker/mute")), "1\n");
    // bluealsa is started without being waited for, so its log line can come late; the test waits
    // up to 5 s, then removes it and checks the rest in order.
    EXPECT_TRUE(fakes_.wait_for_line("/usr/bin/bluealsa -p a2dp-source", 5s)) << ::testing::PrintToString(fakes_.log());
    Args log = fakes_.log();
    std::erase(log, "/usr/bin/bluealsa -p a2dp-source");
    // The remaining runs in order: the pgrep check, then both tinymix controls set to 0.
    EXPECT_EQ(log, (Args{"pgrep -x bluealsa", "tinymix set 14 0", "tinymix set 15 0"}));
}

// mpv paused: its position goes to the history's checkpoint at once.
TEST_F(MpvSession, APauseHandsThePositionToTheCheckpoint) {
    const std::string program =
        script("printf 'QZ_STATUS 41.2 1500 no\\n'\nsleep 0.4\nprintf 'QZ_STATUS 42.0 1500 yes\\n'\nsleep 0.6\n");
    std::vector<std::pair<int64_t, int64_t>> checkpoints;
    PlayRequest request{"http://cdn.example/a.m3u8", "T", "E", std::nullopt};
    // Records every checkpoint call with its position and duration.
    request.checkpoint = [&](int64_t position, int64_t duration) { checkpoints.emplace_back(position, duration); };
    test::StderrCapture capture;
    MpvResult result = run_mpv(program, request);
    ASSERT_TRUE(std::holds_alternative<PlaybackOutcome>(result));
    EXPECT_EQ(std::get<PlaybackOutcome>(result).result, PlaybackResult::Played);
    // Only the paused line triggers a checkpoint; the earlier unpaused 41.2 gives none, and
    // neither does the exit.
    EXPECT_EQ(checkpoints, (std::vector<std::pair<int64_t, int64_t>>{{42, 1500}}));
}

struct FailCase {
    const char* name;
    bool headset;
    std::string expected_backend;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class MpvSpawnFailure : public MpvSession, public ::testing::WithParamInterface<FailCase> {};

// An mpv on the search path whose interpreter is missing: found by the
// launcher, yet it cannot be started.
TEST_P(MpvSpawnFailure, FallsBackToTheNativeChoiceOfItsHeadsetState) {
    const FailCase& c = GetParam();
    // The script's interpreter does not exist, so starting it fails with "No such file or
    // directory" although the file is present and executable.
    test::write_file(fakes_.bin() + "/mpv", "#!/nonexistent/interpreter\n");
    ::chmod((fakes_.bin() + "/mpv").c_str(), 0755);
    // The hardware player binary exists; an empty btdev_addr file marks a headset with no address.
    test::write_file(fakes_.root("/usr/bin/tplayerslave"), "");
    if (c.headset) test::write_file(fakes_.root("/tmp/btdev_addr"), "");

    std::vector<std::string> ran;
    PlaybackBackends backends;
    // The real run_mpv, so the spawn failure passes through start_playback's fallback choice.
    backends.mpv = run_mpv;
    backends.hardware = [&](Framebuffer&, const PlayRequest&) {
        ran.push_back("hardware");
        return PlaybackOutcome{1, PlaybackAction::Exited, 2};
    };
    backends.ffmpeg = [&](Framebuffer&, const PlayRequest&) {
        ran.push_back("ffmpeg");
        return PlaybackOutcome{3, PlaybackAction::Exited, 4};
    };
    // An 8x8 framebuffer in memory, so no display is needed.
    Framebuffer fb = Framebuffer::in_memory(8, 8);
    test::StderrCapture capture;
    PlaybackOutcome outcome = start_playback(fb, PlayRequest{"http://cdn.example/a.m3u8", "T", "E", 12},
                                             LaunchOptions{"http://127.0.0.1:9", "signed.example", "signed"}, backends);
    const std::string err = capture.text();
    // Exactly one fallback runs: the hardware player for the speaker, ffmpeg for a headset.
    EXPECT_EQ(ran, std::vector<std::string>{c.expected_backend}) << err;
    EXPECT_EQ(outcome.position_secs, c.expected_backend == "hardware" ? 1 : 3);
    EXPECT_NE(err.find("[Player] Failed to spawn mpv (No such file or directory). Falling back...\n"),
              std::string::npos)
        << err;
    // No end line, because mpv never ran.
    EXPECT_EQ(err.find("MPV playback ended"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Headset, MpvSpawnFailure,
                         ::testing::Values(FailCase{"SpeakerToHardwarePlayer", false, "hardware"},
                                           FailCase{"HeadsetToFfmpeg", true, "ffmpeg"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MpvSession, MissingProgramIsReportedWithItsHeadsetState) {
    test::write_file(fakes_.root("/tmp/btdev_addr"), "");
    test::StderrCapture capture;
    // No mpv exists at this path under the fake root.
    MpvResult result = run_mpv(fakes_.root("/usr/bin/mpv"), PlayRequest{"http://cdn.example/a", "T", "E", 9});
    ASSERT_TRUE(std::holds_alternative<MpvNotStarted>(result));
    // The headset state comes back with the failure so that the caller can choose a fallback
    // back-end.
    EXPECT_TRUE(std::get<MpvNotStarted>(result).bluetooth_headset);
    // The routing line comes before the spawn attempt, and the empty address gives the bare device
    // alsa/bluealsa.
    EXPECT_EQ(capture.text(),
              "[Player] Routing MPV to Bluetooth audio device: alsa/bluealsa\n"
              "[Player] Failed to spawn mpv (No such file or directory). Falling back...\n");
}

}  // namespace
}  // namespace qz
