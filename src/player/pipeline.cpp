#include "player/pipeline.h"

#include <sys/wait.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "common/device_path.h"
#include "common/device_paths.h"
#include "common/utf8.h"
#include "process/shell_word.h"

namespace qz {

namespace {

constexpr std::string_view DURATION_KEY = "Duration: ";
constexpr std::string_view LOCAL_WHITELIST = "-protocol_whitelist file,http,https,tcp,tls,crypto ";
constexpr std::string_view HTTP_USER_AGENT = "-user_agent \"Mozilla/5.0\" ";
// Hours beyond this cannot be a media duration and would overflow the sum.
constexpr int64_t MAX_HOURS = 1'000'000;

std::string aplay(std::string_view device, std::string_view buffering) {
    std::string out = "aplay ";
    if (!device.empty()) out.append("-D ").append(device).append(" ");
    out += "-q -t raw -f S16_LE -r 48000 -c 2 ";
    if (!buffering.empty()) out.append(buffering).append(" ");
    return out + "- 2>/dev/null";
}

// Tries each aplay in turn, again every 0.1 s, until one ends with status 0.
std::string aplay_loop(const std::vector<std::string>& attempts) {
    std::string chain;
    for (const auto& attempt : attempts)
        chain += (chain.empty() ? "" : " || ") + attempt;
    return "(while true; do " + chain + "; ret=$?; [ $ret -eq 0 ] && break; sleep 0.1; done)";
}

int64_t parse_integer_or_zero(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

// Rounded to nearest, halves away from zero.
int64_t parse_seconds_or_zero(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
    if (std::fabs(value) > 1e12) return 0;
    return std::llround(value);
}

}  // namespace

std::string pipeline_video_filter(uint32_t width, uint32_t height) {
    uint64_t w16 = width, h16 = uint64_t{width} * 9 / 16;
    if (height < h16) {
        h16 = height;
        w16 = uint64_t{height} * 16 / 9;
    }
    const uint64_t x = width > w16 ? (width - w16) / 2 : 0;
    const uint64_t y = height > h16 ? (height - h16) / 2 : 0;
    std::string filter = "scale=" + std::to_string(w16) + ":" + std::to_string(h16) + ":flags=fast_bilinear";
    if (x == 0 && y == 0) return filter;
    return filter + ",pad=" + std::to_string(width) + ":" + std::to_string(height) + ":" + std::to_string(x) + ":" +
           std::to_string(y) + ":black";
}

std::string pipeline_audio_command(const std::optional<std::string>& headset_address) {
    constexpr std::string_view SPEAKER_BUFFER = "--buffer-time=80000 --period-time=20000";
    constexpr std::string_view HEADSET_BUFFER = "--buffer-time=200000 --period-time=50000";
    if (!headset_address) {
        return aplay_loop({aplay("PlaybackHpoutSpeaker", SPEAKER_BUFFER), aplay("PlaybackDmix", SPEAKER_BUFFER),
                           aplay("default", ""), aplay("", "")});
    }
    std::vector<std::string> attempts;
    if (!headset_address->empty()) {
        attempts.push_back(aplay(shell_word("bluealsa:DEV=" + *headset_address), HEADSET_BUFFER));
    }
    attempts.push_back(aplay("bluealsa", HEADSET_BUFFER));
    attempts.push_back(aplay("default", ""));
    return aplay_loop(attempts);
}

bool is_local_source(std::string_view source) {
    return !source.starts_with("http://") && !source.starts_with("https://");
}

std::string pipeline_command(const PipelineSpec& pipeline, int64_t start_secs) {
    std::string cmd = shell_word(device_path(paths::FFMPEG)) + " ";
    cmd.reserve(640 + pipeline.source.size() + pipeline.audio_command.size());
    if (start_secs > 0) cmd += "-ss " + std::to_string(start_secs) + " ";
    cmd +=
        "-threads 3 -probesize 256k -analyzeduration 1000000 -err_detect ignore_err "
        "-fflags +discardcorrupt+nobuffer+fastseek ";
    // ffmpeg lets a local playlist open only local files unless told
    // otherwise, and the rewritten playlist lists http segments. The file
    // input does not take -user_agent: ffmpeg would refuse to start.
    cmd += is_local_source(pipeline.source) ? LOCAL_WHITELIST : HTTP_USER_AGENT;
    cmd += "-i " + shell_word(pipeline.source) + " -map 0:v:0 -vf " + shell_word(pipeline.video_filter) +
           " -pix_fmt bgra -vsync 2 -f fbdev " + shell_word(device_path(paths::FRAMEBUFFER)) +
           " -map '0:a:0?' -af \"aresample=async=1000:min_hard_comp=0.100000:first_pts=0\""
           " -f s16le -ar 48000 -ac 2 - 2>" +
           shell_word(device_path(paths::FFMPEG_LOG)) + " | " + pipeline.audio_command;
    return cmd;
}

SpawnResult start_pipeline(const PipelineSpec& pipeline, int64_t start_secs) {
    const std::string command = pipeline_command(pipeline, start_secs);
    // The shell would see the string cut at the NUL: a source ending early.
    if (command.find('\0') != std::string::npos) return SpawnError{"command line holds a NUL byte"};
    return spawn_shell(command);
}

std::optional<int64_t> duration_from_log_line(std::string_view line) {
    const size_t key = line.find(DURATION_KEY);
    if (key == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(key + DURATION_KEY.size());
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string text = utf8::trim(rest.substr(0, comma));
    std::vector<std::string_view> parts;
    std::string_view remaining = text;
    for (size_t colon; (colon = remaining.find(':')) != std::string_view::npos;) {
        parts.push_back(remaining.substr(0, colon));
        remaining.remove_prefix(colon + 1);
    }
    parts.push_back(remaining);
    if (parts.size() != 3) return std::nullopt;
    const int64_t hours = parse_integer_or_zero(parts[0]);
    const int64_t minutes = parse_integer_or_zero(parts[1]);
    const int64_t seconds = parse_seconds_or_zero(parts[2]);
    if (hours < 0 || hours > MAX_HOURS || std::llabs(minutes) > MAX_HOURS * 60) return std::nullopt;
    const int64_t total = hours * 3600 + minutes * 60 + seconds;
    if (total < 1) return std::nullopt;
    return total;
}

std::optional<int64_t> duration_from_log(std::string_view log) {
    while (!log.empty()) {
        const size_t end = log.find('\n');
        if (auto total = duration_from_log_line(log.substr(0, end))) return total;
        if (end == std::string_view::npos) break;
        log.remove_prefix(end + 1);
    }
    return std::nullopt;
}

PlaybackAction pipeline_exit_action(int64_t position_secs, int64_t duration_secs, int wait_status) {
    if (duration_secs > 0) {
        return position_secs + 10 >= duration_secs ? PlaybackAction::NextEpisode : PlaybackAction::Exited;
    }
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0 ? PlaybackAction::NextEpisode
                                                                   : PlaybackAction::Exited;
}

int64_t pipeline_final_position(int64_t position_secs, int64_t duration_secs, int64_t best_secs) {
    int64_t position = position_secs;
    if (duration_secs > 0 && duration_secs < position) position = duration_secs;
    return std::max(position, best_secs);
}

void PipelineClock::restart(int64_t base_secs, TimePoint now) {
    base_secs_ = base_secs;
    started_ = now;
    paused_total_ = std::chrono::nanoseconds{0};
    paused_ = false;
}

void PipelineClock::pause(TimePoint now) {
    if (paused_) return;
    paused_ = true;
    pause_start_ = now;
}

void PipelineClock::resume(TimePoint now) {
    if (!paused_) return;
    paused_ = false;
    paused_total_ += std::chrono::duration_cast<std::chrono::nanoseconds>(now - pause_start_);
}

int64_t PipelineClock::position_secs(TimePoint now) const {
    const TimePoint end = paused_ ? pause_start_ : now;
    const auto played = end - started_ - paused_total_;
    return base_secs_ + std::chrono::duration_cast<std::chrono::seconds>(played).count();
}

}  // namespace qz
