// ctest-labels: host
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "player/launcher.h"
#include "support/stderr_capture.h"
#include "support/play_fakes.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The same options go to every start_playback call in this file, so differences between cases come
// only from device files, programs and back-ends.
const LaunchOptions OPTIONS{"http://127.0.0.1:9", "signed.example", "signed"};
// Device paths are written under the fake root through fakes_.root. In the rows below, the
// hardware player runs only when HW exists and BT does not; an existing BT file sends playback to
// ffmpeg instead.
const char* const HW = "/usr/bin/tplayerslave";
const char* const BT = "/tmp/btdev_addr";
const char* const SYSTEM_MPV = "/usr/bin/mpv";
// In the rows below, CARD_MPV is preferred over SYSTEM_MPV and over an mpv on the search path, and
// SYSTEM_MPV is preferred over the hardware player.
const char* const CARD_MPV = "/mnt/SDCARD/System/bin/mpv";

// Back-ends that note what they were handed and end with outcomes of their
// own, so the test sees which one ran and that its outcome came back.
struct ScriptedBackends {
    // One back-end call; program is filled only for mpv, with the program it was asked to run.
    struct Run {
        std::string backend;
        std::string program;
        PlayRequest request;
    };
    std::vector<Run> runs;
    // When set, the mpv back-end returns this instead of an outcome, and the launcher must then
    // try another back-end.
    std::optional<MpvNotStarted> mpv_fails;
    // When set: the stay-awake flag's text as each back-end found it
    // ("<none>" when absent), in the order they ran.
    std::string awake_flag;
    Lines awake_during;

    // Does nothing unless a test sets awake_flag, so only the stay-awake cases record. read_file
    // follows a planted link, which is why a link case sees the target's text.
    void note_flag() {
        if (awake_flag.empty()) return;
        awake_during.push_back(test::path_exists(awake_flag) ? test::read_file(awake_flag) : "<none>");
    }

    // Each back-end has its own outcome, so the test can tell whose outcome start_playback
    // returned.
    static constexpr PlaybackOutcome HARDWARE_OUTCOME{101, PlaybackAction::NextEpisode, 1500};
    static constexpr PlaybackOutcome FFMPEG_OUTCOME{202, PlaybackAction::PrevEpisode, 2500};
    static constexpr PlaybackOutcome MPV_OUTCOME{303, PlaybackAction::Exited, 3500};

    // The lambdas capture this, so the table must not outlive this object; here it lives in the
    // fixture for the whole test.
    PlaybackBackends table() {
        PlaybackBackends b;
        b.hardware = [this](Framebuffer&, const PlayRequest& r) {
            runs.push_back({"hardware", "", r});
            note_flag();
            return HARDWARE_OUTCOME;
        };
        b.ffmpeg = [this](Framebuffer&, const PlayRequest& r) {
            runs.push_back({"ffmpeg", "", r});
            note_flag();
            return FFMPEG_OUTCOME;
        };
        b.mpv = [this](const std::string& program, const PlayRequest& r) -> MpvResult {
            runs.push_back({"mpv", program, r});
            note_flag();
            if (mpv_fails) return *mpv_fails;
            return MPV_OUTCOME;
        };
        return b;
    }
};

bool same(const PlaybackOutcome& a, const PlaybackOutcome& b) {
    return a.position_secs == b.position_secs && a.action == b.action && a.duration_secs == b.duration_secs &&
           a.result == b.result;
}

// A console under a device root with the mixer tools, bluealsa and ALSA
// override files in place.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        // pgrep exits 1, meaning no matching process was found, so the launcher goes on to start
        // bluealsa; tinymix exits 0.
        for (const char* tool : {"tinymix", "pgrep"}) fakes_.add_program(tool, tool == std::string("pgrep") ? 1 : 0);
        fakes_.add_device_program("/usr/bin/bluealsa");
        // The speaker directory has to exist before the mute file can be written into it.
        test::make_dirs(fakes_.root("/sys/class/speaker"));
        // Seeds every override file, so the tests can see which ones the launcher removed.
        for (const std::string& file : alsa_files()) test::write_file(file, "pcm.!default bluealsa\n");
    }

    Lines alsa_files() const {
        return {fakes_.root("/tmp/asound_bt.conf"), fakes_.root("/root/.asoundrc"), fakes_.home() + "/.asoundrc"};
    }

    // Returns false as soon as any one file is gone, whatever the environment variable holds; true
    // needs all three files and a set variable.
    bool alsa_overrides_left() const {
        for (const auto& file : alsa_files()) {
            if (!test::path_exists(file)) return false;
        }
        return std::getenv("ALSA_CONFIG_PATH") != nullptr;
    }

    test::PlayFakes fakes_;
    // Sets ALSA_CONFIG_PATH for the test, so clearing it can be observed.
    test::EnvGuard alsa_path_{"ALSA_CONFIG_PATH", "/tmp/asound_bt.conf"};
    // Back-ends receive this framebuffer; the scripted ones ignore it.
    Framebuffer fb_ = Framebuffer::in_memory(32, 24);
    ScriptedBackends scripted_;
};

