// ctest-labels: host
// The ffmpeg pipeline's pure parts as tables (filter, sound loops, command
// line, duration lines, ffmpeg's report, the end rule) and its command line
// run by the real /bin/sh with hostile sources and headset addresses.
#include "player/pipeline.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "process/command.h"
#include "support/env_guard.h"
#include "support/files.h"
#include "support/play_fakes.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

struct FilterCase {
    uint32_t width, height;
    const char* filter;
};

class VideoFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(VideoFilter, LargestSixteenByNineBoxCentred) {
    EXPECT_EQ(pipeline_video_filter(GetParam().width, GetParam().height), GetParam().filter);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, VideoFilter,
    ::testing::Values(FilterCase{1024, 768, "scale=1024:576:flags=fast_bilinear,pad=1024:768:0:96:black"},
                      FilterCase{1280, 720, "scale=1280:720:flags=fast_bilinear"},
                      // Tall: the box spans the width, bands above and below.
                      FilterCase{720, 1280, "scale=720:405:flags=fast_bilinear,pad=720:1280:0:437:black"},
                      // Wider than 16:9: the box spans the height, bands left and right.
                      FilterCase{2000, 720, "scale=1280:720:flags=fast_bilinear,pad=2000:720:360:0:black"},
                      FilterCase{0, 0, "scale=0:0:flags=fast_bilinear"}),
    [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

// What ends each sound loop's round that found no device.
const std::string RETRY_TAIL =
    "; ret=$?; [ $ret -eq 0 ] && break; sleep 1; [ $(dd bs=4096 count=47 2>/dev/null | wc -c) -gt 0 ] || break; done)";

TEST(PipelineAudio, TheThreeLoops) {
    EXPECT_EQ(pipeline_audio_command(std::nullopt),
              "(while true; do aplay -D PlaybackHpoutSpeaker -q -t raw -f S16_LE -r 48000 -c 2 --buffer-time=80000 "
              "--period-time=20000 - 2>/dev/null || aplay -D PlaybackDmix -q -t raw -f S16_LE -r 48000 -c 2 "
              "--buffer-time=80000 --period-time=20000 - 2>/dev/null || aplay -D default -q -t raw -f S16_LE -r "
              "48000 -c 2 - 2>/dev/null || aplay -q -t raw -f S16_LE -r 48000 -c 2 - 2>/dev/null" +
                  RETRY_TAIL);
    EXPECT_EQ(pipeline_audio_command(std::string("AA:BB:CC:DD:EE:FF")),
              "(while true; do aplay -D bluealsa:DEV=AA:BB:CC:DD:EE:FF -q -t raw -f S16_LE -r 48000 -c 2 "
              "--buffer-time=200000 --period-time=50000 - 2>/dev/null || aplay -D bluealsa -q -t raw -f S16_LE -r "
              "48000 -c 2 --buffer-time=200000 --period-time=50000 - 2>/dev/null || aplay -D default -q -t raw -f "
              "S16_LE -r 48000 -c 2 - 2>/dev/null" +
                  RETRY_TAIL);
    EXPECT_EQ(pipeline_audio_command(std::string()),
              "(while true; do aplay -D bluealsa -q -t raw -f S16_LE -r 48000 -c 2 --buffer-time=200000 "
              "--period-time=50000 - 2>/dev/null || aplay -D default -q -t raw -f S16_LE -r 48000 -c 2 - "
              "2>/dev/null" +
                  RETRY_TAIL);
}

const PipelineSpec PROXIED{"http://127.0.0.1:8989/stream.m3u8", "scale=1280:720:flags=fast_bilinear", "AUDIO"};

TEST(PipelineCommand, TheDeviceCommandLine) {
    test::EnvGuard root("QZ_DEVICE_ROOT", "");
    EXPECT_EQ(pipeline_command(PROXIED, 0),
              "{ /usr/bin/ffmpeg -threads 3 -probesize 256k -analyzeduration 1000000 -err_detect ignore_err -fflags "
              "+discardcorrupt+nobuffer+fastseek -user_agent \"Mozilla/5.0\" -i http://127.0.0.1:8989/stream.m3u8 "
              "-map 0:v:0 -vf scale=1280:720:flags=fast_bilinear -pix_fmt bgra -vsync 2 -f fbdev /dev/fb0 -map "
              "'0:a:0?' -af \"aresample=async=1000:min_hard_comp=0.100000:first_pts=0\" -f s16le -ar 48000 -ac 2 - "
              "-progress pipe:3 -nostats -nostdin 2>&4; echo \"ffmpeg_status=$?\" >&3; } | AUDIO 3>&- 4>&-");
}

// A stream without sound: the picture alone, held to its own pace by -re,
// and no sound loop.
TEST(PipelineCommand, WithoutAudioThePictureAlone) {
    test::EnvGuard root("QZ_DEVICE_ROOT", "");
    PipelineSpec silent = PROXIED;
    silent.with_audio = false;
    EXPECT_EQ(pipeline_command(silent, 30),
              "{ /usr/bin/ffmpeg -ss 30 -threads 3 -probesize 256k -analyzeduration 1000000 -err_detect ignore_err "
              "-fflags +discardcorrupt+nobuffer+fastseek -re -user_agent \"Mozilla/5.0\" -i "
              "http://127.0.0.1:8989/stream.m3u8 -map 0:v:0 -vf scale=1280:720:flags=fast_bilinear -pix_fmt bgra "
              "-vsync 2 -f fbdev /dev/fb0 -progress pipe:3 -nostats -nostdin 2>&4; echo "
              "\"ffmpeg_status=$?\" >&3; }");
}

TEST(PipelineCommand, SeekOptionOnlyAboveZero) {
    test::EnvGuard root("QZ_DEVICE_ROOT", "");
    EXPECT_TRUE(pipeline_command(PROXIED, 754).starts_with("{ /usr/bin/ffmpeg -ss 754 -threads 3 "));
    for (int64_t start : {int64_t{0}, int64_t{-5}}) {
        EXPECT_EQ(pipeline_command(PROXIED, start).find("-ss"), std::string::npos) << start;
    }
}

TEST(PipelineCommand, LocalPlaylistMayOpenHttpSegments) {
    test::EnvGuard root("QZ_DEVICE_ROOT", "");
    PipelineSpec local = PROXIED;
    local.source = "/tmp/trimui_player/stream.m3u8";
    // ffmpeg 5.1 refuses to start when a file input is given -user_agent.
    EXPECT_NE(pipeline_command(local, 0).find(" -fflags +discardcorrupt+nobuffer+fastseek -protocol_whitelist "
                                              "file,http,https,tcp,tls,crypto -i /tmp/trimui_player/stream.m3u8 -map"),
              std::string::npos)
        << pipeline_command(local, 0);
    for (const char* url : {"http://127.0.0.1:8989/video", "https://cdn.example/a.m3u8"}) {
        local.source = url;
        EXPECT_EQ(pipeline_command(local, 0).find("protocol_whitelist"), std::string::npos) << url;
    }
}

// ------------------------------------------------------------ the real shell

// Sources and addresses that would leave a double-quoted word, run a
// command or split into several arguments.
const std::vector<std::string> HOSTILE = {
    "http://x/a\".m3u8",
    "http://x/$(touch MARKER)/a.m3u8",
    "http://x/`touch MARKER`.m3u8",
    "http://x/a'; touch MARKER; echo '.m3u8",
    "http://x/a\\\"; touch MARKER; #",
    "http://x/a\ntouch MARKER\n.m3u8",
    "http://x/${HOME}$$ a?b*c&d|e;f>g<h",
    "/tmp/it's here/stream.m3u8",
};

// Under a device root whose usr/bin/ffmpeg writes every argument it got, and
// an aplay on the search path that does the same.
class PipelineShell : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dump = "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '";
        test::write_script(fakes_.root("/usr/bin/ffmpeg"), dump + fakes_.root("/ffmpeg.args") + "'\n");
        test::write_script(fakes_.bin() + "/aplay", dump + fakes_.root("/aplay.args") + "'\n");
        test::make_dirs(fakes_.root("/tmp"));
    }

