#include "update/ota_client.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string_view>

#include "common/detached_thread.h"
#include "common/device_path.h"
#include "common/device_paths.h"
#include "common/file_io.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "process/command.h"
#include "process/curl_args.h"
#include "update/ota_manifest_reader.h"
#include "update/package_check.h"
#include "update/update_staging.h"
#include "update/version.h"
#include "update/zip_entries.h"

namespace qz {

namespace {

std::atomic<bool> g_install_running{false};

// Far above any real package (the program is a few MB); the whole package is
// held in memory while it is checked.
constexpr size_t MAX_PACKAGE_BYTES = 128u << 20;

// The body of a successful, non-empty curl run; nullopt otherwise.
std::optional<std::string> fetch_body(const std::vector<std::string>& args) {
    auto result = run_capture("curl", args);
    auto* out = std::get_if<CommandOutput>(&result);
    if (out == nullptr || !out->ok() || out->stdout_data.empty()) return std::nullopt;
    return std::move(out->stdout_data);
}

bool path_exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool succeeded(const RunWaitResult& r) {
    const int* status = std::get_if<int>(&r);
    return status != nullptr && *status == 0;
}

// nullopt when the bytes are the package the manifest describes: signed by
// the build's key (when it has one) and with the given checksum (when given).
std::optional<std::string> verify_package(std::string_view bytes, const UpdateInstallOptions& options) {
    if (!options.public_key.empty() && !ed25519_signature_valid(bytes, options.signature, options.public_key)) {
        return UPDATE_ERR_SIGNATURE;
    }
    const std::string expected = utf8::to_lower_ascii(utf8::trim(options.sha256));
    if (!expected.empty() && sha256_hex(bytes) != expected) return UPDATE_ERR_CHECKSUM;
    return std::nullopt;
}

// nullopt when every entry may be unpacked; the refusal is logged.
std::optional<std::string> check_entries(std::string_view bytes) {
    const auto entries = list_zip_entries(bytes);
    if (!entries) {
        log::ota("Update package is not a readable zip archive");
        return UPDATE_ERR_EXTRACT;
    }
    for (const ZipEntry& entry : *entries) {
        if (auto reason = unsafe_zip_entry(entry)) {
            log::ota("Refusing update package: " + *reason + ": " + utf8::clip(utf8::make_valid(entry.name), 200));
            return UPDATE_ERR_EXTRACT;
        }
    }
    return std::nullopt;
}

// The checked bytes go to a file of our own for unzip, so whoever could
// write the downloaded file cannot change it after the checks.
std::optional<std::string> write_private_copy(std::string_view bytes) {
    std::string path = device_path(paths::UPDATE_CHECKED_TEMPLATE);
    UniqueFd fd(::mkostemp(path.data(), O_CLOEXEC));
    if (!fd) return std::nullopt;
    if (!write_all(fd.get(), bytes)) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

// Unpacks the checked package beside the target, checks the result, completes
// it with the files it lacks and puts it in place. nullopt on success.
std::optional<std::string> unpack_and_place(std::string_view bytes, const std::string& target) {
    const auto staging = staging_paths_for(target);
    if (!staging || !prepare_staging(*staging)) return UPDATE_ERR_EXTRACT;
    auto copy = write_private_copy(bytes);
    const bool unpacked = copy && succeeded(run_wait("unzip", {"-o", *copy, "-d", staging->staging}));
    if (copy) ::unlink(copy->c_str());
    if (!unpacked || !staged_program_present(*staging)) {
        discard_staging(*staging);
        return UPDATE_ERR_EXTRACT;
    }
    for (const char* name : {"/bin/qz-nuvalto-native64", "/bin/qz-nuvalto-native", "/launch.sh"}) {
        run_wait("chmod", {"+x", staging->staging + name});
    }
    if (!carry_over_files(*staging) || !swap_into_place(*staging)) {
        discard_staging(*staging);
        return UPDATE_ERR_EXTRACT;
    }
    finish_update(*staging);
    return std::nullopt;
}

std::string own_executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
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
    options.exit_process(UPDATE_EXIT_STATUS);
    // Reached only when a test replaced the exit.
    if (running) running->store(false);
}

}  // namespace

UpdateCheckResult check_for_update(const UpdateCheckOptions& options) {
    log::ota("Checking for updates from: " + options.manifest_url);
    std::optional<std::string> body;
    if (is_fetchable_url(options.manifest_url)) body = fetch_body(curl_args_manifest_primary(options.manifest_url));
    if (!body) {
        log::ota("Primary endpoint unreachable, checking fallback...");
        body = fetch_body(curl_args_manifest_fallback());
        if (!body) return std::string(UPDATE_ERR_UNREACHABLE);
    }
    auto manifest = parse_ota_manifest(utf8::make_valid(*body));
    if (!manifest) return std::string(UPDATE_ERR_INVALID_MANIFEST);
    if (is_newer_version(manifest->version, options.current_version)) {
        log::ota("Found new version: " + manifest->version + " (current: " + options.current_version + ")");
        return std::move(*manifest);
    }
    log::ota("App is already up to date: " + options.current_version);
    return NoNewerVersion{};
}

std::string choose_install_target(const std::string& app_dir, const std::string& executable_path) {
    if (path_exists(app_dir)) return app_dir;
    if (executable_path.empty()) return app_dir;
    const std::filesystem::path exe(executable_path);
    // The root has no parent: "/x" has no directory two levels up.
    const auto parent_of = [](const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
        if (p.empty() || p == p.root_path() || !p.has_relative_path()) return std::nullopt;
        return p.parent_path();
    };
    auto bin = parent_of(exe);
    if (!bin) return app_dir;
    auto top = parent_of(*bin);
    if (!top) return app_dir;
    return utf8::make_valid(top->string());
}

std::optional<std::string> install_update_package(const UpdateInstallOptions& options) {
    log::ota("Starting download from: " + options.download_url);
    const std::string exe = options.executable_path.empty() ? own_executable_path() : options.executable_path;
    const std::string target = choose_install_target(device_path(paths::APP_DIR), exe);
    const std::string package = device_path(paths::UPDATE_DOWNLOAD);

    ::unlink(package.c_str());
    if (!is_fetchable_url(options.download_url) ||
        !succeeded(run_wait("curl", curl_args_update_download(options.download_url, package)))) {
        return UPDATE_ERR_DOWNLOAD;
    }
    // Everything below works on these bytes, never on the file again.
    FileRead read = read_file_capped(package, MAX_PACKAGE_BYTES, Symlinks::Refuse);
    ::unlink(package.c_str());
    if (!read.ok()) return UPDATE_ERR_VERIFY;
    if (auto error = verify_package(read.text, options)) return error;

    log::ota("Download completed. Extracting to: " + target);
    if (auto error = check_entries(read.text)) return error;
    if (auto error = unpack_and_place(read.text, target)) return error;
    log::ota("Update successfully applied! Restarting QZ-Nuvalto...");
    return std::nullopt;
}

bool update_install_running() { return g_install_running.load(); }

void run_update_check(const UpdateCheckOptions& options, const UpdateCheckDone& done) {
    done(check_for_update(options));
}

void run_update_install(const UpdateInstallOptions& options, const UpdateReport& report) {
    install_and_report(options, report, nullptr);
}

void start_update_check(UpdateCheckOptions options, UpdateCheckDone done) {
    spawn_detached([options = std::move(options), done = std::move(done)] { run_update_check(options, done); });
}

bool start_update_install(UpdateInstallOptions options, UpdateReport report) {
    bool idle = false;
    if (!g_install_running.compare_exchange_strong(idle, true)) return false;
    spawn_detached([options = std::move(options), report = std::move(report)] {
        install_and_report(options, report, &g_install_running);
    });
    return true;
}

}  // namespace qz