struct SessionCase {
    const char* name;
    std::vector<const char*> device_files;
    bool mpv_on_path;
    std::optional<MpvNotStarted> mpv_fails;
    Lines backends_run;
    const char* mpv_program;  // a device path (under the root) or "mpv"; "" when mpv does not run
    bool audio_prepared;      // ALSA overrides cleared before a native back-end
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class LauncherChoice : public Launcher, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(LauncherChoice, HandsTheResolvedRequestToTheChosenBackend) {
    const SessionCase& c = GetParam();
    // Empty files are enough, because only the presence of each device file is checked.
    for (const char* file : c.device_files) test::write_file(fakes_.root(file), "");
    if (c.mpv_on_path) fakes_.add_program("mpv");
    scripted_.mpv_fails = c.mpv_fails;

    // The https URL reaches every back-end as http with the same host, path and query; the https
    // inside the query is left alone.
    const PlayRequest request{"https://cdn.example/ep1.m3u8?next=https://b.example", "Mắt Biếc", "Tập 1", 754};
    PlaybackOutcome outcome = start_playback(fb_, request, OPTIONS, scripted_.table());

    Lines ran;
    for (const auto& run : scripted_.runs) {
        ran.push_back(run.backend);
        EXPECT_EQ(run.request.url, "http://cdn.example/ep1.m3u8?next=https://b.example");
        EXPECT_EQ(run.request.title, request.title);
        EXPECT_EQ(run.request.episode_label, request.episode_label);
        EXPECT_EQ(run.request.resume_secs, request.resume_secs);
    }
    ASSERT_EQ(ran, c.backends_run);
    const std::string last = ran.back();
    // After a fallback, the outcome must be the second back-end's, not the one that failed to
    // start.
    EXPECT_TRUE(same(outcome, last == "mpv"        ? ScriptedBackends::MPV_OUTCOME
                              : last == "hardware" ? ScriptedBackends::HARDWARE_OUTCOME
                                                   : ScriptedBackends::FFMPEG_OUTCOME));
    if (ran.front() == "mpv") {
        const std::string program = c.mpv_program;
        // A program path that starts with '/' is a device path mapped under the root; otherwise it
        // is the bare name found on the search path.
        EXPECT_EQ(scripted_.runs.front().program, program.front() == '/' ? fakes_.root(program) : program);
    }
    EXPECT_EQ(alsa_overrides_left(), !c.audio_prepared);
    const bool headset = std::find(c.device_files.begin(), c.device_files.end(), BT) != c.device_files.end();
    // Without audio preparation, the fake programs must not have run at all.
    if (!c.audio_prepared) {
        EXPECT_EQ(fakes_.log(), Lines{}) << "no speaker or bluealsa commands";
    } else if (headset) {
        // bluealsa starts in the background, so this waits up to five seconds for its log line.
        EXPECT_TRUE(fakes_.wait_for_line("/usr/bin/bluealsa -p a2dp-source", 5s));
        EXPECT_EQ(test::read_file(fakes_.root("/sys/class/speaker/mute")), "1\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, LauncherChoice,
    ::testing::Values(
        SessionCase{"MpvOnPathBeatsHardware", {HW}, true, std::nullopt, {"mpv"}, "mpv", false},
        SessionCase{"SystemMpvWithHeadset", {SYSTEM_MPV, HW, BT}, false, std::nullopt, {"mpv"}, SYSTEM_MPV, false},
        SessionCase{"CardMpvFirst", {CARD_MPV, SYSTEM_MPV}, true, std::nullopt, {"mpv"}, CARD_MPV, false},
        SessionCase{"MpvFailsToHardware", {HW}, true, MpvNotStarted{false}, {"mpv", "hardware"}, "mpv", false},
        // The headset state mpv's command line was built with decides, not a
        // second look at the file.
        SessionCase{"MpvFailsWithHeadsetToFfmpeg", {HW}, true, MpvNotStarted{true}, {"mpv", "ffmpeg"}, "mpv", false},
        SessionCase{"MpvFailsWithoutHeadsetToHardware", {HW, BT}, true, MpvNotStarted{false}, {"mpv", "hardware"},
                    "mpv", false},
        SessionCase{"HardwareWithoutHeadset", {HW}, false, std::nullopt, {"hardware"}, "", true},
        SessionCase{"HeadsetNeedsFfmpeg", {HW, BT}, false, std::nullopt, {"ffmpeg"}, "", true},
        SessionCase{"NothingInstalled", {}, false, std::nullopt, {"ffmpeg"}, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Launcher, HeadsetRoutingBeforeANativeBackend) {
    // The surrounding spaces and newline must be trimmed from the address printed below.
    test::write_file(fakes_.root(BT), "  11:22:33:44:55:66\n");
    test::StderrCapture capture;
    route_audio_for_native_backend();
    EXPECT_EQ(capture.text(), "[Player] Bluetooth audio device detected: 11:22:33:44:55:66\n");
    EXPECT_FALSE(alsa_overrides_left());
    EXPECT_EQ(test::read_file(fakes_.root("/sys/class/speaker/mute")), "1\n");
    // bluealsa starts in the background; the speaker commands follow at once.
    ASSERT_TRUE(fakes_.wait_for_line("/usr/bin/bluealsa -p a2dp-source", 5s));
    Lines log = fakes_.log();
    Lines speaker;
    for (const auto& line : log) {
        if (line.starts_with("tinymix")) speaker.push_back(line);
    }
    EXPECT_EQ(speaker, (Lines{"tinymix set 14 0", "tinymix set 15 0"}));
    // Four lines exactly, so nothing else ran.
    EXPECT_EQ(log.size(), 4u) << "pgrep, bluealsa and the two mixer commands";
}

// With no BT file, there is no message and no command, yet the override files are still removed.
TEST_F(Launcher, WithoutHeadsetOnlyTheOverridesGo) {
    test::StderrCapture capture;
    route_audio_for_native_backend();
    EXPECT_EQ(capture.text(), "");
    EXPECT_FALSE(test::path_exists(fakes_.root("/tmp/asound_bt.conf")));
    EXPECT_FALSE(test::path_exists(fakes_.home() + "/.asoundrc"));
    EXPECT_EQ(fakes_.log(), Lines{});
}

class RefusedUrl : public Launcher, public ::testing::WithParamInterface<const char*> {};

// A refused URL is a stream that cannot be played: Failed, so the history
// keeps its place and the user is told.
TEST_P(RefusedUrl, ReachesNoPlayerAndFailsAtTheResumePosition) {
    test::write_file(fakes_.root(HW), "");
    test::write_file(fakes_.root(BT), "");
    fakes_.add_program("mpv");
    test::StderrCapture capture;
    PlaybackOutcome outcome = start_playback(fb_, PlayRequest{GetParam(), "T", "E", 42}, OPTIONS, scripted_.table());
    EXPECT_TRUE(scripted_.runs.empty());
    EXPECT_TRUE(same(outcome, PlaybackOutcome{42, PlaybackAction::Exited, 0, PlaybackResult::Failed}));
    const std::string refusal = "[Player] Refusing stream URL that is not http(s): " + std::string(GetParam()) + "\n";
    EXPECT_NE(capture.text().find(refusal), std::string::npos) << capture.text();
    EXPECT_TRUE(alsa_overrides_left());
    EXPECT_EQ(fakes_.log(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Urls, RefusedUrl,
                         ::testing::Values("-o/tmp/stolen", "--config=/etc/passwd", "file:///etc/shadow", "",
                                           "rtmp://live.example/a", "HTTP://cdn.example/a", " https://cdn.example/a"));

TEST_F(Launcher, RefusalWithoutResumeEndsAtZero) {
    // A missing resume position and a negative one both end at position 0.
    for (std::optional<int64_t> resume : {std::optional<int64_t>{}, std::optional<int64_t>{-8}}) {
        PlaybackOutcome outcome = start_playback(fb_, PlayRequest{"-x", "T", "E", resume}, OPTIONS, scripted_.table());
        EXPECT_TRUE(same(outcome, PlaybackOutcome{0, PlaybackAction::Exited, 0, PlaybackResult::Failed}));
    }
}

// The program's own mpv back-end runs the mpv found on the search path; one
// that reports nothing and exits 0 (the user quit while it loaded) ends
// where it was asked to start, not played.
TEST_F(Launcher, ProductionBackendsRunMpvFromThePath) {
    test::write_file(fakes_.root(HW), "");
    fakes_.add_program("mpv");
    test::StderrCapture capture;
    PlaybackOutcome outcome =
        start_playback(fb_, PlayRequest{"http://cdn.example/a.m3u8", "T", "E", 61}, OPTIONS, production_backends());
    EXPECT_TRUE(same(outcome, PlaybackOutcome{61, PlaybackAction::Exited, 0, PlaybackResult::NotStarted}));
    const Lines log = fakes_.log();
    // One logged line only, so no other back-end is tried after mpv ends this way.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("mpv --fs ")) << log[0];
    // 61 seconds is shown as 01:01 in the on-screen message.
    EXPECT_TRUE(log[0].ends_with(" --start=61 --osd-msg1=▶ TIẾP TỤC TẠI 01:01 http://cdn.example/a.m3u8")) << log[0];
    EXPECT_NE(capture.text().find("[Player] MPV playback ended. final_pos: 61s, final_dur: 0s\n"), std::string::npos);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// "1" in /tmp/stay_awake for the whole session, whichever back-ends run and
// however it ends, and no flag afterwards; a flag that was there before
// belongs to someone else and is neither written nor removed, and a link
// planted there is not followed.
struct AwakeCase {
    const char* name;
    const char* url;
    bool mpv_fails;
    // nullopt means no flag file existed before the session.
    std::optional<std::string> before;  // the flag's text before the session; nullopt: none
    bool planted_link;                  // the flag is a link to another file
    Lines during;                       // as each back-end found it
    std::optional<std::string> after;
};

void PrintTo(const AwakeCase& c, std::ostream* os) { *os << c.name; }

class StayAwakeFlag : public Launcher, public ::testing::WithParamInterface<AwakeCase> {};

TEST_P(StayAwakeFlag, IsUpForTheSessionAndOnlyOurs) {
    const AwakeCase& c = GetParam();
    const std::string flag = fakes_.root("/tmp/stay_awake");
    const std::string target = fakes_.root("/tmp/elsewhere");
    test::write_file(fakes_.root(HW), "");
    fakes_.add_program("mpv");
    if (c.before) test::write_file(flag, *c.before);
    if (c.planted_link) {
        test::write_file(target, "theirs");
        // The flag is created as a link to target before the session starts.
        ASSERT_EQ(::symlink(target.c_str(), flag.c_str()), 0);
    }
    if (c.mpv_fails) scripted_.mpv_fails = MpvNotStarted{false};
    scripted_.awake_flag = flag;
    test::StderrCapture capture;
    start_playback(fb_, PlayRequest{c.url, "T", "E", std::nullopt}, OPTIONS, scripted_.table());
    EXPECT_EQ(scripted_.awake_during, c.during);
    // nullopt here means the flag must be gone once the session ends.
    EXPECT_EQ(test::path_exists(flag) ? std::optional<std::string>(test::read_file(flag)) : std::nullopt, c.after);
    if (c.planted_link) {
        // The link's target must keep its text, since nothing is written through the link.
        EXPECT_EQ(test::read_file(target), "theirs");
    }
}

// A failed mpv start followed by another back-end sees "1" twice, and a refused URL runs no
// back-end at all. A flag that already existed, even an empty one, is left with its text and is
// not removed. A planted link shows the target's "theirs" both during and after the session.
INSTANTIATE_TEST_SUITE_P(
    Sessions, StayAwakeFlag,
    ::testing::Values(AwakeCase{"OneBackend", "http://cdn.example/a.mp4", false, std::nullopt, false, {"1"},
                                std::nullopt},
                      AwakeCase{"FailedStartThenAnother", "http://cdn.example/a.mp4", true, std::nullopt, false,
                                {"1", "1"}, std::nullopt},
                      AwakeCase{"RefusedUrl", "file:///etc/passwd", false, std::nullopt, false, {}, std::nullopt},
                      AwakeCase{"AlreadyThere", "http://cdn.example/a.mp4", false, "1\n", false, {"1\n"}, "1\n"},
                      AwakeCase{"SomeoneElsesText", "http://cdn.example/a.mp4", false, "", false, {""}, ""},
                      AwakeCase{"PlantedLink", "http://cdn.example/a.mp4", false, std::nullopt, true, {"theirs"},
                                "theirs"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
