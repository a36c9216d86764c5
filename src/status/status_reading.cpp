/*
 * Reads the battery, charger and Wi-Fi files and the local time into a StatusReading, picks the
 * wait before the next poll, and decides when a low battery deserves a warning. read_status keeps
 * the previous level over an unparsable capacity; LowBatteryWarnings carries the last level warned
 * about from one reading to the next.
 */
#include "status/status_reading.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/device_path.h"
#include "common/device_paths.h"
#include "common/file_io.h"

namespace qz {

namespace {

// A status file holds one short word; anything longer is not one of ours.
constexpr size_t STATUS_FILE_MAX = 64;

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// At most STATUS_FILE_MAX bytes are read; a file that cannot be read gives nothing, which leaves
// its item hidden.
std::optional<std::string> read_status_file(const char* absolute_path) {
    FileRead r = read_file_head(device_path(absolute_path), STATUS_FILE_MAX);
    if (!r.ok()) return std::nullopt;
    return std::move(r.text);
}

}  // namespace

std::optional<LocalTime> system_local_time() { return local_time_at(std::time(nullptr)); }

std::optional<LocalTime> local_time_at(std::time_t now) {
    std::tm local{};
    // time() gives -1 on failure; that, a clock before CLOCK_SET_AFTER, or a failed conversion
    // tells nothing.
    if (now == static_cast<std::time_t>(-1) || now < CLOCK_SET_AFTER || localtime_r(&now, &local) == nullptr)
        return std::nullopt;
    return LocalTime{local.tm_hour, local.tm_min, local.tm_sec};
}

LocalClock fixed_local_clock(LocalTime time) {
    return [time] { return std::optional<LocalTime>(time); };
}

std::string clock_text(const LocalTime& time) {
    char text[16];
    // Clamping to 0..99 keeps each field at two digits, so the text always fits the buffer.
    std::snprintf(text, sizeof text, "%02d:%02d", std::clamp(time.hour, 0, 99), std::clamp(time.minute, 0, 99));
    return text;
}

std::optional<int> parse_battery_capacity(std::string_view text) {
    text = trimmed(text);
    // More than three characters cannot be 0 to 100: " 42\n" gives 42, while "101", "-1" and "4.5"
    // give nothing.
    if (text.empty() || text.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 100) return std::nullopt;
    return value;
}

bool parse_charger_online(std::string_view text) { return trimmed(text) == "1"; }

bool parse_wifi_operstate(std::string_view text) { return trimmed(text) == "up"; }

StatusReading read_status(const StatusReading& previous, const std::optional<LocalTime>& time) {
    StatusReading r;
    if (auto capacity = read_status_file(paths::BATTERY_CAPACITY)) {
        r.battery_percent = parse_battery_capacity(*capacity);
        // A file that is there but holds no level keeps the previous level; a missing file leaves
        // the level empty.
        if (!r.battery_percent) r.battery_percent = previous.battery_percent;
    }
    if (auto online = read_status_file(paths::CHARGER_ONLINE)) r.charging = parse_charger_online(*online);
    if (auto state = read_status_file(paths::WIFI_OPERSTATE)) r.wifi_connected = parse_wifi_operstate(*state);
    if (time) r.clock = clock_text(*time);
    return r;
}

std::chrono::milliseconds status_poll_delay(const std::optional<LocalTime>& now, std::chrono::milliseconds period) {
    if (!now) return period;
    // Seconds clamped to 0..59 give 1 to 60 s: at 12:00:58 the wait is 2 s, at 12:00:30 it is the
    // 5 s period.
    const auto to_next_minute = std::chrono::seconds(60 - std::clamp(now->second, 0, 59));
    return std::min<std::chrono::milliseconds>(period, to_next_minute);
}

std::optional<int> low_battery_level(const StatusReading& reading) {
    if (!reading.battery_percent || reading.charging || *reading.battery_percent > LOW_BATTERY_PERCENT) {
        return std::nullopt;
    }
    return reading.battery_percent;
}

std::string low_battery_text(int percent) { return "Pin yếu: " + std::to_string(percent) + "% — hãy sạc máy"; }

std::optional<int> LowBatteryWarnings::check(const StatusReading& reading) {
    const std::optional<int> level = low_battery_level(reading);
    if (!level) {
        // A battery file that went away says nothing: the warnings go on
        // from where they were once it is back.
        if (reading.charging || reading.battery_percent > LOW_BATTERY_PERCENT + LOW_BATTERY_STEP) {
            last_warned_.reset();
        }
        return std::nullopt;
    }
    // With the last warning at 10, a reading of 9 stays quiet and 8 warns again.
    if (last_warned_ && *level > *last_warned_ - LOW_BATTERY_STEP) return std::nullopt;
    last_warned_ = level;
    return level;
}

}  // namespace qz
