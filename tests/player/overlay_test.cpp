// The overlay drawn in process: what the screenshot tool cannot show well.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <string>

#include "graphics/framebuffer.h"
#include "graphics/text_renderer.h"
#include "player/overlay.h"
#include "support/pixel_probe.h"

namespace qz {
namespace {

// Paused with a message: the most the overlay draws.
const OverlayView BUSY{.title = "Người Phán Xử",
                       .label = "Tập 12",
                       .position_ms = 50000,
                       .duration_ms = 100000,
                       .paused = true,
                       .message = "ÂM LƯỢNG: 45%"};

// The back-end draws every frame into the same buffer: nothing of the last
// frame may survive into one that shows less.
TEST(Overlay, EachFrameStartsFromTransparent) {
    Framebuffer fb = Framebuffer::in_memory(1280, 720);
    TextRenderer text(fb);
    fb.clear(0xff123456);
    draw_playback_overlay(fb, text, BUSY);
    OverlayView quiet = BUSY;
    quiet.paused = false;
    quiet.message.reset();
    draw_playback_overlay(fb, text, quiet);
    for (uint32_t y = 75; y < 720 - 105; ++y) {
        for (uint32_t x = 0; x < 1280; ++x) ASSERT_EQ(fb.at(x, y), 0x00000000u) << x << ", " << y;
    }
}

// Buffers narrower than the margins and shorter than the bands: everything
// clips, nothing is written outside the buffer (checked under ASan).
TEST(Overlay, TinyBuffersClip) {
    const uint32_t sizes[][2] = {{1, 1}, {40, 30}, {70, 56}, {77, 104}, {200, 120}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
        Framebuffer fb = Framebuffer::in_memory(s[0], s[1]);
        TextRenderer text(fb);
        OverlayView view = BUSY;
        view.message = std::string(400, 'W');
        draw_playback_overlay(fb, text, view);
        EXPECT_EQ(fb.at(0, s[1] - 1), 0xe8120b24u) << "the footer band, drawn after the box, owns the last row";
    }
}

bool inside(const OverlayRect& r, uint32_t x, uint32_t y) {
    return int64_t(x) >= r.x && int64_t(x) < int64_t(r.x) + r.w && int64_t(y) >= r.y && int64_t(y) < int64_t(r.y) + r.h;
}

// A back-end whose video is in the framebuffer presents only these
// rectangles: they must hold every pixel the frame painted, and the box is
// reported exactly when one is drawn.
TEST(Overlay, ReportedShapesHoldEveryPaintedPixel) {
    struct Case {
        const char* name;
        bool paused;
        std::optional<std::string> message;
        bool box;
    };
    const Case cases[] = {{"playing", false, std::nullopt, false},
                          {"paused", true, std::nullopt, true},
                          {"message", false, "▶ TUA ĐẾN 01:23:45", true},
                          {"wide_message", true, std::string(60, 'W'), true}};
    for (const auto& [w, h] : {std::pair{1280u, 720u}, std::pair{1024u, 768u}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(w));
            Framebuffer fb = Framebuffer::in_memory(w, h);
            TextRenderer text(fb);
            OverlayView view = BUSY;
            view.paused = c.paused;
            view.message = c.message;
            const OverlayShapes shapes = draw_playback_overlay(fb, text, view);
            EXPECT_EQ(shapes.header, (OverlayRect{0, 0, int32_t(w), 75}));
            EXPECT_EQ(shapes.footer, (OverlayRect{0, int32_t(h) - 105, int32_t(w), 105}));
            ASSERT_EQ(shapes.box.has_value(), c.box);
            if (shapes.box) {
                EXPECT_EQ(shapes.box->y, (int32_t(h) - 56) / 2);
                EXPECT_EQ(shapes.box->h, 56);
            }
            size_t outside = 0;
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    if (fb.at(x, y) == 0) continue;
                    const bool covered = inside(shapes.header, x, y) || inside(shapes.footer, x, y) ||
                                         (shapes.box && inside(*shapes.box, x, y));
                    outside += !covered;
                }
            }
            EXPECT_EQ(outside, 0u);
        }
    }
}

// X switches nothing on the ffmpeg pipeline, so its hint is not offered there.
TEST(Overlay, HintLineOffersTheAspectKeyOnlyWhereItWorks) {
    for (const bool aspect : {true, false}) {
        Framebuffer fb = Framebuffer::in_memory(1280, 720);
        TextRenderer text(fb);
        OverlayView view = BUSY;
        view.aspect_hint = aspect;
        draw_playback_overlay(fb, text, view);
        const std::string hints = aspect ? OVERLAY_HINTS : OVERLAY_HINTS_WITHOUT_ASPECT;
        EXPECT_EQ(hints.find("[X] Tỉ lệ") != std::string::npos, aspect);
        EXPECT_TRUE(test::text_at(fb, hints, (1280 - test::text_width(hints, 14)) / 2, 720 - 23, 0xffc4b5fd, 14,
                                  0xe8120b24));
    }
}

TEST(Overlay, TimeTextAndFillAreClampedForAnyInput) {
    EXPECT_EQ(overlay_time_text(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()), "00:00 / 2562047788015:12:55");
    EXPECT_EQ(overlay_filled_width(std::numeric_limits<int64_t>::max(), 1, 1210), 1210);
    EXPECT_EQ(overlay_filled_width(std::numeric_limits<int64_t>::min(), 1, 1210), 0);
    EXPECT_EQ(overlay_filled_width(1, std::numeric_limits<int64_t>::max(), 1210), 0);
    EXPECT_EQ(overlay_filled_width(50, 100, 0), 0);
    EXPECT_EQ(overlay_filled_width(50, 100, -20), 0);
}

}  // namespace
}  // namespace qz
