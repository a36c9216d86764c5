/*
 * Turns a play request into a playback session. The stream URL is first sent to the catalog
 * service through curl to be signed when its host needs a signature, then has its scheme lowered
 * to http unless it carries the marker. The session refuses any result that is not http(s), tries
 * mpv first, and only when mpv is missing or fails to start routes the sound and hands the session
 * to the hardware player or ffmpeg chosen from the probe. Back-ends arrive as functions in
 * PlaybackBackends, so callers can replace them.
 */
#include "player/launcher.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "catalog/record_reader.h"
#include "common/device_path.h"
#include "common/log.h"
#include "player/audio.h"
#include "player/backend_choice.h"
#include "player/ffmpeg_player.h"
#include "player/hardware_player.h"
#include "player/mpv_player.h"
#include "process/command.h"
#include "process/curl_args.h"
#include "status/stay_awake.h"

namespace qz {

namespace {

const std::string BANNER_RULE(50, '=');
// The answer is one URL; anything longer is no answer.
constexpr size_t EXTRACT_BODY_MAX = 256u << 10;
constexpr std::string_view HTTPS = "https://";

// Only a-z change; other bytes, UTF-8 ones included, are kept.
std::string upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Any back-end other than HardwarePlayer is run by the ffmpeg function.
PlaybackOutcome run_native(Backend backend, Framebuffer& fb, const PlayRequest& request,
                           const PlaybackBackends& backends) {
    return backend == Backend::HardwarePlayer ? backends.hardware(fb, request) : backends.ffmpeg(fb, request);
}

}  // namespace

// The host may appear anywhere in the URL, and a "signature=" anywhere in it marks the URL as
// already signed.
bool needs_signed_extraction(const std::string& url, const LaunchOptions& options) {
    return !options.signed_stream_host.empty() && url.find(options.signed_stream_host) != std::string::npos &&
           url.find("signature=") == std::string::npos;
}

std::string extract_request_body(const std::string& url) {
    // Compact output, with non-ASCII characters left unescaped; invalid UTF-8 is replaced instead
    // of making dump throw.
    return nlohmann::json{{"url", url}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> extracted_url(const RunCaptureResult& curl) {
    const auto* output = std::get_if<CommandOutput>(&curl);
    // A curl that could not be started or did not succeed gives nothing.
    if (output == nullptr || !output->ok()) return std::nullopt;
    auto answer = read_extract_resp(output->stdout_data);
    const auto* resp = std::get_if<ExtractResp>(&answer);
    if (resp == nullptr || resp->url.empty()) return std::nullopt;
    return resp->url;
}

std::string resolve_signed_url(const std::string& url, const LaunchOptions& options) {
    if (!needs_signed_extraction(url, options)) return url;
    log::player(upper_ascii(options.signed_stream_marker) + " stream detected, checking signed URL extraction...");
    // The base goes to curl as an argument: only an http(s) one is handed over.
    if (!is_fetchable_url(options.catalog_base_url)) return url;
    auto curl = run_capture("curl", curl_args_extract(options.catalog_base_url, extract_request_body(url)),
                            body_limits(EXTRACT_BODY_MAX));
    std::optional<std::string> signed_url = extracted_url(curl);
    // Any failure plays the URL as it came, unsigned.
    if (!signed_url) return url;
    log::player("Extracted stream URL: " + *signed_url);
    return *signed_url;
}

std::string downgrade_scheme(const std::string& url, const std::string& marker) {
    if (url.find(marker) != std::string::npos || !url.starts_with(HTTPS)) return url;
    return "http://" + url.substr(HTTPS.size());
}

std::string resolve_stream_url(const std::string& url, const LaunchOptions& options) {
    // Signing comes first, so the URL the service returns is the one the scheme rule applies to.
    return downgrade_scheme(resolve_signed_url(url, options), options.signed_stream_marker);
}

void log_banner(const PlayRequest& request) {
    log::plain(BANNER_RULE);
    log::player("QZ-NUVALTO Playback: '" + request.title + "' - '" + request.episode_label + "'");
    if (request.resume_secs) log::player("Resume at: " + std::to_string(*request.resume_secs) + "s");
    log::player("Source: " + request.url);
    log::plain(BANNER_RULE);
}

void route_audio_for_native_backend() {
    // Cleared whether or not a headset is found.
    clear_alsa_overrides();
    std::optional<std::string> headset = bluetooth_headset();
    if (!headset) return;
    log::player("Bluetooth audio device detected: " + *headset);
    start_bluealsa();
    mute_speaker();
}

PlaybackBackends production_backends() {
    PlaybackBackends backends;
    backends.ffmpeg = [](Framebuffer& fb, const PlayRequest& r) { return run_ffmpeg_pipeline(fb, r); };
    // The hardware back-end holds its own copy of the ffmpeg function and hands it to
    // run_hardware_player.
    backends.hardware = [ffmpeg = backends.ffmpeg](Framebuffer& fb, const PlayRequest& r) {
        return run_hardware_player(fb, r, ffmpeg);
    };
    backends.mpv = run_mpv;
    return backends;
}

PlaybackOutcome start_playback(Framebuffer& fb, const PlayRequest& request, const LaunchOptions& options,
                               const PlaybackBackends& backends) {
    // From the first moment to the last, whichever way the session ends.
    const StayAwake awake;
    // A copy, so the caller's request keeps its original URL; the banner and back-ends see the
    // resolved one.
    PlayRequest session = request;
    session.url = resolve_stream_url(request.url, options);
    log_banner(session);
    // Checked after resolving, since extraction may hand back a different URL.
    if (!is_fetchable_url(session.url)) {
        log::player("Refusing stream URL that is not http(s): " + session.url);
        return failed_outcome(session.resume_secs);
    }
    PlayerProbe probe = probe_players();
    if (mpv_available(probe)) {
        MpvResult result = backends.mpv(device_path(mpv_program(probe)), session);
        // Any outcome mpv reports, a failed one included, ends the session; only MpvNotStarted
        // falls through.
        if (const auto* outcome = std::get_if<PlaybackOutcome>(&result)) return *outcome;
        // The ALSA and headset preparation is for sessions chosen without
        // mpv; a failed mpv start goes straight to the choice.
        probe.bluetooth_headset = std::get<MpvNotStarted>(result).bluetooth_headset;
    } else {
        route_audio_for_native_backend();
        // The probe's headset flag is replaced by what is connected now, after the audio routing.
        probe.bluetooth_headset = bluetooth_headset().has_value();
    }
    return run_native(choose_native_backend(probe), fb, session, backends);
}

}  // namespace qz
