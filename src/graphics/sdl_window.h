#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/device_profile.h"
#include "graphics/framebuffer.h"
#include "graphics/framebuffer_device.h"

namespace qz {

// The framebuffer's device operations over a desktop window: the "mapping"
// is a frame in memory of the profile's size, and each presented frame is
// copied onto the window; a resized window shows it scaled with nearest
// neighbour to the largest size that keeps its proportions, centred. Main
// thread only, like every other use of SDL's video functions.
class SdlWindowDevice final : public FramebufferDevice {
public:
    SdlWindowDevice(ScreenSize size, std::string title);
    ~SdlWindowDevice() override;
    SdlWindowDevice(const SdlWindowDevice&) = delete;
    SdlWindowDevice& operator=(const SdlWindowDevice&) = delete;

    // Starts SDL's video and game-controller parts and opens the window;
    // false with SDL's error text when there is no display.
    bool open(std::string& error) override;
    void get_var(fb_var_screeninfo& var) override;
    void get_fix(fb_fix_screeninfo& fix) override;
    void pan_display(const fb_var_screeninfo&) override {}
    void* map(size_t len) override;
    void unmap(void*, size_t) override {}
    void close() override;
    int fd() const override { return -1; }
    std::string name() const override { return "SDL window"; }
    void frame_written() override;

    bool is_open() const { return window_ != nullptr; }
    SDL_Window* window() const { return window_; }
    // After a resize or when the window was uncovered: the last frame again.
    void handle_window_event(const SDL_WindowEvent& event);
    // What the window shows right now, read back from its surface, opaque;
    // an empty frame (0 x 0) when the window is closed.
    Framebuffer read_back() const;

private:
    void show_frame();

    ScreenSize size_;
    std::string title_;
    std::vector<uint32_t> frame_;
    SDL_Surface* frame_surface_ = nullptr;
    SDL_Window* window_ = nullptr;
    bool sdl_started_ = false;
};

// Where a frame of size `frame` lands in a window of size `window`: the
// largest size that fits with the frame's proportions, centred.
SDL_Rect letterbox(ScreenSize frame, ScreenSize window);

}  // namespace qz
