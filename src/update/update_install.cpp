// The install thread's work: download, verify, unpack beside the running
// version, and switch over in a way a power cut cannot break.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <variant>

#include "common/device_path.h"
#include "common/device_paths.h"
#include "common/file_io.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "process/command.h"
#include "process/curl_args.h"
#include "update/ota_client.h"
#include "update/package_check.h"
#include "update/version.h"
#include "update/zip_entries.h"

namespace qz {

namespace {

namespace fs = std::filesystem;

// "1.0.1\n" and the like.
constexpr size_t VERSION_FILE_MAX_BYTES = 64;

bool succeeded(const RunWaitResult& r) {
    const int* status = std::get_if<int>(&r);
    return status != nullptr && *status == 0;
}

bool cancelled(const UpdateInstallOptions& options) { return options.cancel && options.cancel->load(); }

// Why a step refused to go on: one of the error texts above.
struct Refused {
    std::string text;
};

// The package's bytes, counted while they arrive.
std::variant<std::string, Refused> download(const UpdateInstallOptions& options) {
    if (!is_fetchable_url(options.download_url)) return Refused{UPDATE_ERR_DOWNLOAD};
    auto run = run_capture("curl", curl_args_update_download(options.download_url),
                           body_limits(MAX_PACKAGE_BYTES, options.cancel));
    auto* out = std::get_if<CommandOutput>(&run);
    if (out && out->end == CaptureEnd::TooLarge) {
        log::ota("Refusing update package: larger than 128 MiB");
        return Refused{UPDATE_ERR_TOO_LARGE};
    }
    if (out && out->end == CaptureEnd::Cancelled) return Refused{UPDATE_ERR_CANCELLED};
    if (!out || !out->ok()) return Refused{UPDATE_ERR_DOWNLOAD};
    return std::move(out->stdout_data);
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

// The checked bytes in a file of our own for unzip, so whoever could write
// in /tmp cannot change them after the checks. Removed when it goes, on every
// way out of the install.
class PrivateCopy {
public:
    explicit PrivateCopy(std::string_view bytes) : path_(device_path(paths::UPDATE_CHECKED_TEMPLATE)) {
        UniqueFd fd(::mkostemp(path_.data(), O_CLOEXEC));
        if (!fd) {
            path_.clear();
        } else if (!write_all(fd.get(), bytes)) {
            ::unlink(path_.c_str());
            path_.clear();
        }
    }
    ~PrivateCopy() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// What a killed install may have left in /tmp: the package file of older
// versions and checked copies.
void remove_leftovers() {
    ::unlink(device_path(paths::UPDATE_DOWNLOAD).c_str());
    const fs::path tmp = fs::path(device_path(paths::UPDATE_CHECKED_TEMPLATE)).parent_path();
    std::string prefix = fs::path(paths::UPDATE_CHECKED_TEMPLATE).filename().string();
    prefix.resize(prefix.size() - 6);  // without "XXXXXX"
    std::error_code ec;
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && it->is_regular_file(ec)) {
            ::unlink(it->path().c_str());
        }
    }
}

// The version the package names in its own (signed) version file, checked
// against the manifest and the running version; the refusal is logged.
std::variant<std::string, Refused> package_version(const std::string& copy,
                                                            const UpdateInstallOptions& options) {
    auto run = run_capture("unzip", {"-p", copy, PACKAGE_VERSION_FILE},
                           body_limits(VERSION_FILE_MAX_BYTES));
    auto* out = std::get_if<CommandOutput>(&run);
    if (!out) return Refused{UPDATE_ERR_EXTRACT};  // no unzip
    const std::string version = out->ok() ? utf8::trim(out->stdout_data) : std::string();
    if (!parse_version(version)) {
        log::ota("Refusing update package: it names no version");
        return Refused{UPDATE_ERR_VERIFY};
    }
    if (!same_version(version, options.version)) {
        log::ota("Refusing update package: it holds version " + version + ", the manifest offers " +
                 utf8::clip(options.version, 40));
        return Refused{UPDATE_ERR_VERIFY};
    }
    if (!is_newer_version(version, options.current_version)) {
        log::ota(same_version(version, options.current_version)
                     ? "Refusing update package: not newer than the installed version"
                     : "Refusing update package: older than the installed version");
        return Refused{UPDATE_ERR_NOT_NEWER};
    }
    return version;
}

// Unpacks the checked package into the version folder that is not started
// and switches to it. nullopt on success.
std::optional<std::string> unpack_and_place(std::string_view bytes, const std::string& app,
                                            const UpdateInstallOptions& options) {
    const PrivateCopy copy(bytes);
    if (!copy.ok()) return UPDATE_ERR_EXTRACT;
    auto version = package_version(copy.path(), options);
    if (auto* refused = std::get_if<Refused>(&version)) return refused->text;
    if (cancelled(options)) return UPDATE_ERR_CANCELLED;

    const auto nv = prepare_version_folder(app, options.on_step);
    if (!nv) return UPDATE_ERR_EXTRACT;
    options.on_step("unpack into " + nv->name);
    const bool unpacked = succeeded(run_wait("unzip", {"-o", copy.path(), "-d", nv->folder}));
    std::error_code ec;
    if (!unpacked || fs::symlink_status(nv->folder + "/" + APP_PROGRAM, ec).type() != fs::file_type::regular) {
        discard_version(*nv);
        return UPDATE_ERR_EXTRACT;
    }
    for (const char* name : {"/bin/qz-nuvalto-native64", "/bin/qz-nuvalto-native", "/launch.sh"}) {
        run_wait("chmod", {"+x", nv->folder + name});
    }
    // The last moment a cancel is honoured: from the mark on, this version runs.
    if (cancelled(options)) {
        discard_version(*nv);
        return UPDATE_ERR_CANCELLED;
    }
    if (!complete_version(*nv, std::get<std::string>(version), options.on_step)) {
        discard_version(*nv);
        return UPDATE_ERR_EXTRACT;
    }
    if (!finish_version(*nv, options.on_step)) {
        log::ota("The launcher's files could not all be replaced");
        return UPDATE_ERR_EXTRACT;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> install_update_package(const UpdateInstallOptions& options) {
    const auto app = options.installs_here ? handheld_app_folder() : std::nullopt;
    if (!app) {
        log::ota("Not installing: updates are installed on the handheld only, and this is not its app folder");
        return UPDATE_ERR_HANDHELD_ONLY;
    }
    log::ota("Starting download from: " + options.download_url);
    remove_leftovers();
    auto downloaded = download(options);
    if (auto* refused = std::get_if<Refused>(&downloaded)) return refused->text;
    const std::string& bytes = std::get<std::string>(downloaded);
    if (auto error = verify_package(bytes, options)) return error;

    log::ota("Download completed. Extracting to: " + *app);
    if (auto error = check_entries(bytes)) return error;
    if (auto error = unpack_and_place(bytes, *app, options)) return error;
    log::ota("Update successfully applied! Restarting QZ-Nuvalto...");
    return std::nullopt;
}

}  // namespace qz
