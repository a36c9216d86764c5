#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qz {

// The local time of day. The screens show hours and minutes; the seconds
// only say when the minute flips.
struct LocalTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Where the time of day comes from: the system's local time on the device,
// a fixed one in tests and screenshots. Nothing when it cannot be told.
using LocalClock = std::function<std::optional<LocalTime>()>;
std::optional<LocalTime> system_local_time();
// The local time at now (seconds since the epoch). A handheld without a
// clock battery starts in 1970 until the network sets the time: anything
// before CLOCK_SET_AFTER is a clock nobody set, so nothing is told.
std::optional<LocalTime> local_time_at(std::time_t now);
inline constexpr std::time_t CLOCK_SET_AFTER = 1704067200;  // 2024-01-01 00:00 UTC
LocalClock fixed_local_clock(LocalTime time);

// "HH:MM".
std::string clock_text(const LocalTime& time);

// What the status items show. An item whose file is missing is hidden: a PC
// shows only the clock.
struct StatusReading {
    std::optional<int> battery_percent;  // 0 to 100
    bool charging = false;
    bool wifi_connected = false;
    std::string clock;  // "HH:MM"; empty without a clock

    bool operator==(const StatusReading&) const = default;
};

// The contents of the three files. A capacity is a whole number from 0 to
// 100 (surrounding white space allowed); anything else is no level.
std::optional<int> parse_battery_capacity(std::string_view text);
bool parse_charger_online(std::string_view text);  // "1"
bool parse_wifi_operstate(std::string_view text);  // "up"

// Reads the three status files through the device-path table; the clock
// shows time. A battery file that holds no level keeps the previous level,
// so a read caught while the driver rewrites it does not make the icon blink.
StatusReading read_status(const StatusReading& previous, const std::optional<LocalTime>& time);

// How long until the next reading: the period, or less when the minute on
// the clock flips sooner, so the clock is never a whole period late.
std::chrono::milliseconds status_poll_delay(const std::optional<LocalTime>& now, std::chrono::milliseconds period);

// Low battery: at or below this level and not charging.
inline constexpr int LOW_BATTERY_PERCENT = 10;
// During playback the warning comes back after each further drop this big.
inline constexpr int LOW_BATTERY_STEP = 2;

// The level to warn about, when the battery is low and not charging.
std::optional<int> low_battery_level(const StatusReading& reading);
// "Pin yếu: {n}% — hãy sạc máy"
std::string low_battery_text(int percent);

// When a playback session warns: the first reading that is low, then each
// reading LOW_BATTERY_STEP or more below the last warning. Charging, or a
// level clearly back above the limit (a gauge wavering by one percent is
// not), starts again from nothing.
class LowBatteryWarnings {
public:
    // The level to warn about now, if any.
    std::optional<int> check(const StatusReading& reading);

private:
    std::optional<int> last_warned_;
};

}  // namespace qz
