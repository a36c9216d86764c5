#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "support/env_guard.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "update/ota_client.h"

namespace qz::test {

// A device root with "/tmp" and the handheld's app folder (config.json and
// the real launch.sh in it, as a first install leaves them), the test
// packages served by a loopback update server, and QZ_DEVICE_ROOT pointing at
// the root (put back, like PATH, when the object goes).
class UpdateDevice {
public:
    UpdateDevice();
    UpdateDevice(const UpdateDevice&) = delete;
    UpdateDevice& operator=(const UpdateDevice&) = delete;

    bool ready() const { return server_ != nullptr; }
    const std::string& root() const { return root_; }
    std::string app_dir() const { return root_ + "/mnt/SDCARD/Apps/qz-nuvalto"; }
    std::string package_file() const { return root_ + "/tmp/qz-nuvalto-update.zip"; }
    // Where the absolute entry of "absolute.zip" points (outside the root).
    std::string outside_abs() const { return dir_ / "outside/abs.txt"; }
    std::string url(const std::string& path) const { return server_->url(path); }
    std::string sha(const std::string& package) const;
    // A test package's bytes as the server sends them.
    std::string package_bytes(const std::string& package) const;
    // One entry of a test package, unpacked by unzip.
    std::string package_entry(const std::string& package, const std::string& entry) const;
    std::string path(const std::string& name) const { return dir_ / name; }

    // PATH holding only links to the real programs named, so a test can take one away.
    void restrict_path_to(std::initializer_list<const char*> programs);

    // What an update may never count on elsewhere: the launcher's entry and
    // launch.sh in the app folder.
    static void make_handheld_app(const std::string& app_dir);

private:
    TempDir dir_;
    std::string root_;
    std::unique_ptr<UpdateServer> server_;
    EnvGuard path_{"PATH"};
    EnvGuard device_root_{"QZ_DEVICE_ROOT"};
};

// Options for installing url, the test packages' version 1.0.1 over a
// running 1.0.0.
UpdateInstallOptions install_options(const std::string& url);

// install_update_package with its log lines kept in log.
std::optional<std::string> install_keeping_log(const UpdateInstallOptions& options, std::string& log);

// What the app folder's launch.sh starts prints (the test programs say who
// they are); "failed" when nothing started. scratch: a folder for its output.
std::string started_program_says(const std::string& app_dir, const std::string& scratch);

}  // namespace qz::test
