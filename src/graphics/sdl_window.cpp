#include "graphics/sdl_window.h"

#include <cstring>
#include <utility>

namespace qz {

SDL_Rect letterbox(ScreenSize frame, ScreenSize window) {
    const uint64_t fw = frame.width, fh = frame.height, ww = window.width, wh = window.height;
    if (fw == 0 || fh == 0) return SDL_Rect{0, 0, 0, 0};
    uint64_t w = ww, h = wh;
    if (ww * fh <= wh * fw) {
        h = fh * ww / fw;
    } else {
        w = fw * wh / fh;
    }
    return SDL_Rect{int((ww - w) / 2), int((wh - h) / 2), int(w), int(h)};
}

SdlWindowDevice::SdlWindowDevice(ScreenSize size, std::string title) : size_(size), title_(std::move(title)) {}

SdlWindowDevice::~SdlWindowDevice() { close(); }

bool SdlWindowDevice::open(std::string& error) {
    // Ctrl+C and kill stop the program as they do without a window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A window surface in plain memory: our blit scales the frame, and asking
    // for a GPU-backed one would load the GL driver only to probe it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        error = SDL_GetError();
        SDL_Quit();
        return false;
    }
    sdl_started_ = true;
    frame_.assign(size_t(size_.width) * size_.height, INITIAL_PIXEL);
    // Color is a native 32-bit 0xAARRGGBB word: SDL calls that ARGB8888.
    frame_surface_ = SDL_CreateRGBSurfaceWithFormatFrom(frame_.data(), int(size_.width), int(size_.height), 32,
                                                        int(size_.width) * 4, SDL_PIXELFORMAT_ARGB8888);
    if (frame_surface_ != nullptr) {
        // The alpha byte only matters over the handheld's video layer.
        SDL_SetSurfaceBlendMode(frame_surface_, SDL_BLENDMODE_NONE);
        window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, int(size_.width),
                                   int(size_.height), SDL_WINDOW_RESIZABLE);
    }
    if (window_ == nullptr) {
        error = SDL_GetError();
        close();
        return false;
    }
    // Keys are buttons here, never text: keep an input method from taking them.
    SDL_StopTextInput();
    show_frame();
    return true;
}

void SdlWindowDevice::get_var(fb_var_screeninfo& var) {
    var.xres = size_.width;
    var.yres = size_.height;
    var.xres_virtual = size_.width;
    var.yres_virtual = size_.height;
    var.bits_per_pixel = 32;
}

void SdlWindowDevice::get_fix(fb_fix_screeninfo& fix) {
    fix.line_length = size_.width * 4;
    fix.smem_len = uint32_t(frame_.size() * 4);
}

void* SdlWindowDevice::map(size_t len) {
    if (window_ == nullptr || len == 0 || len > frame_.size() * 4) return nullptr;
    return frame_.data();
}

void SdlWindowDevice::close() {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (frame_surface_ != nullptr) SDL_FreeSurface(frame_surface_);
    frame_surface_ = nullptr;
    if (sdl_started_) SDL_Quit();
    sdl_started_ = false;
}

void SdlWindowDevice::frame_written() { show_frame(); }

void SdlWindowDevice::handle_window_event(const SDL_WindowEvent& event) {
    if (event.event == SDL_WINDOWEVENT_EXPOSED || event.event == SDL_WINDOWEVENT_SIZE_CHANGED) show_frame();
}

void SdlWindowDevice::show_frame() {
    if (window_ == nullptr) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return;
    const SDL_Rect dst = letterbox(size_, ScreenSize{uint32_t(surface->w), uint32_t(surface->h)});
    if (dst.w != surface->w || dst.h != surface->h)
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_Rect target = dst;
    if (dst.w == int(size_.width) && dst.h == int(size_.height)) {
        SDL_BlitSurface(frame_surface_, nullptr, surface, &target);
    } else {
        SDL_BlitScaled(frame_surface_, nullptr, surface, &target);
    }
    SDL_UpdateWindowSurface(window_);
}

Framebuffer SdlWindowDevice::read_back() const {
    SDL_Surface* surface = window_ != nullptr ? SDL_GetWindowSurface(window_) : nullptr;
    if (surface == nullptr) return Framebuffer::in_memory(0, 0);
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
    if (argb == nullptr) return Framebuffer::in_memory(0, 0);
    Framebuffer out = Framebuffer::in_memory(uint32_t(argb->w), uint32_t(argb->h));
    SDL_LockSurface(argb);
    for (int y = 0; y < argb->h; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) + y * argb->pitch);
        // A window surface without alpha converts to alpha 0; the screen is opaque.
        for (int x = 0; x < argb->w; ++x)
            out.at(uint32_t(x), uint32_t(y)) = row[x] | 0xff000000u;
    }
    SDL_UnlockSurface(argb);
    SDL_FreeSurface(argb);
    return out;
}

}  // namespace qz
