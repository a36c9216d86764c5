// What the status shows, from the three device files and the clock, and the
// rules built on it: when the next reading is due, when the battery is low,
// when playback warns again.
#include <gtest/gtest.h>

#include <ctime>

#include <optional>
#include <string>
#include <vector>

#include "status/status_reading.h"
#include "support/env_guard.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

// The capacity text and the level it must parse to, where nullopt means rejected.
struct CapacityCase {
    const char* text;
    std::optional<int> level;
};

TEST(StatusParse, BatteryCapacityIsAWholeNumberFromZeroToHundred) {
    const CapacityCase cases[] = {
        {"0", 0},          {"100", 100},     {"57\n", 57},     {" 9 \n", 9},       {"007", 7},
        {"101", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"\n", std::nullopt},
        {"5.5", std::nullopt}, {"1000", std::nullopt}, {"abc", std::nullopt}, {"50%", std::nullopt},
        {"+5", std::nullopt},
    };
    // Surrounding spaces and a trailing newline are allowed, and leading zeros parse ("007" gives
    // 7). Only 0 to 100 is accepted; a sign, a decimal point, a percent sign and empty text are
    // all rejected.
    for (const CapacityCase& c : cases) EXPECT_EQ(parse_battery_capacity(c.text), c.level) << '"' << c.text << '"';
}

// The charger is online only for "1" after trimming, so "11" is false. Wi-Fi is up only for
// exactly lowercase "up".
TEST(StatusParse, ChargerAndWifiWords) {
    EXPECT_TRUE(parse_charger_online("1\n"));
    EXPECT_TRUE(parse_charger_online(" 1"));
    EXPECT_FALSE(parse_charger_online("0\n"));
    EXPECT_FALSE(parse_charger_online("11"));
    EXPECT_FALSE(parse_charger_online(""));
    EXPECT_TRUE(parse_wifi_operstate("up\n"));
    EXPECT_FALSE(parse_wifi_operstate("down\n"));
    EXPECT_FALSE(parse_wifi_operstate("dormant\n"));
    EXPECT_FALSE(parse_wifi_operstate("unknown\n"));
    EXPECT_FALSE(parse_wifi_operstate("UP"));
}

// Seconds are dropped, and hours and minutes are zero-padded.
TEST(StatusClock, HoursAndMinutesTwoDigitsEach) {
    EXPECT_EQ(clock_text({0, 0, 0}), "00:00");
    EXPECT_EQ(clock_text({9, 5, 59}), "09:05");
    EXPECT_EQ(clock_text({23, 59, 30}), "23:59");
}

// A handheld without a clock battery starts in 1970: no clock until the
// time is set. In UTC so the hours do not depend on the machine's zone.
TEST(StatusClock, ShownOnlyOnceTheSystemTimeWasSet) {
    struct Case {
        std::time_t now;
        std::optional<std::string> shown;
    };
    // CLOCK_SET_AFTER is the first time shown; one second earlier gives nothing. For 1797196500,
    // 1797196500 mod 86400 = 76500 seconds, which is 21:15.
    for (const Case& c : std::vector<Case>{{0, std::nullopt},
                                           {3 * 60, std::nullopt},
                                           {CLOCK_SET_AFTER - 1, std::nullopt},
                                           {CLOCK_SET_AFTER, "00:00"},
                                           {1797196500, "21:15"}}) {  // 2026-12-13 21:15 UTC
        std::optional<LocalTime> time;
        {
            // local_time_at must run inside this block while TZ is UTC. The guard restores TZ when
            // the block ends, and the second tzset makes the C library reread it.
            test::EnvGuard zone{"TZ", "UTC"};
            tzset();
            time = local_time_at(c.now);
        }
        tzset();
        EXPECT_EQ(time ? std::optional<std::string>(clock_text(*time)) : std::nullopt, c.shown) << c.now;
    }
}

class StatusFiles : public ::testing::Test {
protected:
    // Maps an absolute device path into the temporary root.
    std::string file(const char* rel) const { return dir_ / ("root" + std::string(rel)); }
    void put(const char* absolute, const std::string& text) { test::write_file(file(absolute), text); }
    void remove(const char* absolute) { std::remove(file(absolute).c_str()); }

    test::TempDir dir_;
    test::EnvGuard root_{"QZ_DEVICE_ROOT", dir_ / "root"};
};

const char* const CAPACITY = "/sys/class/power_supply/axp2202-battery/capacity";
const char* const ONLINE = "/sys/class/power_supply/axp2202-usb/online";
const char* const OPERSTATE = "/sys/class/net/wlan0/operstate";

TEST_F(StatusFiles, EveryFileMissingShowsOnlyTheClock) {
    test::make_dirs(dir_ / "root");
    // A missing file reads as no level, no charger and no Wi-Fi. With no time, the clock text is
    // empty and the whole reading equals StatusReading{}.
    const StatusReading r = read_status({}, LocalTime{7, 30, 0});
    EXPECT_EQ(r, (StatusReading{std::nullopt, false, false, "07:30"}));
    EXPECT_EQ(read_status({}, std::nullopt), StatusReading{});
}

