// ctest-labels: host
#include "player/audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/play_fakes.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

struct VolumeTextCase {
    const char* name;
    const char* text;
    uint32_t level;
};

void PrintTo(const VolumeTextCase& c, std::ostream* os) { *os << c.name; }

class StoredVolumeText : public ::testing::TestWithParam<VolumeTextCase> {};

// Read together, the cases require a single top-level object whose "vol" is a whole, non-negative
// JSON integer. Such values pass through, and anything above 20 becomes 20 (35 and
// 18446744073709551615 both give 20). Whitespace around the object is accepted. Every other shape
// gives 10: fractions, 7.0, quoted "7", booleans, null, a missing key, an array, cut-off text, a
// trailing value after the object, or empty text.
TEST_P(StoredVolumeText, NonNegativeIntegersCappedElseDefault) {
    EXPECT_EQ(stored_volume_from(GetParam().text), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StoredVolumeText,
    ::testing::Values(VolumeTextCase{"Plain", R"({"vol": 7, "bright": 3})", 7},
                      VolumeTextCase{"Zero", R"({"vol":0})", 0},
                      VolumeTextCase{"Max", R"({"vol":20})", 20},
                      VolumeTextCase{"CappedAbove", R"({"vol":35})", 20},
                      VolumeTextCase{"HugeInteger", R"({"vol":18446744073709551615})", 20},
                      VolumeTextCase{"SpacesAround", " \n\t{\"vol\": 4}\r\n ", 4},
                      VolumeTextCase{"Negative", R"({"vol":-3})", 10},
                      VolumeTextCase{"Fraction", R"({"vol":7.5})", 10},
                      VolumeTextCase{"WholeFloat", R"({"vol":7.0})", 10},
                      VolumeTextCase{"String", R"({"vol":"7"})", 10},
                      VolumeTextCase{"Boolean", R"({"vol":true})", 10},
                      VolumeTextCase{"Null", R"({"vol":null})", 10},
                      VolumeTextCase{"NoVol", R"({"volume":7})", 10},
                      VolumeTextCase{"NotAnObject", "[7]", 10},
                      VolumeTextCase{"Broken", R"({"vol":7)", 10},
                      VolumeTextCase{"TrailingValue", R"({"vol":7} 8)", 10},
                      VolumeTextCase{"Empty", "", 10}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected values fit 58*(20-level)/20 rounded down, with 0 above 20. For example, level 7
// gives 754/20, which rounds down to 37, and level 19 gives 58/20, which rounds down to 2.
TEST(MixerAttenuation, FiftyEightAtSilenceDownToZero) {
    const std::vector<std::pair<uint32_t, uint32_t>> table = {{0, 58},  {1, 55}, {7, 37}, {10, 29},
                                                              {19, 2}, {20, 0}, {25, 0}};
    for (auto [level, value] : table) EXPECT_EQ(mixer_attenuation(level), value) << "level " << level;
}

// A console under a device root, with the firmware's volume tools and the
// mixer programs as fakes that log their command lines.
class AudioDevice : public ::testing::Test {
protected:
    // The empty /dev/fb0 matters because WithoutFramebufferNothingRunsAtAll shows that
    // apply_volume runs nothing once it is gone. The speaker directory lets the mute switch file
    // be written, and every tool listed here is a fake that logs its command line.
    void SetUp() override {
        test::write_file(fakes_.root("/dev/fb0"), "");
        test::make_dirs(fakes_.root("/sys/class/speaker"));
        fakes_.add_device_program("/usr/trimui/bin/systemval");
        fakes_.add_device_program("/usr/trimui/osd/show_volume_msg.sh");
        for (const char* tool : {"tinymix", "amixer", "pgrep"}) fakes_.add_program(tool);
    }

    // Holds the switch exactly as written, so the expected values "0\n" and "1\n" include the
    // newline.
    std::string speaker_mute() const { return test::read_file(fakes_.root("/sys/class/speaker/mute")); }

    test::PlayFakes fakes_;
};

// A missing settings file gives the same 10 as unparsable text. Other keys such as "lang" are
// ignored, and the cap at 20 applies here too.
TEST_F(AudioDevice, StoredVolumeComesFromTheFirmwareSettings) {
    EXPECT_EQ(read_stored_volume(), 10u) << "no settings file";
    test::write_file(fakes_.root("/mnt/UDISK/system.json"), R"({"vol": 35, "lang": "vi"})");
    EXPECT_EQ(read_stored_volume(), 20u);
    test::write_file(fakes_.root("/mnt/UDISK/system.json"), R"({"vol": 3})");
    EXPECT_EQ(read_stored_volume(), 3u);
}

// Level 7 sets Master to 35%, which is five percent per level (20 gives 100%, 0 gives 0%). It sets
// control 3 to mixer_attenuation(7), which is 37. Controls 10 and 6 get the same values at every
// level.
const Lines MIXER_7 = {"amixer sset Master 35%", "tinymix set 3 37", "tinymix set 10 1", "tinymix set 6 22"};
// FULL_GAIN is the last two lines of UNMUTED. MUTED only switches controls 14 and 15 off.
const Lines UNMUTED = {"tinymix set 13 1",       "tinymix set 14 1",       "tinymix set 15 1",
                       "tinymix set 16 255 255", "tinymix set 7 255 255"};
const Lines FULL_GAIN = {"tinymix set 16 255 255", "tinymix set 7 255 255"};
const Lines MUTED = {"tinymix set 14 0", "tinymix set 15 0"};

// Keeps the parts in the order given, so the expected log reads in the order the commands must
// run.
Lines join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// When headset is true, the case writes /tmp/btdev_addr before applying. speaker_mute is the
// expected content of the mute switch afterwards.
struct ApplyCase {
    const char* name;
    uint32_t level;
    bool message;
    bool headset;
    Lines commands;
    const char* speaker_mute;
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

class ApplyVolume : public AudioDevice, public ::testing::WithParamInterface<ApplyCase> {};

// The whole log is compared, so an extra, missing or reordered command fails the case.
TEST_P(ApplyVolume, RunsTheFirmwareAndMixerCommandsInOrder) {
    const ApplyCase& c = GetParam();
    if (c.headset) test::write_file(fakes_.root("/tmp/btdev_addr"), "11:22:33:44:55:66\n");
    apply_volume(c.level, c.message);
    EXPECT_EQ(fakes_.log(), c.commands);
    EXPECT_EQ(speaker_mute(), c.speaker_mute);
}

// The level is capped before anything runs, so 33 is logged as 20. When message is set,
// show_volume_msg.sh follows systemval with the same capped level. With a headset and a level
// above zero, the speaker stays muted (MUTED), but the two gain lines of FULL_GAIN are still sent.
INSTANTIATE_TEST_SUITE_P(
    Levels, ApplyVolume,
    ::testing::Values(
        ApplyCase{"SevenWithMessage", 7, true, false,
                  join({{"/usr/trimui/bin/systemval vol 7", "/usr/trimui/osd/show_volume_msg.sh 7"}, MIXER_7, UNMUTED}),
                  "0\n"},
        ApplyCase{"SevenQuietly", 7, false, false, join({{"/usr/trimui/bin/systemval vol 7"}, MIXER_7, UNMUTED}),
                  "0\n"},
        ApplyCase{"TwentyFullScale", 20, false, false,
                  join({{"/usr/trimui/bin/systemval vol 20", "amixer sset Master 100%", "tinymix set 3 0",
                         "tinymix set 10 1", "tinymix set 6 22"},
                        UNMUTED}),
                  "0\n"},
        ApplyCase{"AboveTwentyIsCapped", 33, true, false,
                  join({{"/usr/trimui/bin/systemval vol 20", "/usr/trimui/osd/show_volume_msg.sh 20",
                         "amixer sset Master 100%", "tinymix set 3 0", "tinymix set 10 1", "tinymix set 6 22"},
                        UNMUTED}),
                  "0\n"},
        // Muting never runs an unmute command, not even the gain ones.
        ApplyCase{"ZeroMutes", 0, true, false,
                  join({{"/usr/trimui/bin/systemval vol 0", "/usr/trimui/osd/show_volume_msg.sh 0",
                         "amixer sset Master 0%", "tinymix set 3 58", "tinymix set 10 1", "tinymix set 6 22"},
                        MUTED}),
                  "1\n"},
        ApplyCase{"ZeroWithHeadset", 0, false, true,
                  join({{"/usr/trimui/bin/systemval vol 0", "amixer sset Master 0%", "tinymix set 3 58",
                         "tinymix set 10 1", "tinymix set 6 22"},
                        MUTED}),
                  "1\n"},
        ApplyCase{"HeadsetKeepsSpeakerMuted", 7, true, true,
                  join({{"/usr/trimui/bin/systemval vol 7", "/usr/trimui/osd/show_volume_msg.sh 7"}, MIXER_7, MUTED,
                        FULL_GAIN}),
                  "1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The headset file is written here so the test shows that even that path stays silent without a
// framebuffer. Neither the mute switch nor any command appears, at any level.
TEST_F(AudioDevice, WithoutFramebufferNothingRunsAtAll) {
    ::unlink(fakes_.root("/dev/fb0").c_str());
    test::write_file(fakes_.root("/tmp/btdev_addr"), "");
    for (uint32_t level : {0u, 7u, 20u}) apply_volume(level, true);
    EXPECT_EQ(fakes_.log(), Lines{});
    EXPECT_FALSE(test::path_exists(fakes_.root("/sys/class/speaker/mute")));
}

// Only a missing path gives nullopt. Surrounding spaces, \r and \n are trimmed. An empty file and
// a directory in its place both count as a headset with an empty address.
TEST_F(AudioDevice, HeadsetAddressIsTheTrimmedFile) {
    EXPECT_EQ(bluetooth_headset(), std::nullopt);
    test::write_file(fakes_.root("/tmp/btdev_addr"), "  AA:BB:CC:DD:EE:FF \r\n");
    EXPECT_EQ(bluetooth_headset(), "AA:BB:CC:DD:EE:FF");
    test::write_file(fakes_.root("/tmp/btdev_addr"), "");
    EXPECT_EQ(bluetooth_headset(), "") << "an empty file is still a headset";
    ::unlink(fakes_.root("/tmp/btdev_addr").c_str());
    test::make_dirs(fakes_.root("/tmp/btdev_addr"));
    EXPECT_EQ(bluetooth_headset(), "") << "present but unreadable";
}

TEST_F(AudioDevice, BluealsaStartsOnlyWhenNotRunning) {
    fakes_.add_device_program("/usr/bin/bluealsa");
    // pgrep is re-faked to fail, as it does when no bluealsa process matches, so the daemon is
    // launched in A2DP source mode. The log is awaited with a time-out instead of being read at
    // once.
    fakes_.add_program("pgrep", 1);
    start_bluealsa();
    EXPECT_TRUE(fakes_.wait_for_line("/usr/bin/bluealsa -p a2dp-source", 5s));
    EXPECT_EQ(fakes_.log(), (Lines{"pgrep -x bluealsa", "/usr/bin/bluealsa -p a2dp-source"}));

    fakes_.clear_log();
    // With pgrep succeeding, only the check runs. The 300 ms wait for the launch line must find
    // nothing.
    fakes_.add_program("pgrep", 0);
    start_bluealsa();
    ASSERT_TRUE(fakes_.wait_for_line("pgrep -x bluealsa", 5s));
    EXPECT_FALSE(fakes_.wait_for_line("/usr/bin/bluealsa -p a2dp-source", 300ms));
}

// Three files are removed: the file named by ALSA_CONFIG_PATH, /root/.asoundrc and
// $HOME/.asoundrc. The variable itself is unset. /tmp/keep.conf has the same content but survives,
// so files are chosen by path, not by content.
TEST_F(AudioDevice, AlsaOverridesAreRemovedAndNothingElse) {
    for (const char* path : {"/tmp/asound_bt.conf", "/root/.asoundrc", "/tmp/keep.conf"}) {
        test::write_file(fakes_.root(path), "pcm.!default bluealsa\n");
    }
    test::write_file(fakes_.home() + "/.asoundrc", "x");
    test::EnvGuard alsa("ALSA_CONFIG_PATH", "/tmp/asound_bt.conf");
    clear_alsa_overrides();
    EXPECT_FALSE(test::path_exists(fakes_.root("/tmp/asound_bt.conf")));
    EXPECT_FALSE(test::path_exists(fakes_.root("/root/.asoundrc")));
    EXPECT_FALSE(test::path_exists(fakes_.home() + "/.asoundrc"));
    EXPECT_TRUE(test::path_exists(fakes_.root("/tmp/keep.conf")));
    EXPECT_EQ(std::getenv("ALSA_CONFIG_PATH"), nullptr);
    clear_alsa_overrides();  // nothing left to remove: still fine
}

// With HOME unset, the .asoundrc in the fakes' home directory is left in place.
TEST_F(AudioDevice, HomeFileStaysWithoutHome) {
    test::write_file(fakes_.home() + "/.asoundrc", "x");
    test::EnvGuard no_home("HOME", std::nullopt);
    clear_alsa_overrides();
    EXPECT_TRUE(test::path_exists(fakes_.home() + "/.asoundrc"));
}

TEST_F(AudioDevice, SpeakerSwitchUnderAnOddDeviceRoot) {
    // The switch's path goes into a shell command line: a root with a space
    // and a quote must still name one file, not two words.
    const std::string odd = fakes_.home() + "/dev root's";
    test::make_dirs(odd + "/sys/class/speaker");
    test::write_file(odd + "/usr/trimui/bin/systemval", "");  // a handheld's root
    // Points the device root at the odd directory for this test. The switch there must hold "1\n",
    // and the MUTED mixer commands must still run.
    test::EnvGuard root("QZ_DEVICE_ROOT", odd);
    mute_speaker();
    EXPECT_EQ(test::read_file(odd + "/sys/class/speaker/mute"), "1\n");
    EXPECT_EQ(fakes_.log(), MUTED);
}

}  // namespace
}  // namespace qz
