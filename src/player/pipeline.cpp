#include "player/pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// Tries each aplay in turn until one ends with status 0 (the end of the
// sound). After a round that failed (no device would open) it waits a
// second, then takes about a second of sound off the pipe: that keeps ffmpeg
// going without a device, and finding the pipe at its end (ffmpeg gone, the
// session over or the program killed) ends the loop instead of retrying
// for ever.
std::string aplay_loop(const std::vector<std::string>& attempts) {
    std::string chain;
    for (const auto& attempt : attempts)
        chain += (chain.empty() ? "" : " || ") + attempt;
    return "(while true; do " + chain +
           "; ret=$?; [ $ret -eq 0 ] && break; sleep 1; "
           "[ $(dd bs=4096 count=47 2>/dev/null | wc -c) -gt 0 ] || break; done)";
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

int64_t within_duration(int64_t position_secs, int64_t duration_secs) {
    return duration_secs > 0 ? std::min(position_secs, duration_secs) : position_secs;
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
    std::string cmd = "{ " + shell_word(device_path(paths::FFMPEG)) + " ";
    cmd.reserve(720 + pipeline.source.size() + pipeline.audio_command.size());
    if (start_secs > 0) cmd += "-ss " + std::to_string(start_secs) + " ";
    cmd +=
        "-threads 3 -probesize 256k -analyzeduration 1000000 -err_detect ignore_err "
        "-fflags +discardcorrupt+nobuffer+fastseek ";
    // Without sound nothing holds ffmpeg to the stream's pace but -re.
    if (!pipeline.with_audio) cmd += "-re ";
    // ffmpeg lets a local playlist open only local files unless told
    // otherwise, and the rewritten playlist lists http segments. The file
    // input does not take -user_agent: ffmpeg would refuse to start.
    cmd += is_local_source(pipeline.source) ? LOCAL_WHITELIST : HTTP_USER_AGENT;
    cmd += "-i " + shell_word(pipeline.source) + " -map 0:v:0 -vf " + shell_word(pipeline.video_filter) +
           " -pix_fmt bgra -vsync 2 -f fbdev " + shell_word(device_path(paths::FRAMEBUFFER));
    if (pipeline.with_audio) {
        cmd +=
            " -map '0:a:0?' -af \"aresample=async=1000:min_hard_comp=0.100000:first_pts=0\""
            " -f s16le -ar 48000 -ac 2 -";
    }
    // What was shown, and ffmpeg's own status, go to descriptor 3; its log
    // to descriptor 4, opened by the program. The sound loop keeps neither
    // open. ffmpeg never reads the terminal: its group is not the terminal's.
    cmd += " -progress pipe:3 -nostats -nostdin 2>&4; echo \"ffmpeg_status=$?\" >&3; }";
    if (pipeline.with_audio) cmd += " | " + pipeline.audio_command + " 3>&- 4>&-";
    return cmd;
}

UniqueFd open_ffmpeg_log() {
    const std::string path = device_path(paths::FFMPEG_LOG);
    // Whatever is at the path goes (a link, a FIFO, an older log); the new
    // file is made, never opened through a name someone else planted.
    ::unlink(path.c_str());
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) fd = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    return fd;
}

std::variant<ReportingChild, SpawnError> start_pipeline(const PipelineSpec& pipeline, int64_t start_secs) {
    const std::string command = pipeline_command(pipeline, start_secs);
    // The shell would see the string cut at the NUL: a source ending early.
    if (command.find('\0') != std::string::npos) return SpawnError{"command line holds a NUL byte"};
    const UniqueFd log = open_ffmpeg_log();
    return spawn_shell_reporting(command, log.get());
}

bool log_says_no_audio(std::string_view log) {
    return log.find("does not contain any stream") != std::string_view::npos;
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

void PipelineReport::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\n' || c == '\r') {
            if (!overlong_) take_line(pending_);
            pending_.clear();
            overlong_ = false;
        } else if (!overlong_) {
            pending_.push_back(c);
            if (pending_.size() > MAX_LINE) {
                pending_.clear();
                overlong_ = true;
            }
        }
    }
}

void PipelineReport::take_line(std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = line.substr(0, eq);
    const std::string_view text = line.substr(eq + 1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "N/A", negatives (before the first packet) and junk leave the last value.
    if (error != std::errc() || end != text.data() + text.size()) return;
    if (key == "frame" && value >= 0) {
        frames_ = std::max(frames_, value);
    } else if ((key == "out_time_us" || key == "out_time_ms") && value >= 0) {
        // ffmpeg's "out_time_ms" is in microseconds too; older builds give only it.
        out_time_us_ = value;
    } else if (key == "ffmpeg_status" && value >= 0 && value <= 255) {
        ffmpeg_status_ = static_cast<int>(value);
    }
}

PipelineEnd pipeline_end(bool shown, std::optional<int> ffmpeg_status, int64_t position_secs, int64_t duration_secs) {
    if (!shown) return {PlaybackAction::Exited, PlaybackResult::Failed};
    if (ffmpeg_status != 0) return {PlaybackAction::Exited, PlaybackResult::Played};
    if (duration_secs > 0 && position_secs + 10 < duration_secs) return {PlaybackAction::Exited, PlaybackResult::Played};
    return {PlaybackAction::NextEpisode, PlaybackResult::Played};
}

int64_t pipeline_position(int64_t base_secs, int64_t played_secs, int64_t duration_secs) {
    return within_duration(base_secs + played_secs, duration_secs);
}

int64_t pipeline_final_position(int64_t position_secs, int64_t duration_secs, int64_t best_secs) {
    return within_duration(std::max(position_secs, best_secs), duration_secs);
}

}  // namespace qz
