/*
 * Gives the program a 32-bit pixel buffer and, when it can, copies it onto the Linux framebuffer
 * device. Framebuffer::open opens the device through the FramebufferDevice seam, holds the console
 * in graphics mode, resets any pan and maps the device memory; on any failure it falls back to a
 * buffer in memory only, so drawing code works the same on a desktop. Drawing always goes to
 * pixels_, and present or present_rect copy it into the mapping using the device's row stride,
 * swapping red and blue when pixel_order finds that layout. release is the single teardown path:
 * it unmaps, gives the console back and closes, in that order.
 */
#include "graphics/framebuffer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/device_path.h"
#include "common/device_paths.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "graphics/console_mode.h"

namespace qz {

namespace {

class LinuxFramebufferDevice final : public FramebufferDevice {
public:
    bool open(std::string& error) override {
        // O_SYNC asks that writes through the mapping reach the device without the kernel caching
        // them.
        fd_.reset(::open(device_path(paths::FRAMEBUFFER).c_str(), O_RDWR | O_SYNC | O_CLOEXEC, 0666));
        if (!fd_) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }
    void get_var(fb_var_screeninfo& var) override { ::ioctl(fd_.get(), FBIOGET_VSCREENINFO, &var); }
    void get_fix(fb_fix_screeninfo& fix) override { ::ioctl(fd_.get(), FBIOGET_FSCREENINFO, &fix); }
    void pan_display(const fb_var_screeninfo& var) override {
        static_assert(FBIOPAN_DISPLAY == 0x4606);
        // The ioctl takes a non-const pointer, so the caller's var is copied rather than handed
        // over.
        fb_var_screeninfo copy = var;
        ::ioctl(fd_.get(), FBIOPAN_DISPLAY, &copy);
    }
    void* map(size_t len) override {
        // A zero length, which a zeroed fb_fix_screeninfo gives, counts as a failed mapping, so
        // the caller falls back to memory-only drawing.
        if (len == 0) return nullptr;
        void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
        return (p == MAP_FAILED || p == nullptr) ? nullptr : p;
    }
    void unmap(void* addr, size_t len) override { ::munmap(addr, len); }
    void close() override { fd_.reset(); }
    int fd() const override { return fd_.get(); }
    void hold_console() override { take_console(make_linux_console_device()); }
    void release_console() override { give_back_console(); }

private:
    UniqueFd fd_;
};

std::string describe_format(const fb_var_screeninfo& var) {
    auto field = [](const char* name, const fb_bitfield& f) {
        return std::string(name) + " " + std::to_string(f.offset) + "/" + std::to_string(f.length);
    };
    return std::to_string(var.bits_per_pixel) + " bpp (" + field("red", var.red) + ", " + field("green", var.green) +
           ", " + field("blue", var.blue) + ")";
}

bool channel_is(const fb_bitfield& f, uint32_t offset) { return f.offset == offset && f.length == 8; }

bool channel_unreported(const fb_bitfield& f) { return f.offset == 0 && f.length == 0; }

// Copies bytes of whole pixels (a short mapping may cut the last one); with
// swap, red and blue trade places on the way.
void copy_pixels(uint8_t* dst, const uint8_t* src, size_t bytes, bool swap) {
    if (!swap) {
        std::memcpy(dst, src, bytes);
        return;
    }
    size_t at = 0;
    // Only whole 4-byte pixels are swapped; for bytes = 10, two pixels are swapped and the last 2
    // bytes are copied unchanged.
    for (; at + 4 <= bytes; at += 4) {
        dst[at] = src[at + 2];
        dst[at + 1] = src[at + 1];
        dst[at + 2] = src[at];
        dst[at + 3] = src[at + 3];
    }
    std::memcpy(dst + at, src + at, bytes - at);
}

// The device's memory when the program can draw into it. Otherwise logs
// why, lets the device go (console included) and returns nullptr.
void* map_drawable(FramebufferDevice& device, const fb_var_screeninfo& var, size_t len, PixelOrder order) {
    void* mapping = device.map(len);
    if (mapping == nullptr) {
        log::framebuffer("Warning: mmap " + device.name() + " failed. Running in emulator mode.");
    } else if (order == PixelOrder::Unsupported) {
        // Drawing our 32-bit pixels into another layout would show garbage.
        log::framebuffer("Unsupported pixel format: " + describe_format(var) + ". Running in emulator mode.");
        device.unmap(mapping, len);
        mapping = nullptr;
    }
    // One path for both failures: the console is given back before the descriptor closes, so a
    // failed mapping never leaves the screen in graphics mode.
    if (mapping == nullptr) {
        device.release_console();
        device.close();
    }
    return mapping;
}

}  // namespace

PixelOrder pixel_order(const fb_var_screeninfo& var) {
    // Only 32-bit pixels can take the buffer's 0xAARRGGBB values unchanged or with red and blue
    // swapped.
    if (var.bits_per_pixel != 32) return PixelOrder::Unsupported;
    // Some drivers leave the fields empty for the usual layout.
    if (channel_unreported(var.red) && channel_unreported(var.green) && channel_unreported(var.blue)) {
        return PixelOrder::Native;
    }
    // Green must sit at bits 8..15 in both accepted layouts; red and blue then decide between
    // Native (red 16, blue 0) and Swapped (red 0, blue 16).
    if (!channel_is(var.green, 8)) return PixelOrder::Unsupported;
    if (channel_is(var.red, 16) && channel_is(var.blue, 0)) return PixelOrder::Native;
    if (channel_is(var.red, 0) && channel_is(var.blue, 16)) return PixelOrder::Swapped;
    return PixelOrder::Unsupported;
}

std::unique_ptr<FramebufferDevice> make_linux_framebuffer_device() {
    return std::make_unique<LinuxFramebufferDevice>();
}

bool simulator_forced() {
    const char* v = std::getenv("TRIMUI_SIMULATOR");
    if (v == nullptr || !utf8::is_valid(v)) return false;
    std::string value(v);
    // Accepts "1" or "true" in any ASCII case; any other value, and text that is not valid UTF-8,
    // leaves the device in use.
    return value == "1" || utf8::to_lower_ascii(value) == "true";
}

Framebuffer Framebuffer::in_memory(uint32_t width, uint32_t height) {
    Framebuffer fb;
    fb.width_ = width;
    fb.height_ = height;
    fb.stride_ = size_t(width) * 4;
    // The stride is a tight row of 4 bytes per pixel; open replaces it with the device's line
    // length once a mapping exists.
    fb.pixels_.assign(size_t(width) * height, INITIAL_PIXEL);
    return fb;
}

Framebuffer Framebuffer::open(DeviceProfile profile) { return open(profile, make_linux_framebuffer_device()); }

Framebuffer Framebuffer::open(DeviceProfile profile, std::unique_ptr<FramebufferDevice> device) {
    ScreenSize size = profile_size(profile);
    std::string error;
    if (simulator_forced()) {
        error = "Forced simulator mode";
    } else if (!device->open(error)) {
        // error already holds the operating system's text
    } else {
        error.clear();
    }
    if (!error.empty()) {
        log::framebuffer("Notice: Could not open " + device->name() + " (" + error +
                         "). Initializing Desktop Simulator mode.");
        return in_memory(size.width, size.height);
    }

    // Before anything is drawn, and before the pan reset: a console still in
    // text mode may scroll the screen by panning it.
    device->hold_console();
    fb_var_screeninfo var;
    fb_fix_screeninfo fix;
    // Zeroed first so that fields the device does not fill read as zero: xres 0 keeps the profile
    // size, line_length 0 gives width * 4, and smem_len 0 makes map return nullptr.
    std::memset(&var, 0, sizeof var);
    std::memset(&fix, 0, sizeof fix);
    device->get_var(var);
    device->get_fix(fix);
    if (var.xoffset != 0 || var.yoffset != 0) {
        // A panned screen would hide the first frames we present.
        var.xoffset = 0;
        var.yoffset = 0;
        device->pan_display(var);
    }
    uint32_t width = size.width, height = size.height;
    if (var.xres != 0 && var.yres != 0) {
        width = var.xres;
        height = var.yres;
    }
    // The fallback buffer has the device's resolution, so a failed mapping still draws at the size
    // the screen reports.
    Framebuffer fb = in_memory(width, height);
    size_t stride = fix.line_length != 0 ? fix.line_length : size_t(width) * 4;
    const PixelOrder order = pixel_order(var);
    void* mapping = map_drawable(*device, var, fix.smem_len, order);
    // map_drawable has already closed the device here, and it is destroyed on return, so fb stays
    // memory-only.
    if (mapping == nullptr) return fb;
    fb.device_ = std::move(device);
    fb.mapping_ = static_cast<uint8_t*>(mapping);
    fb.mapping_len_ = fix.smem_len;
    fb.stride_ = stride;
    fb.swap_red_blue_ = order == PixelOrder::Swapped;
    log::framebuffer("Mapped " + fb.device_->name() + ": " + std::to_string(width) + "x" + std::to_string(height) +
                     " stride: " + std::to_string(stride) + " bytes");
    return fb;
}

Framebuffer::Framebuffer(Framebuffer&& o) noexcept { *this = std::move(o); }

Framebuffer& Framebuffer::operator=(Framebuffer&& o) noexcept {
    if (this != &o) {
        // Any mapping and console this object holds are let go first; the source keeps null
        // mapping fields, so its destructor has nothing to unmap.
        release();
        width_ = o.width_;
        height_ = o.height_;
        pixels_ = std::move(o.pixels_);
        device_ = std::move(o.device_);
        mapping_ = std::exchange(o.mapping_, nullptr);
        mapping_len_ = std::exchange(o.mapping_len_, 0);
        stride_ = o.stride_;
        swap_red_blue_ = o.swap_red_blue_;
    }
    return *this;
}

Framebuffer::~Framebuffer() { release(); }

void Framebuffer::release() {
    if (device_) {
        // Unmapped before close, while the descriptor behind the mapping is still open.
        if (mapping_ != nullptr && mapping_len_ != 0) device_->unmap(mapping_, mapping_len_);
        device_->release_console();
        device_->close();
        device_.reset();
    }
    mapping_ = nullptr;
    mapping_len_ = 0;
}

int Framebuffer::fd() const { return device_ ? device_->fd() : -1; }

void Framebuffer::clear(Color color) { std::fill(pixels_.begin(), pixels_.end(), color); }

void Framebuffer::present() {
    if (mapping_ == nullptr) return;
    const size_t row_bytes = size_t(width_) * 4;
    const auto* src = reinterpret_cast<const uint8_t*>(pixels_.data());
    // With no row padding the whole buffer is one copy, cut to the mapping's length.
    if (stride_ == row_bytes) {
        copy_pixels(mapping_, src, std::min(row_bytes * height_, mapping_len_), swap_red_blue_);
    } else {
        // Padded rows, for example width 720 (2880 bytes) with a stride of 3072, are copied one at
        // a time, and copying stops at the first row starting past the mapping.
        for (uint32_t r = 0; r < height_; ++r) {
            size_t offset = size_t(r) * stride_;
            if (offset >= mapping_len_) break;
            copy_pixels(mapping_ + offset, src + size_t(r) * row_bytes, std::min(row_bytes, mapping_len_ - offset),
                        swap_red_blue_);
        }
    }
    device_->frame_written();
}

void Framebuffer::present_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (mapping_ == nullptr || w <= 0 || h <= 0) return;
    // Clipped to the buffer in 64 bits: x = -10, w = 30 gives x0 = 0 and x1 = 20, so 80 bytes a
    // row.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + w, width_), y1 = std::min<int64_t>(int64_t{y} + h, height_);
    if (x0 >= x1 || y0 >= y1) return;
    const size_t span = size_t(x1 - x0) * 4;
    for (int64_t r = y0; r < y1; ++r) {
        const size_t offset = size_t(r) * stride_ + size_t(x0) * 4;
        // A row starting past the mapping ends the copy; a row running past it is cut short by the
        // min below.
        if (offset >= mapping_len_) break;
        std::memcpy(mapping_ + offset, &pixels_[size_t(r) * width_ + size_t(x0)], std::min(span, mapping_len_ - offset));
    }
    device_->frame_written();
}

}  // namespace qz
