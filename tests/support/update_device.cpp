/*
 * Builds a handheld under a temporary root for update tests, with an installed app and test
 * packages served by a local update server. It also offers helpers to install while capturing the
 * log, run the installed launch script, and narrow the search path.
 */
#include "support/update_device.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "process/command.h"
#include "support/files.h"

namespace qz::test {

namespace fs = std::filesystem;

UpdateDevice::UpdateDevice() {
    root_ = dir_ / "root";
    make_dirs(root_ + "/tmp");
    make_handheld_app(app_dir());
    make_update_packages(dir_ / "srv/packages", outside_abs());
    // The packages exist before the server starts serving srv, and the device root is switched
    // last, once everything under it is in place.
    server_ = UpdateServer::start(dir_ / "srv");
    device_root_.set(root_);
}

std::string UpdateDevice::sha(const std::string& package) const {
    return update_package_sha256(dir_ / "srv/packages", package);
}

std::string UpdateDevice::package_bytes(const std::string& package) const {
    return read_file(dir_ / ("srv/packages/" + package));
}

std::string UpdateDevice::package_entry(const std::string& package, const std::string& entry) const {
    auto run = run_capture("unzip", {"-p", dir_ / ("srv/packages/" + package), entry});
    auto* out = std::get_if<CommandOutput>(&run);
    // A failed unzip yields a placeholder naming entry and package, so a comparison shows what was
    // missing instead of an empty string.
    return out && out->ok() ? out->stdout_data : "<no " + entry + " in " + package + ">";
}

UpdateInstallOptions install_options(const std::string& url) {
    UpdateInstallOptions o;
    o.download_url = url;
    o.version = "1.0.1";
    o.current_version = "1.0.0";
    return o;
}

std::optional<std::string> install_keeping_log(const UpdateInstallOptions& options, std::string& log) {
    // stderr is captured only around the install, so log holds the installer's messages and the
    // result passes through unchanged.
    testing::internal::CaptureStderr();
    auto result = install_update_package(options);
    log = testing::internal::GetCapturedStderr();
    return result;
}

std::string started_program_says(const std::string& app_dir, const std::string& scratch) {
    const std::string out = scratch + "/launch.out";
    // Runs from / with stderr dropped; gives "failed" when the shell command does not succeed,
    // else the script's standard output.
    if (!run_shell("cd / && sh '" + app_dir + "/launch.sh' >'" + out + "' 2>/dev/null")) return "failed";
    return read_file(out);
}

void UpdateDevice::make_handheld_app(const std::string& app_dir) {
    make_dirs(app_dir);
    write_file(app_dir + "/config.json", "{\"label\": \"QZ-Nuvalto\", \"launch\": \"launch.sh\"}\n");
    const std::string launch = app_dir + "/launch.sh";
    // The shipped launch script from the source tree is copied in and made executable for all, so
    // tests run the real script.
    fs::copy_file(std::string(QZ_SOURCE_DIR) + "/packaging/launch.sh", launch, fs::copy_options::overwrite_existing);
    fs::permissions(launch, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

void UpdateDevice::restrict_path_to(std::initializer_list<const char*> programs) {
    const std::string bin = dir_ / "bin";
    make_dirs(bin);
    for (const char* name : programs) {
        // The first folder holding the program wins; a program found in none is left out, so it is
        // missing from PATH.
        for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin"}) {
            const std::string real = std::string(d) + "/" + name;
            if (path_exists(real)) {
                fs::create_symlink(real, bin + "/" + name);
                break;
            }
        }
    }
    path_.set(bin);
}

}  // namespace qz::test