TEST_F(StatusFiles, ReadsTheThreeFilesUnderTheDeviceRoot) {
    put(CAPACITY, "64\n");
    put(ONLINE, "1\n");
    put(OPERSTATE, "up\n");
    EXPECT_EQ(read_status({}, LocalTime{12, 0, 0}), (StatusReading{64, true, true, "12:00"}));
    put(ONLINE, "0\n");
    put(OPERSTATE, "down\n");
    EXPECT_EQ(read_status({}, LocalTime{12, 1, 0}), (StatusReading{64, false, false, "12:01"}));
}

// A gauge file caught half-written keeps the level shown; a file that goes
// away hides the battery.
TEST_F(StatusFiles, AnUnreadableLevelKeepsThePreviousOneAMissingFileHidesIt) {
    put(CAPACITY, "40\n");
    StatusReading r = read_status({}, std::nullopt);
    ASSERT_EQ(r.battery_percent, 40);
    put(CAPACITY, "");
    // The previous reading is passed in, so an empty file and the out-of-range "250" both keep 40.
    r = read_status(r, std::nullopt);
    EXPECT_EQ(r.battery_percent, 40);
    put(CAPACITY, "250\n");
    r = read_status(r, std::nullopt);
    EXPECT_EQ(r.battery_percent, 40);
    remove(CAPACITY);
    r = read_status(r, std::nullopt);
    EXPECT_EQ(r.battery_percent, std::nullopt);
    put(CAPACITY, "junk");
    // After the file has gone, the level is nullopt and there is nothing to keep, so junk still
    // gives nullopt.
    EXPECT_EQ(read_status(r, std::nullopt).battery_percent, std::nullopt) << "no level seen yet";
}

TEST_F(StatusFiles, ADirectoryOrAFifoInPlaceOfAFileReadsAsMissing) {
    test::make_dirs(file(CAPACITY));
    test::make_fifo(file(OPERSTATE));  // must not block the reader
    put(ONLINE, "1");
    // No time is passed, so the clock text is empty.
    EXPECT_EQ(read_status({}, std::nullopt), (StatusReading{std::nullopt, true, false, ""}));
}

struct DelayCase {
    std::optional<LocalTime> now;
    std::chrono::milliseconds expected;
};

TEST(StatusPoll, TheNextReadingComesAfterThePeriodOrWhenTheMinuteFlips) {
    // With a 5000 ms period, the delay is the smaller of the period and the time to the next
    // minute, e.g. 60 - 56 = 4 s, and at second 54 it stays 5 s. Leap second 60 still waits 1000
    // ms, and no time waits the full period.
    const DelayCase cases[] = {
        {std::nullopt, 5000ms},       {LocalTime{10, 0, 0}, 5000ms},  {LocalTime{10, 0, 54}, 5000ms},
        {LocalTime{10, 0, 55}, 5000ms}, {LocalTime{10, 0, 56}, 4000ms}, {LocalTime{10, 0, 59}, 1000ms},
        {LocalTime{10, 0, 60}, 1000ms},  // a leap second
    };
    for (const DelayCase& c : cases) {
        EXPECT_EQ(status_poll_delay(c.now, 5000ms), c.expected) << (c.now ? c.now->second : -1);
    }
    EXPECT_EQ(status_poll_delay(LocalTime{1, 2, 30}, 200ms), 200ms);
}

TEST(LowBattery, TenPercentOrLessWhileNotCharging) {
    // The third field, Wi-Fi, does not matter; only the level and charging do.
    EXPECT_EQ(low_battery_level({10, false, false, ""}), 10);
    EXPECT_EQ(low_battery_level({0, false, true, ""}), 0);
    EXPECT_EQ(low_battery_level({11, false, false, ""}), std::nullopt);
    EXPECT_EQ(low_battery_level({5, true, false, ""}), std::nullopt);
    EXPECT_EQ(low_battery_level({std::nullopt, false, false, ""}), std::nullopt);
    EXPECT_EQ(low_battery_text(9), "Pin yếu: 9% — hãy sạc máy");
}

struct WarningStep {
    std::optional<int> level;
    bool charging;
    std::optional<int> warns;
};

// One session's readings in order and the warnings they give.
TEST(LowBattery, PlaybackWarnsOnceLowThenAtEachFurtherTwoPercent) {
    // The first warning comes at 10. After that, a warning comes only when the level is at least
    // two below the last warned level: 8, then 5 (one warning for a drop of three), then 3. Rising
    // to 11 or losing the file does not reset this. Charging resets it, so 2 warns afresh, and 13
    // also resets it, so 10 warns again.
    const std::vector<WarningStep> steps = {
        {30, false, std::nullopt},
        {11, false, std::nullopt},
        {10, false, 10},  // low now
        {10, false, std::nullopt},
        {9, false, std::nullopt},
        {11, false, std::nullopt},  // a wavering gauge does not start again
        {8, false, 8},
        {7, false, std::nullopt},
        {5, false, 5},  // two steps at once warn once
        {std::nullopt, false, std::nullopt},  // file gone for a moment
        {4, false, std::nullopt},
        {3, false, 3},
        {3, true, std::nullopt},  // charging starts again from nothing
        {2, false, 2},
        {13, false, std::nullopt},  // clearly back above the limit
        {10, false, 10},
        {0, false, 0},
    };
    // One object serves all the steps, because its state carries from one reading to the next.
    LowBatteryWarnings warnings;
    int i = 0;
    for (const WarningStep& s : steps) {
        EXPECT_EQ(warnings.check({s.level, s.charging, false, ""}), s.warns) << "step " << i;
        ++i;
    }
}

}  // namespace
}  // namespace qz
