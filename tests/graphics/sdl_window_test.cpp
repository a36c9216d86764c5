// The desktop window as the framebuffer's device, under SDL's offscreen video
// driver: what present shows is read back from the window's own surface,
// at the profile's size and scaled after a resize.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/framebuffer.h"
#include "graphics/sdl_window.h"
#include "support/env_guard.h"
#include "support/stderr_capture.h"

namespace qz {
namespace {

// The window surface's pixel at (x, y) as an opaque Color, read through SDL's
// own format description, not through the device's read_back.
Color surface_pixel(SDL_Window* window, int x, int y) {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    const auto* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
    uint32_t raw = 0;
    std::memcpy(&raw, row + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
    uint8_t r = 0, g = 0, b = 0;
    SDL_GetRGB(raw, s->format, &r, &g, &b);
    return 0xff000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// Distinct red, green and blue per pixel, and alpha bytes that differ, so a
// swapped channel, a shifted row or an alpha that leaks all show.
void draw_pattern(Framebuffer& fb) {
    for (uint32_t y = 0; y < fb.height(); ++y) {
        for (uint32_t x = 0; x < fb.width(); ++x) {
            const uint32_t alpha = (x + y) % 3 == 0 ? 0x00 : 0xff;
            fb.at(x, y) = (alpha << 24) | ((x * 7 + y) & 0xff) << 16 | ((y * 5 + 3) & 0xff) << 8 | ((x ^ y) & 0xff);
        }
    }
}

class SdlWindowTest : public ::testing::Test {
protected:
    // A window of `size` opened through the framebuffer, as start-up does.
    SdlWindowDevice* open(ScreenSize size) {
        auto device = std::make_unique<SdlWindowDevice>(size, "QZ-Nuvalto test");
        SdlWindowDevice* raw = device.get();
        fb_ = std::make_unique<Framebuffer>(Framebuffer::open(DeviceProfile::Standard, std::move(device)));
        return fb_->has_device() ? raw : nullptr;
    }

    test::EnvGuard driver_{"SDL_VIDEODRIVER", "offscreen"};
    test::EnvGuard simulator_{"TRIMUI_SIMULATOR", std::nullopt};
    std::unique_ptr<Framebuffer> fb_;
};

class PresentAtProfileSize : public SdlWindowTest, public ::testing::WithParamInterface<DeviceProfile> {};

TEST_P(PresentAtProfileSize, WindowSurfaceEqualsTheBackBuffer) {
    const ScreenSize size = profile_size(GetParam());
    test::StderrCapture log;
    SdlWindowDevice* window = open(size);
    ASSERT_NE(window, nullptr) << log.text();
    EXPECT_NE(log.text().find("[Framebuffer] Mapped SDL window: " + std::to_string(size.width) + "x" +
                              std::to_string(size.height) + " stride: " + std::to_string(size.width * 4) + " bytes\n"),
              std::string::npos)
        << log.text();
    ASSERT_EQ(fb_->width(), size.width);
    ASSERT_EQ(fb_->height(), size.height);
    int w = 0, h = 0;
    SDL_GetWindowSize(window->window(), &w, &h);
    EXPECT_EQ(w, int(size.width));
    EXPECT_EQ(h, int(size.height));

    draw_pattern(*fb_);
    fb_->present();
    size_t wrong = 0;
    for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
            if (surface_pixel(window->window(), int(x), int(y)) != (fb_->at(x, y) | 0xff000000u)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u);

    // read_back (what window shots are made of) agrees with the surface.
    const Framebuffer back = window->read_back();
    ASSERT_EQ(back.width(), size.width);
    ASSERT_EQ(back.height(), size.height);
    EXPECT_EQ(back.at(5, 7), surface_pixel(window->window(), 5, 7));
    EXPECT_EQ(back.at(size.width - 1, size.height - 1), fb_->at(size.width - 1, size.height - 1) | 0xff000000u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, PresentAtProfileSize,
                         ::testing::Values(DeviceProfile::Standard, DeviceProfile::Brick),
                         [](const auto& info) { return info.param == DeviceProfile::Brick ? "Brick" : "Standard"; });

// A 4 x 3 frame in resized windows: each window pixel is the frame pixel it
// falls on (nearest neighbour), the frame keeps its proportions and the
// rest of the window is black.
struct ResizeCase {
    const char* name;
    int window_w, window_h;
    SDL_Rect frame;  // where the frame lands
};

class Resize : public SdlWindowTest, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(Resize, FrameScaledByNearestNeighbourAndCentred) {
    const ResizeCase& c = GetParam();
    SdlWindowDevice* window = open(ScreenSize{4, 3});
    ASSERT_NE(window, nullptr);
    draw_pattern(*fb_);
    fb_->present();
    SDL_SetWindowSize(window->window(), c.window_w, c.window_h);
    // The window's size-changed event redraws the last frame, as it does for
    // a person dragging its border.
    SDL_Event event;
    bool resized = false;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_WINDOWEVENT) {
            resized = resized || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED;
            window->handle_window_event(event.window);
        }
    }
    ASSERT_TRUE(resized);
    SDL_Surface* s = SDL_GetWindowSurface(window->window());
    ASSERT_EQ(s->w, c.window_w);
    ASSERT_EQ(s->h, c.window_h);
    for (int y = 0; y < c.window_h; ++y) {
        for (int x = 0; x < c.window_w; ++x) {
            const bool inside =
                x >= c.frame.x && x < c.frame.x + c.frame.w && y >= c.frame.y && y < c.frame.y + c.frame.h;
            const Color want =
                inside ? fb_->at(uint32_t((x - c.frame.x) * 4 / c.frame.w), uint32_t((y - c.frame.y) * 3 / c.frame.h)) |
                             0xff000000u
                       : 0xff000000u;
            ASSERT_EQ(surface_pixel(window->window(), x, y), want) << "at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Resize,
                         ::testing::Values(ResizeCase{"Double", 8, 6, {0, 0, 8, 6}},
                                           ResizeCase{"Triple", 12, 9, {0, 0, 12, 9}},
                                           ResizeCase{"WiderThanFrame", 10, 6, {1, 0, 8, 6}},
                                           ResizeCase{"TallerThanFrame", 8, 10, {0, 2, 8, 6}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LetterboxCase {
    ScreenSize frame, window;
    SDL_Rect want;
};

class Letterbox : public ::testing::TestWithParam<LetterboxCase> {};

TEST_P(Letterbox, LargestFitKeepingProportionsCentred) {
    const LetterboxCase& c = GetParam();
    const SDL_Rect r = letterbox(c.frame, c.window);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
}

INSTANTIATE_TEST_SUITE_P(Cases, Letterbox,
                         ::testing::Values(LetterboxCase{{1280, 720}, {1280, 720}, {0, 0, 1280, 720}},
                                           LetterboxCase{{1280, 720}, {1920, 1080}, {0, 0, 1920, 1080}},
                                           LetterboxCase{{1024, 768}, {1920, 1080}, {240, 0, 1440, 1080}},
                                           LetterboxCase{{1280, 720}, {800, 800}, {0, 175, 800, 450}},
                                           LetterboxCase{{1024, 768}, {1023, 767}, {0, 0, 1022, 767}},
                                           LetterboxCase{{1280, 720}, {1, 1}, {0, 0, 1, 0}}));

// Without a display the framebuffer falls back to memory, as without a
// framebuffer device, and says why.
TEST(SdlWindowFallback, NoDisplayGivesTheSimulatorWithSdlsReason) {
    test::EnvGuard driver("SDL_VIDEODRIVER", "no-such-driver");
    test::EnvGuard simulator("TRIMUI_SIMULATOR", std::nullopt);
    test::StderrCapture log;
    Framebuffer fb =
        Framebuffer::open(DeviceProfile::Brick, std::make_unique<SdlWindowDevice>(ScreenSize{1024, 768}, "t"));
    EXPECT_FALSE(fb.has_device());
    EXPECT_EQ(fb.width(), 1024u);
    EXPECT_EQ(fb.height(), 768u);
    const std::string text = log.text();
    EXPECT_EQ(text.rfind("[Framebuffer] Notice: Could not open SDL window (", 0), 0u) << text;
    EXPECT_NE(text.find("). Initializing Desktop Simulator mode.\n"), std::string::npos) << text;
    fb.present();  // nothing to show, nothing breaks
}

}  // namespace
}  // namespace qz
