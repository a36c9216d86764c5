#pragma once

#include <string>

namespace qz {

// Keeps the handheld awake while it lives: "1" in /tmp/stay_awake, the flag
// the firmwares and their launchers read to skip their auto-sleep (some
// sleep after 30 s without a button, in the middle of a film). A flag that
// was there before is someone else's: it is neither written nor removed.
class StayAwake {
public:
    StayAwake();
    ~StayAwake();
    StayAwake(const StayAwake&) = delete;
    StayAwake& operator=(const StayAwake&) = delete;

    // Whether this guard wrote the flag (and will remove it).
    bool wrote() const { return wrote_; }

private:
    std::string path_;
    bool wrote_ = false;
};

}  // namespace qz
