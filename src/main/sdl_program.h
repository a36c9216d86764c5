#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "graphics/sdl_window.h"
#include "main/app_config.h"

namespace qz {

// Steps from QZ_WINDOW_SCRIPT, separated by ';', that drive the window as a
// person would, for tests and for pictures of the window: a key name as SDL
// spells it ("Right", "Return", "Escape", "Tab", "Q"), optionally "Shift+"
// before it, pushed into SDL's event queue as a press and a release;
// "wait:MS" lets the program run that long; "shot:FILE.png" saves what the
// window shows; "close" asks the window to close.
class WindowScript {
public:
    explicit WindowScript(const std::string& text);
    // Runs due steps after a pass; a wait holds the rest back.
    void step(SdlWindowDevice& window, std::chrono::steady_clock::time_point now);

private:
    std::vector<std::string> steps_;
    size_t next_ = 0;
    std::chrono::steady_clock::time_point wait_until_{};
};

// The program with a desktop window when one is asked for (--window or
// QZ_WINDOW=1), otherwise exactly run_program. Returns the exit status.
int run_window_program(int argc, char** argv, const AppConfig& config);

}  // namespace qz
