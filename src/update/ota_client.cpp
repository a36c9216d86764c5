/*
 * Checks for and installs updates. check_for_update fetches the manifest with curl, from the
 * primary endpoint and then the fixed fallback, parses it and compares its version with the
 * running one. An install runs on a detached thread that reports Downloading, then Failed or ends
 * the process. Two process-wide atomics link the calls: start_update_install claims the running
 * flag, so only one install thread exists at a time, and cancel_update_install sets the cancel
 * flag whose address that thread holds.
 */
#include "update/ota_client.h"

#include <atomic>
#include <string_view>

#include "common/detached_thread.h"
#include "common/log.h"
#include "common/utf8.h"
#include "process/capped_text.h"
#include "process/command.h"
#include "process/curl_args.h"
#include "update/ota_manifest_reader.h"
#include "update/version.h"

namespace qz {

namespace {

// Set by the compare-exchange in start_update_install and cleared by the install thread when it
// stops without exiting.
std::atomic<bool> g_install_running{false};
std::atomic<bool> g_install_cancel{false};

// A manifest is a few hundred bytes.
constexpr size_t MANIFEST_BODY_MAX = 256u << 10;

struct Unreachable {};
struct TooLarge {};
using ManifestFetch = std::variant<std::string, Unreachable, TooLarge>;

// The body of a successful, non-empty curl run, or why there is none.
ManifestFetch fetch_body(const std::vector<std::string>& args) {
    auto result = run_capture("curl", args, body_limits(MANIFEST_BODY_MAX));
    auto* out = std::get_if<CommandOutput>(&result);
    // Size is tested before success, so an oversized answer is not taken for an unreachable server
    // and does not send the check to the fallback.
    if (out != nullptr && out->end == CaptureEnd::TooLarge) return TooLarge{};
    // A failed start, a failing curl run and an empty body all count as unreachable.
    if (out == nullptr || !out->ok() || out->stdout_data.empty()) return Unreachable{};
    return std::move(out->stdout_data);
}

// The install thread's body. running, when given, is cleared before Failed
// is sent, so the panel can offer a new try as soon as it shows the failure.
void install_and_report(const UpdateInstallOptions& options, const UpdateReport& report, std::atomic<bool>* running) {
    report(UpdateDownloading{});
    if (auto error = install_update_package(options)) {
        if (running) running->store(false);
        report(UpdateFailed{std::move(*error)});
        return;
    }
    // Success ends the process with status 42 and reports nothing after Downloading.
    options.exit_process(UPDATE_EXIT_STATUS);
    // Reached only when a test replaced the exit.
    if (running) running->store(false);
}

}  // namespace

UpdateCheckResult check_for_update(const UpdateCheckOptions& options) {
    log::ota("Checking for updates from: " + options.manifest_url);
    ManifestFetch body = Unreachable{};
    // A URL that is not fetchable skips the primary and goes straight to the fallback.
    if (is_fetchable_url(options.manifest_url)) body = fetch_body(curl_args_manifest_primary(options.manifest_url));
    if (std::holds_alternative<Unreachable>(body)) {
        log::ota("Primary endpoint unreachable, checking fallback...");
        body = fetch_body(curl_args_manifest_fallback());
        if (std::holds_alternative<Unreachable>(body)) return std::string(UPDATE_ERR_UNREACHABLE);
    }
    // An answer that arrives is final, too large or not.
    if (std::holds_alternative<TooLarge>(body)) return too_large_text(MANIFEST_BODY_MAX);
    auto manifest = parse_ota_manifest(utf8::make_valid(std::get<std::string>(body)));
    if (!manifest) return std::string(UPDATE_ERR_INVALID_MANIFEST);
    // A version that does not parse is not offered, and is reported as nothing newer rather than
    // as an error.
    if (!parse_version(manifest->version)) {
        log::ota("Not offering version '" + utf8::clip(manifest->version, 40) +
                 "': not a version of dot-separated numbers");
        return NoNewerVersion{};
    }
    if (is_newer_version(manifest->version, options.current_version)) {
        log::ota("Found new version: " + manifest->version + " (current: " + options.current_version + ")");
        return std::move(*manifest);
    }
    log::ota("App is already up to date: " + options.current_version);
    return NoNewerVersion{};
}

bool update_install_running() { return g_install_running.load(); }

void cancel_update_install() {
    if (g_install_running.load()) g_install_cancel.store(true);
}

void run_update_check(const UpdateCheckOptions& options, const UpdateCheckDone& done) {
    done(check_for_update(options));
}

// No flag is passed, so the running flag is neither read nor cleared.
void run_update_install(const UpdateInstallOptions& options, const UpdateReport& report) {
    install_and_report(options, report, nullptr);
}

void start_update_check(UpdateCheckOptions options, UpdateCheckDone done) {
    spawn_detached([options = std::move(options), done = std::move(done)] { run_update_check(options, done); });
}

bool start_update_install(UpdateInstallOptions options, UpdateReport report) {
    bool idle = false;
    // Only one of two racing callers turns false into true, and the loser returns without
    // reporting.
    if (!g_install_running.compare_exchange_strong(idle, true)) return false;
    // Cleared before the thread starts, so a cancel left from an earlier install cannot stop this
    // one.
    g_install_cancel.store(false);
    options.cancel = &g_install_cancel;
    spawn_detached([options = std::move(options), report = std::move(report)] {
        install_and_report(options, report, &g_install_running);
    });
    return true;
}

}  // namespace qz
