#pragma once
// What the tests that run the real programs on a device root share.
#include <string>

namespace qz::test {

// The firmware stand-ins (tplayerslave, mixers, killall, ...).
inline const std::string FIRMWARE = std::string(QZ_SOURCE_DIR) + "/tools/firmware";
// The handheld's app folder, relative to a test folder holding the root.
inline const std::string APP_DIR = "root/mnt/SDCARD/Apps/qz-nuvalto";

}  // namespace qz::test