    static std::vector<std::string> args_in(const std::string& path) {
        std::vector<std::string> args;
        const std::string text = test::read_file(path);
        for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
            args.push_back(text.substr(start, end - start));
        }
        return args;
    }

    // Runs the pipeline to its end from the working folder, where MARKER
    // would appear.
    int run(const PipelineSpec& pipeline, int64_t start_secs) {
        auto spawned = start_pipeline(pipeline, start_secs);
        auto* child = std::get_if<ReportingChild>(&spawned);
        if (child == nullptr) {
            ADD_FAILURE() << std::get<SpawnError>(spawned).message;
            return -1;
        }
        return child->process.wait();
    }

    test::PlayFakes fakes_;
    test::TempDir cwd_;
};

TEST_F(PipelineShell, HostileSourcesReachFfmpegAsOneArgumentAndRunNothing) {
    for (const std::string& source : HOSTILE) {
        ASSERT_EQ(::chdir(cwd_.path().c_str()), 0);
        const PipelineSpec pipeline{source, "scale=1280:720:flags=fast_bilinear", pipeline_audio_command(std::nullopt)};
        const int status = run(pipeline, 42);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << source;
        const auto args = args_in(fakes_.root("/ffmpeg.args"));
        const auto input = std::find(args.begin(), args.end(), "-i");
        ASSERT_NE(input, args.end()) << source;
        ASSERT_NE(input + 1, args.end());
        EXPECT_EQ(*(input + 1), source);
        EXPECT_EQ(args.size(), 42u) << source;
        EXPECT_EQ(args[0], "-ss");
        EXPECT_EQ(args[1], "42");
        EXPECT_FALSE(test::path_exists(cwd_ / "MARKER")) << source;
    }
    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(PipelineShell, HostileHeadsetAddressReachesAplayAsOneDevice) {
    for (const std::string& address : HOSTILE) {
        ASSERT_EQ(::chdir(cwd_.path().c_str()), 0);
        const PipelineSpec pipeline{"http://127.0.0.1:8989/video", "scale=1280:720:flags=fast_bilinear",
                                    pipeline_audio_command(address)};
        run(pipeline, 0);
        const auto args = args_in(fakes_.root("/aplay.args"));
        ASSERT_GE(args.size(), 2u) << address;
        EXPECT_EQ(args[0], "-D");
        EXPECT_EQ(args[1], "bluealsa:DEV=" + address);
        EXPECT_EQ(args.size(), 14u) << address;
        EXPECT_FALSE(test::path_exists(cwd_ / "MARKER")) << address;
    }
    ASSERT_EQ(::chdir("/"), 0);
}

// The shell's wait status once it ended within timeout; nothing after that,
// and then its whole process group (which it leads) is ended.
std::optional<int> wait_or_end_group(ChildProcess& shell, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<int> status;
    while (!(status = shell.try_wait()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    if (!status) shell.signal_group(SIGKILL);
    return status;
}

// Whatever someone planted at the log's fixed path in /tmp (a link to a
// file of the user's, a hard link to one, a FIFO) is replaced: ffmpeg's
// text lands in a new regular file and the planted one is untouched.
TEST_F(PipelineShell, APlantedLogIsReplacedNeverWrittenThrough) {
    fakes_.link_real("cat");
    test::write_script(fakes_.root("/usr/bin/ffmpeg"), "printf 'ffmpeg says\\n' >&2\n");
    const std::string log = fakes_.root("/tmp/qz_nuvalto_ffmpeg.log");
    const std::string victim = cwd_ / "victim";
    const std::vector<std::pair<std::string, std::function<void()>>> plants = {
        {"symbolic link", [&] { std::filesystem::create_symlink(victim, log); }},
        {"hard link", [&] { std::filesystem::create_hard_link(victim, log); }},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
    };
    for (const auto& [name, plant] : plants) {
        SCOPED_TRACE(name);
        std::filesystem::remove(log);
        test::write_file(victim, "the user's own file\n");
        plant();
        auto spawned = start_pipeline(PipelineSpec{"http://127.0.0.1:8989/video", "scale=8:8", "cat >/dev/null"}, 0);
        ASSERT_TRUE(std::holds_alternative<ReportingChild>(spawned));
        const std::optional<int> status = wait_or_end_group(std::get<ReportingChild>(spawned).process, 5s);
        EXPECT_TRUE(status.has_value()) << "the pipeline hung on the planted log";
        EXPECT_EQ(test::read_file(victim), "the user's own file\n");
        EXPECT_FALSE(std::filesystem::is_symlink(log));
        // Read only as a regular file: a FIFO left there would block the read.
        ASSERT_TRUE(std::filesystem::is_regular_file(log));
        EXPECT_EQ(test::read_file(log), "ffmpeg says\n");
    }
}

// The speaker's sound loop run by the real sh behind a stand-in for ffmpeg
// that writes one second of PCM and ends, with an aplay that cannot open its
// device (it reads nothing and fails): the loop pauses between rounds and
// ends once the sound is gone, instead of starting aplay for ever.
TEST(PipelineSoundLoop, NoDeviceNeverSpinsAndEndsWithTheSound) {
    test::PlayFakes fakes;
    for (const char* tool : {"dd", "wc", "sleep", "head"}) fakes.link_real(tool);
    const std::string starts = fakes.home() + "/aplay.starts";
    test::write_script(fakes.bin() + "/aplay", "echo start >> '" + starts + "'\nexit 1\n");
    const std::string one_second_of_sound =
        "{ i=0; while [ $i -lt 10 ]; do head -c 19200 /dev/zero; sleep 0.1; i=$((i+1)); done; }";
    // Its own process group, so whatever is left is ended by the test.
    auto spawned = spawn_shell_reporting(one_second_of_sound + " | " + pipeline_audio_command(std::nullopt));
    ASSERT_TRUE(std::holds_alternative<ReportingChild>(spawned));
    const auto began = std::chrono::steady_clock::now();
    const std::optional<int> status = wait_or_end_group(std::get<ReportingChild>(spawned).process, 10s);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(status.has_value()) << "the sound loop still ran 10 s after the sound ended";
    EXPECT_LT(took, 6s);
    // Four devices a round, a round about every second or two.
    const size_t count = test::read_file(starts).size() / std::string("start\n").size();
    EXPECT_GE(count, 4u);
    EXPECT_LE(count, 16u) << "aplay starts in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                          << " ms";
}

TEST_F(PipelineShell, SourceWithANulByteIsNotStarted) {
    const PipelineSpec pipeline{std::string("http://x/a\0'; touch MARKER; '", 29), "scale=1:1", "true"};
    EXPECT_TRUE(std::holds_alternative<SpawnError>(start_pipeline(pipeline, 0)));
    EXPECT_FALSE(test::path_exists(fakes_.root("/ffmpeg.args")));
}

// ------------------------------------------------------------- ffmpeg's log

struct DurationCase {
    const char* line;
    std::optional<int64_t> secs;
};

class DurationLine : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationLine, WholeSecondsOrNothing) { EXPECT_EQ(duration_from_log_line(GetParam().line), GetParam().secs); }

INSTANTIATE_TEST_SUITE_P(
    Lines, DurationLine,
    ::testing::Values(DurationCase{"  Duration: 00:42:07.52, start: 0.000000, bitrate: 1500 kb/s", 2528},
                      DurationCase{"  Duration: N/A, bitrate: N/A", std::nullopt},
                      DurationCase{"  Duration: 00:00:06.00, start: 1.400000, bitrate: 0 kb/s", 6},
                      DurationCase{"  Duration: 01:00:00.50, start: 0", 3601},          // halves away from zero
                      DurationCase{"  Duration: 00:00:00.49, start: 0", std::nullopt},  // below 1 s
                      DurationCase{"  Duration: 00:00:04.00", std::nullopt},            // no comma after it
                      DurationCase{"  Duration: 1:2, start: 0", std::nullopt},          // two parts
                      DurationCase{"  Duration: xx:01:05.0, start: 0", 65},  // a part that does not parse is 0
                      DurationCase{"  Duration: 99999999999999:00:00.0, start: 0", std::nullopt},
                      DurationCase{"Stream #0:0: Video: h264", std::nullopt}));

TEST(DurationLog, FirstUsableLineAndNoneForNA) {
    EXPECT_EQ(duration_from_log("Input #0, hls, from 'x':\n  Duration: N/A, bitrate: N/A\n"
                                "Input #1\n  Duration: 00:00:06.00, start: 1.4, bitrate: 0 kb/s\n"
                                "  Duration: 00:10:00.00, start: 0\n"),
              6);
    EXPECT_EQ(duration_from_log("Input #0, hls, from 'x':\n  Duration: N/A, bitrate: N/A\n"), std::nullopt);
    EXPECT_EQ(duration_from_log(""), std::nullopt);
}

// ---------------------------------------------------------- ffmpeg's report

// The report arrives in whatever pieces the pipe gives: blocks split inside
// a line, "N/A" before the first packet, and the shell's status line last.
TEST(PipelineReport, FollowsFramesTimeAndFfmpegsOwnStatus) {
    PipelineReport report;
    EXPECT_EQ(report.frames(), 0);
    EXPECT_EQ(report.played_secs(), 0);
    EXPECT_EQ(report.ffmpeg_status(), std::nullopt);
    report.feed("frame=0\nfps=0.00\nout_time_us=N/A\nout_time_ms=N/A\nprogress=continue\n");
    EXPECT_EQ(report.frames(), 0);
    report.feed("frame=1\nout_time_us=-23000\nprogress=continue\nframe=75\nout_ti");
    EXPECT_EQ(report.frames(), 75);
    EXPECT_EQ(report.played_secs(), 0) << "a negative time before the first packet";
    report.feed("me_us=3008000\r\nout_time=00:00:03.008000\nprogress=end\n");
    EXPECT_EQ(report.played_secs(), 3);
    report.feed("ffmpeg_status=0\n");
    EXPECT_EQ(report.ffmpeg_status(), 0);

    PipelineReport killed;
    killed.feed("ffmpeg_status=137\n");
    EXPECT_EQ(killed.ffmpeg_status(), 137);
}

// Older ffmpeg builds name the time out_time_ms only (in microseconds too);
// junk, overlong lines and impossible statuses change nothing.
TEST(PipelineReport, IgnoresWhatItCannotRead) {
    PipelineReport report;
    report.feed("out_time_ms=61500000\n");
    EXPECT_EQ(report.played_secs(), 61);
    report.feed("frame=12x\nout_time_us=\n=5\nframe\n" + std::string(PipelineReport::MAX_LINE + 5, '7') +
                "\nffmpeg_status=300\nffmpeg_status=-1\nframe=4\n");
    EXPECT_EQ(report.played_secs(), 61);
    EXPECT_EQ(report.frames(), 4);
    EXPECT_EQ(report.ffmpeg_status(), std::nullopt);
    // A line far past the cap is skipped to its end, the next one counts.
    report.feed("frame=" + std::string(3 * PipelineReport::MAX_LINE, '9'));
    report.feed("9\nframe=9\n");
    EXPECT_EQ(report.frames(), 9);
}

TEST(PipelineLog, NoAudioTrackIsRecognised) {
    EXPECT_TRUE(log_says_no_audio("Output #1, s16le, to 'pipe:':\nOutput file #1 does not contain any stream\n"));
    EXPECT_FALSE(log_says_no_audio("  Duration: 00:00:06.00, start: 1.400000, bitrate: 411 kb/s\n"));
}

// --------------------------------------------------------------- the rules

struct EndCase {
    const char* name;
    bool shown;
    std::optional<int> ffmpeg_status;
    int64_t position, duration;
    PipelineEnd end;
};

class EndRule : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndRule, NextEpisodeOnlyWhenFfmpegItselfReachedTheEnd) {
    const EndCase& c = GetParam();
    EXPECT_EQ(pipeline_end(c.shown, c.ffmpeg_status, c.position, c.duration), c.end);
}

constexpr PipelineEnd NEXT{PlaybackAction::NextEpisode, PlaybackResult::Played};
constexpr PipelineEnd STOPPED{PlaybackAction::Exited, PlaybackResult::Played};
constexpr PipelineEnd FAILED{PlaybackAction::Exited, PlaybackResult::Failed};

INSTANTIATE_TEST_SUITE_P(Cases, EndRule,
                         ::testing::Values(EndCase{"end", true, 0, 92, 100, NEXT},
                                           EndCase{"ten_before_end", true, 0, 90, 100, NEXT},
                                           EndCase{"eleven_before_end", true, 0, 89, 100, STOPPED},
                                           EndCase{"middle", true, 0, 50, 100, STOPPED},
                                           EndCase{"no_duration", true, 0, 3, 0, NEXT},
                                           // ffmpeg failed: never the next episode
                                           EndCase{"failed_at_end", true, 1, 95, 100, STOPPED},
                                           EndCase{"failed_no_duration", true, 1, 3, 0, STOPPED},
                                           EndCase{"killed", true, 137, 99, 100, STOPPED},
                                           EndCase{"status_unknown", true, std::nullopt, 99, 100, STOPPED},
                                           // nothing shown: a dead link, whatever the rest says
                                           EndCase{"dead_link", false, 1, 0, 0, FAILED},
                                           EndCase{"nothing_decoded", false, 0, 0, 0, FAILED},
                                           EndCase{"dead_at_resume", false, 8, 1200, 1500, FAILED}),
                         [](const auto& info) { return std::string(info.param.name); });

// The running position from ffmpeg's written time, then the place the
// session reports from it and the best seen (a seek target, or a position
// taken before the duration was known).
struct PositionCase {
    const char* name;
    int64_t base, played, best, duration;
    int64_t running, reported;
};

class PipelinePosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PipelinePosition, NeverPastAKnownDurationNeverBelowTheBest) {
    const PositionCase& c = GetParam();
    const int64_t running = pipeline_position(c.base, c.played, c.duration);
    EXPECT_EQ(running, c.running);
    EXPECT_EQ(pipeline_final_position(running, c.duration, c.best), c.reported);
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelinePosition,
                         ::testing::Values(PositionCase{"from_the_start", 0, 4, 0, 6, 4, 4},
                                           PositionCase{"resumed", 2, 3, 2, 6, 5, 5},
                                           PositionCase{"at_the_end", 2, 4, 2, 6, 6, 6},
                                           // ffmpeg's furthest stream, or segments longer than declared
                                           PositionCase{"written_past_the_end", 0, 7, 0, 6, 6, 6},
                                           PositionCase{"resumed_past_the_end", 2, 5, 2, 6, 6, 6},
                                           PositionCase{"long_past_the_end", 100, 20, 100, 100, 100, 100},
                                           PositionCase{"best_past_the_end", 0, 3, 7, 6, 3, 6},
                                           PositionCase{"seek_target_not_reached", 40, 0, 70, 100, 40, 70},
                                           PositionCase{"no_duration_yet", 0, 7, 0, 0, 7, 7},
                                           PositionCase{"best_without_duration", 0, 5, 7, 0, 5, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
