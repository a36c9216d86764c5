/*
 * Tests how Framebuffer opens, sizes itself, presents and lets go of its device. Most tests drive
 * it through a fake device whose shared MemoryFbState records call counts and stands in a byte
 * buffer for device memory. The fixture unsets the simulator switch before each test and describes
 * a panel over a DeviceMemory block that ends in a guard region. It opens while capturing standard
 * error, so each test can compare the exact log text and then inspect the bytes that present
 * wrote. The DeviceRoot fixture points QZ_DEVICE_ROOT at a temporary directory instead, to
 * exercise the real device path on plain files.
 */
#include "graphics/framebuffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/memory_fb_device.h"

namespace qz {
namespace {

using test::describe_panel;
using test::EnvGuard;
using test::MemoryFbDevice;
using test::MemoryFbState;

// Fill byte for device memory: any byte still holding it was never written by present, and four of
// them read as the word 0xabababab checked in PresentRect.
constexpr unsigned char UNTOUCHED = 0xab;
// Exact notice expected when the simulator is forced; the text in parentheses takes the place of
// the system error shown when opening really fails.
const std::string NOTICE_FORCED =
    "[Framebuffer] Notice: Could not open /dev/fb0 (Forced simulator mode). Initializing Desktop Simulator mode.\n";
// Expected for a failed mapping, for all-zero screen information and for a regular file standing
// in for the device.
const std::string EMULATOR_WARNING = "[Framebuffer] Warning: mmap /dev/fb0 failed. Running in emulator mode.\n";

// Device memory followed by a guard region, all preset to UNTOUCHED.
struct DeviceMemory {
    // mapped is the length the fake device reports as mappable; the guard bytes after it (256 by
    // default) catch any write past that length.
    explicit DeviceMemory(size_t mapped, size_t guard = 256) : mapped_len(mapped), bytes(mapped + guard, UNTOUCHED) {}
    size_t mapped_len;
    std::vector<unsigned char> bytes;
    // Scans only the guard region: bytes inside the mapping may legitimately change.
    bool guard_untouched() const {
        for (size_t i = mapped_len; i < bytes.size(); ++i)
            if (bytes[i] != UNTOUCHED) return false;
        return true;
    }
};

class FramebufferTest : public testing::Test {
protected:
    // Unset first, so a value in the runner's environment cannot force simulator mode in tests
    // that expect a device.
    void SetUp() override { simulator_.unset(); }

    // Describes a w by h panel with the given stride and points the fake's memory at mem, so
    // present writes land in mem.bytes; mem must outlive the opened framebuffer.
    std::shared_ptr<MemoryFbState> panel(uint32_t w, uint32_t h, uint32_t stride, DeviceMemory& mem) {
        auto s = std::make_shared<MemoryFbState>();
        describe_panel(*s, w, h, stride, uint32_t(mem.mapped_len));
        s->memory = mem.bytes.data();
        return s;
    }

    // Opens through the fake device and returns what went to standard error.
    std::string open(std::shared_ptr<MemoryFbState> s, std::optional<Framebuffer>& out,
                     DeviceProfile profile = DeviceProfile::Standard) {
        // Capture covers only the open call, so the returned text is exactly what opening printed.
        testing::internal::CaptureStderr();
        // The fake device shares s with the test, so call counts stay readable after the
        // framebuffer takes ownership of the device.
        out.emplace(Framebuffer::open(profile, std::make_unique<MemoryFbDevice>(s)));
        return testing::internal::GetCapturedStderr();
    }

    EnvGuard simulator_{"TRIMUI_SIMULATOR"};
};

// Writes a distinct value into every back-buffer pixel.
void paint_distinct(Framebuffer& fb) {
    // Pixel i gets alpha 0xff and i times 0x010203, for example pixel 2 becomes 0xff020406, so in
    // the small panels used here a pixel copied to the wrong place compares unequal.
    for (uint32_t i = 0; i < fb.width() * fb.height(); ++i) fb.pixels()[i] = 0xff000000u | (i * 0x010203u);
}

// memcpy reads a word at any offset without an aligned access, in host byte order, the same order
// in which a pixel word is compared against the back buffer.
uint32_t word_at(const std::vector<unsigned char>& bytes, size_t offset) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + offset, 4);
    return w;
}

// ---- simulator switch -----------------------------------------------------

struct SwitchCase {
    // An empty string is a set but empty variable, unlike nullptr.
    const char* value;  // nullptr: unset
    bool forced;
};

class SimulatorSwitch : public FramebufferTest, public testing::WithParamInterface<SwitchCase> {};

// Opens with the Brick profile, so a forced run must show that profile's 1024x768 size rather than
// the 16x8 panel.
TEST_P(SimulatorSwitch, ForcedValuesSkipTheDevice) {
    if (GetParam().value) simulator_.set(GetParam().value);
    DeviceMemory mem(16 * 8 * 4);
    auto s = panel(16, 8, 64, mem);
    std::optional<Framebuffer> fb;
    const std::string log = open(s, fb, DeviceProfile::Brick);
    // The switch is checked directly as well as through its effect on open.
    EXPECT_EQ(simulator_forced(), GetParam().forced);
    if (GetParam().forced) {
        EXPECT_EQ(log, NOTICE_FORCED);
        EXPECT_EQ(s->open_calls, 0) << "the device must not be opened";
        EXPECT_FALSE(fb->has_device());
        EXPECT_EQ(fb->fd(), -1);
        EXPECT_EQ(fb->mapping_len(), 0u);
        EXPECT_EQ(fb->width(), 1024u);
        EXPECT_EQ(fb->height(), 768u);
        EXPECT_EQ(fb->stride(), 1024u * 4);
    } else {
        EXPECT_EQ(log, "[Framebuffer] Mapped /dev/fb0: 16x8 stride: 64 bytes\n");
        EXPECT_EQ(s->open_calls, 1);
        EXPECT_TRUE(fb->has_device());
        // 42 is the descriptor the fake device hands out.
        EXPECT_EQ(fb->fd(), 42);
    }
}

// Only "1" and "true" in any letter case force the simulator; "yes", "0", "01", an empty value, a
// trailing space, a byte outside ASCII and an unset variable all open the device.
INSTANTIATE_TEST_SUITE_P(Values, SimulatorSwitch,
                         testing::Values(SwitchCase{"1", true}, SwitchCase{"TRUE", true}, SwitchCase{"true", true},
                                         SwitchCase{"tRuE", true}, SwitchCase{"yes", false},
                                         SwitchCase{"0", false}, SwitchCase{"", false},
                                         SwitchCase{"true ", false}, SwitchCase{"01", false},
                                         SwitchCase{"\xff", false}, SwitchCase{nullptr, false}));

// The fake's error text is quoted in the notice, and the Standard profile's 1280x720 size is used.
TEST_F(FramebufferTest, OpenFailureFallsBackWithTheSystemErrorText) {
    auto s = std::make_shared<MemoryFbState>();
    s->open_ok = false;
    s->open_error = "Permission denied";
    std::optional<Framebuffer> fb;
    EXPECT_EQ(open(s, fb),
              "[Framebuffer] Notice: Could not open /dev/fb0 (Permission denied). Initializing Desktop Simulator "
              "mode.\n");
    EXPECT_FALSE(fb->has_device());
    EXPECT_EQ(fb->fd(), -1);
    EXPECT_EQ(fb->width(), 1280u);
    EXPECT_EQ(fb->height(), 720u);
}

// ---- size and stride ------------------------------------------------------

struct SizeCase {
    // Reported screen values, the profile to open with, and the size and stride expected
    // afterwards.
    uint32_t xres, yres, line_length;
    DeviceProfile profile;
    uint32_t want_w, want_h, want_stride;
};

class ScreenSize : public FramebufferTest, public testing::WithParamInterface<SizeCase> {};

// Width and height come from the device only when xres and yres are both nonzero, otherwise from
// the profile; stride is line_length when nonzero, else width times 4. Example: xres 0 with
// Standard gives 1280x720 and stride 1280*4 = 5120, while 0x0 with line_length 8192 under Brick
// keeps stride 8192 at 1024x768.
TEST_P(ScreenSize, DeviceSizeOnlyWhenBothAreReported) {
    const SizeCase& c = GetParam();
    // Memory covers the expected stride times height, so the chosen size always fits the mapping.
    DeviceMemory mem(size_t(c.want_stride) * c.want_h);
    auto s = panel(c.xres, c.yres, c.line_length, mem);
    std::optional<Framebuffer> fb;
    const std::string log = open(s, fb, c.profile);
    EXPECT_EQ(fb->width(), c.want_w);
    EXPECT_EQ(fb->height(), c.want_h);
    EXPECT_EQ(fb->stride(), c.want_stride);
    // The log reports the size chosen, not the values the device reported.
    EXPECT_EQ(log, "[Framebuffer] Mapped /dev/fb0: " + std::to_string(c.want_w) + "x" + std::to_string(c.want_h) +
                       " stride: " + std::to_string(c.want_stride) + " bytes\n");
}

INSTANTIATE_TEST_SUITE_P(
    Reported, ScreenSize,
    testing::Values(SizeCase{800, 600, 3200, DeviceProfile::Standard, 800, 600, 3200},
                    SizeCase{0, 600, 0, DeviceProfile::Standard, 1280, 720, 5120},  // xres 0: profile size
                    SizeCase{800, 0, 0, DeviceProfile::Brick, 1024, 768, 4096},
                    SizeCase{0, 0, 8192, DeviceProfile::Brick, 1024, 768, 8192},
                    SizeCase{720, 1280, 0, DeviceProfile::Standard, 720, 1280, 2880}));

// ---- present --------------------------------------------------------------

TEST_F(FramebufferTest, UnpaddedRowsAreCopiedAsOneBlock) {
    // Stride 20 equals 5 pixels times 4 bytes, so the device image must equal the back buffer byte
    // for byte.
    DeviceMemory mem(5 * 3 * 4);
    std::optional<Framebuffer> fb;
    open(panel(5, 3, 20, mem), fb);
    paint_distinct(*fb);
    fb->present();
    EXPECT_EQ(std::memcmp(mem.bytes.data(), fb->pixels(), 5 * 3 * 4), 0);
    EXPECT_TRUE(mem.guard_untouched());
}

TEST_F(FramebufferTest, PaddedRowsAreCopiedRowByRowLeavingThePadding) {
    // Stride 24 leaves 8 padding bytes after each 16-byte row.
    const uint32_t w = 4, h = 3, stride = 24;
    DeviceMemory mem(size_t(stride) * h);
    std::optional<Framebuffer> fb;
    open(panel(w, h, stride, mem), fb);
    paint_distinct(*fb);
    fb->present();
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t c = 0; c < w; ++c) EXPECT_EQ(word_at(mem.bytes, r * stride + c * 4), fb->at(c, r)) << r << "," << c;
        // Padding bytes must keep their fill.
        for (uint32_t b = w * 4; b < stride; ++b) EXPECT_EQ(mem.bytes[r * stride + b], UNTOUCHED) << "row " << r;
    }
    EXPECT_TRUE(mem.guard_untouched());
}

// A device whose memory is smaller than its rows need: present must stop at
// the mapped length, with the rows that fit laid out as usual.
struct ShortCase {
    const char* name;
    uint32_t stride, mapped;
};

class ShortMapping : public FramebufferTest, public testing::WithParamInterface<ShortCase> {};

// Memory is shorter than stride times height. With stride 24 and 58 bytes, rows 0 and 1 fit and
// row 2 starts at 48, so its pixels at 48 and 52 fit but the one at 56 does not, as 60 exceeds 58.
TEST_P(ShortMapping, NeverWritesPastTheMapping) {
    const ShortCase& c = GetParam();
    const uint32_t w = 4, h = 4;
    DeviceMemory mem(c.mapped);
    std::optional<Framebuffer> fb;
    open(panel(w, h, c.stride, mem), fb);
    // The short mapping must still count as a device; otherwise nothing below would be tested.
    ASSERT_TRUE(fb->has_device());
    paint_distinct(*fb);
    fb->present();
    EXPECT_TRUE(mem.guard_untouched());
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t col = 0; col < w; ++col) {
            const size_t off = size_t(r) * c.stride + col * 4;
            // Only whole words inside the mapping are compared; for the 37-byte case byte 36 is
            // the partial tail and is left unchecked.
            if (off + 4 <= c.mapped) {
                EXPECT_EQ(word_at(mem.bytes, off), fb->at(col, r)) << r << "," << col;
            }
        }
    }
}

// The name field becomes the test name suffix through the lambda.
INSTANTIATE_TEST_SUITE_P(Lengths, ShortMapping,
                         testing::Values(ShortCase{"unpadded_half", 16, 32}, ShortCase{"unpadded_odd", 16, 37},
                                         ShortCase{"padded_mid_row", 24, 58}, ShortCase{"padded_mid_padding", 24, 66},
                                         ShortCase{"padded_one_word", 24, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A rectangle reaches the device, clipped to the screen; every other byte of
// the device (what another writer drew there) stays as it was.
struct RectCase {
    const char* name;
    int32_t x, y, w, h;
    uint32_t cx0, cy0, cx1, cy1;  // the clipped rectangle that must be copied
};

class PresentRect : public FramebufferTest, public testing::WithParamInterface<RectCase> {};

TEST_P(PresentRect, CopiesOnlyTheClippedRectangle) {
    const RectCase& c = GetParam();
    // Stride 28 is 6 pixels plus one padding word per row.
    const uint32_t w = 6, h = 5, stride = 28;
    DeviceMemory mem(size_t(stride) * h);
    std::optional<Framebuffer> fb;
    open(panel(w, h, stride, mem), fb);
    paint_distinct(*fb);
    fb->present_rect(c.x, c.y, c.w, c.h);
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t col = 0; col < w; ++col) {
            // The expected rectangle is half-open: cx1 and cy1 are excluded.
            const bool inside = col >= c.cx0 && col < c.cx1 && r >= c.cy0 && r < c.cy1;
            const uint32_t word = word_at(mem.bytes, r * stride + col * 4);
            if (inside) {
                EXPECT_EQ(word, fb->at(col, r)) << r << "," << col;
            } else {
                EXPECT_EQ(word, 0xababababu) << r << "," << col;
            }
        }
    }
    EXPECT_TRUE(mem.guard_untouched());
}

// Clipping example: x -2 with width 4 spans columns -2 to 2 and clips to 0 to 2; x 4 with width 10
// clips to the 6-column edge. The empty and outside cases expect nothing copied, so their all-zero
// bounds make every pixel outside.
INSTANTIATE_TEST_SUITE_P(Rects, PresentRect,
                         testing::Values(RectCase{"inside", 1, 1, 3, 2, 1, 1, 4, 3},
                                         RectCase{"full_width_band", 0, 3, 6, 2, 0, 3, 6, 5},
                                         RectCase{"off_the_top_left", -2, -3, 4, 5, 0, 0, 2, 2},
                                         RectCase{"past_the_bottom_right", 4, 3, 10, 10, 4, 3, 6, 5},
                                         RectCase{"empty", 2, 2, 0, 3, 0, 0, 0, 0},
                                         RectCase{"outside", 7, 0, 3, 3, 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without any drawing, present must write bytes 0x0f, 0x0f, 0x0f, 0xff for each pixel, covering
// the whole 32-byte unpadded row.
TEST_F(FramebufferTest, FreshBufferPresentsUniformDarkGrey) {
    DeviceMemory mem(8 * 2 * 4);
    std::optional<Framebuffer> fb;
    open(panel(8, 2, 32, mem), fb);
    fb->present();
    for (size_t i = 0; i < 8 * 2 * 4; i += 4) {
        ASSERT_EQ(mem.bytes[i], 0x0f);
        ASSERT_EQ(mem.bytes[i + 1], 0x0f);
        ASSERT_EQ(mem.bytes[i + 2], 0x0f);
        ASSERT_EQ(mem.bytes[i + 3], 0xff) << "alpha byte is copied too";
    }
}

TEST_F(FramebufferTest, ClearSetsEveryPixel) {
    std::optional<Framebuffer> fb;
    // Forced simulator mode needs no device, so the default state object is enough.
    simulator_.set("1");
    open(std::make_shared<MemoryFbState>(), fb);
    for (uint32_t i = 0; i < fb->width() * fb->height(); ++i) ASSERT_EQ(fb->pixels()[i], INITIAL_PIXEL);
    // The value has zero alpha and must be stored exactly as given.
    fb->clear(0x00e0a1a0);
    for (uint32_t i = 0; i < fb->width() * fb->height(); ++i) ASSERT_EQ(fb->pixels()[i], 0x00e0a1a0u);
}

// ---- pan reset ------------------------------------------------------------

struct PanCase {
    uint32_t xoffset, yoffset;
    bool reset;
};

class PanReset : public FramebufferTest, public testing::WithParamInterface<PanCase> {};

TEST_P(PanReset, PannedScreenIsPannedBack) {
    // Sized for two screens; the pan record written back is expected to carry a virtual height of
    // 8.
    DeviceMemory mem(6 * 4 * 4 * 2);
    auto s = panel(6, 4, 24, mem);
    s->var.xoffset = GetParam().xoffset;
    s->var.yoffset = GetParam().yoffset;
    std::optional<Framebuffer> fb;
    open(s, fb);
    // The pan request is made only when either offset is nonzero, and then exactly once.
    EXPECT_EQ(s->pan_calls, GetParam().reset ? 1 : 0);
    if (GetParam().reset) {
        EXPECT_EQ(s->pan_value.xoffset, 0u);
        EXPECT_EQ(s->pan_value.yoffset, 0u);
        // The rest of the record is written back as read.
        EXPECT_EQ(s->pan_value.xres, 6u);
        EXPECT_EQ(s->pan_value.yres_virtual, 8u);
        EXPECT_EQ(s->pan_value.bits_per_pixel, 32u);
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, PanReset,
                         testing::Values(PanCase{0, 0, false}, PanCase{0, 4, true}, PanCase{3, 0, true},
                                         PanCase{2, 4, true}));

// ---- mapping failure and release -----------------------------------------

TEST_F(FramebufferTest, MappingFailureRunsInEmulatorMode) {
    DeviceMemory mem(800 * 600 * 4);
    // Stride 3328 is 800*4 plus 128 padding bytes.
    auto s = panel(800, 600, 3328, mem);
    s->map_fails = true;
    std::optional<Framebuffer> fb;
    EXPECT_EQ(open(s, fb), EMULATOR_WARNING);
    // After the mapping fails the device must still be closed once.
    EXPECT_EQ(s->close_calls, 1);
    EXPECT_FALSE(fb->has_device());
    EXPECT_EQ(fb->fd(), -1);
    EXPECT_EQ(fb->mapping_len(), 0u);
    EXPECT_EQ(fb->width(), 800u) << "the device's size stays";
    EXPECT_EQ(fb->height(), 600u);
    // Without a mapping the stride falls back to width times 4, 3200.
    EXPECT_EQ(fb->stride(), 800u * 4) << "the device's padded stride does not";
    paint_distinct(*fb);
    fb->present();
    // Presenting in emulator mode must leave every device byte, guard included, at its fill.
    EXPECT_EQ(mem.bytes, std::vector<unsigned char>(mem.bytes.size(), UNTOUCHED));
}

TEST_F(FramebufferTest, ZeroFilledScreenInformationEndsInEmulatorMode) {
    // Both requests "failed": all-zero records, so a zero-length mapping.
    auto s = std::make_shared<MemoryFbState>();
    // Memory is provided, so only the zero length reported in the records can make this end in
    // emulator mode.
    std::vector<unsigned char> block(64, UNTOUCHED);
    s->memory = block.data();
    std::optional<Framebuffer> fb;
    // With zero xres and yres the Brick profile's size applies.
    EXPECT_EQ(open(s, fb, DeviceProfile::Brick), EMULATOR_WARNING);
    EXPECT_EQ(fb->width(), 1024u);
    EXPECT_EQ(fb->height(), 768u);
    EXPECT_EQ(fb->stride(), 1024u * 4);
    EXPECT_FALSE(fb->has_device());
}

TEST_F(FramebufferTest, ReleaseUnmapsOnceAndClosesOnceAfterAMove) {
    // The extra 100 bytes make the reported mapped length differ from width*height*4, so the unmap
    // length check below is meaningful.
    DeviceMemory mem(4 * 4 * 4 + 100);
    auto s = panel(4, 4, 16, mem);
    {
        std::optional<Framebuffer> fb;
        open(s, fb);
        // Moving hands the mapping and descriptor to moved; resetting the moved-from object must
        // not unmap or close them.
        Framebuffer moved = std::move(*fb);
        fb.reset();
        EXPECT_EQ(s->unmap_calls, 0);
        EXPECT_EQ(moved.fd(), 42);
        // Present must still reach device memory through the moved-to object.
        moved.present();
    }
    EXPECT_EQ(s->unmap_calls, 1);
    // The unmap length must be the mapped length the device reported, here 164, not the size the
    // pixels need.
    EXPECT_EQ(s->unmapped_len, mem.mapped_len);
    EXPECT_EQ(s->close_calls, 1);
}

// ---- pixel format ----------------------------------------------------------

struct FormatCase {
    const char* name;
    uint32_t bpp;
    fb_bitfield red, green, blue;
    PixelOrder order;
};

class Format : public FramebufferTest, public testing::WithParamInterface<FormatCase> {};

// pixel_order is judged from the screen record alone, with no device involved.
TEST_P(Format, OrderFromTheScreenInformation) {
    const FormatCase& c = GetParam();
    fb_var_screeninfo var{};
    var.bits_per_pixel = c.bpp;
    var.red = c.red;
    var.green = c.green;
    var.blue = c.blue;
    EXPECT_EQ(pixel_order(var), c.order);
}

// At 32 bpp, red at bit 16 and blue at 0 is Native, red at 0 and blue at 16 is Swapped, and
// all-zero fields count as Native; every other layout, depth or an unreported depth is
// Unsupported.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Format,
    testing::Values(FormatCase{"xrgb8888", 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, PixelOrder::Native},
                    FormatCase{"xbgr8888", 32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, PixelOrder::Swapped},
                    FormatCase{"fields_left_empty", 32, {}, {}, {}, PixelOrder::Native},
                    FormatCase{"rgbx8888", 32, {24, 8, 0}, {16, 8, 0}, {8, 8, 0}, PixelOrder::Unsupported},
                    FormatCase{"ten_bit_channels", 32, {20, 10, 0}, {10, 10, 0}, {0, 10, 0}, PixelOrder::Unsupported},
                    FormatCase{"rgb565", 16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, PixelOrder::Unsupported},
                    FormatCase{"rgb888", 24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, PixelOrder::Unsupported},
                    FormatCase{"not_reported", 0, {}, {}, {}, PixelOrder::Unsupported}),
    [](const auto& info) { return std::string(info.param.name); });

// Red and blue trade offsets while green keeps what describe_panel set, which pixel_order reads as
// Swapped.
void describe_bgr(MemoryFbState& s) {
    s.var.red = {0, 8, 0};
    s.var.blue = {16, 8, 0};
}

TEST_F(FramebufferTest, OtherChannelOrderIsSwappedOnTheWayToTheDevice) {
    // Both an unpadded and a padded stride are run through the swapping copy.
    for (const uint32_t stride : {16u, 24u}) {
        DeviceMemory mem(size_t(stride) * 3);
        auto s = panel(4, 3, stride, mem);
        describe_bgr(*s);
        std::optional<Framebuffer> fb;
        EXPECT_EQ(open(s, fb), "[Framebuffer] Mapped /dev/fb0: 4x3 stride: " + std::to_string(stride) + " bytes\n");
        paint_distinct(*fb);
        fb->at(1, 2) = 0x80112233;
        fb->present();
        for (uint32_t r = 0; r < 3; ++r) {
            for (uint32_t c = 0; c < 4; ++c) {
                const Color p = fb->at(c, r);
                // The swap exchanges bits 16 to 23 with bits 0 to 7 and keeps alpha and green, so
                // 0x80112233 becomes 0x80332211.
                const uint32_t expected = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
                EXPECT_EQ(word_at(mem.bytes, r * stride + c * 4), expected) << stride << ": " << r << "," << c;
            }
            // Padding from byte 16 to the stride stays untouched by the swapping copy.
            for (uint32_t b = 16; b < stride; ++b) EXPECT_EQ(mem.bytes[r * stride + b], UNTOUCHED);
        }
        EXPECT_EQ(word_at(mem.bytes, 2 * stride + 4), 0x80332211u) << "bytes red, green, blue, alpha";
        EXPECT_EQ(fb->at(1, 2), 0x80112233u) << "the back buffer keeps its own order";
        EXPECT_TRUE(mem.guard_untouched());
    }
}

TEST_F(FramebufferTest, SwappedCopyStopsAtAShortMapping) {
    // 22 bytes: row 0 takes 16, pixel (0,1) fits wholly in bytes 16 to 19, and bytes 20 and 21 are
    // a partial word.
    DeviceMemory mem(4 * 4 + 6);  // one row and a half pixel more
    auto s = panel(4, 3, 16, mem);
    describe_bgr(*s);
    std::optional<Framebuffer> fb;
    open(s, fb);
    paint_distinct(*fb);
    fb->present();
    EXPECT_TRUE(mem.guard_untouched());
    // Byte 16 is the first byte of pixel (0,1) on the device, which after the swap holds that
    // pixel's original bits 16 to 23.
    EXPECT_EQ(mem.bytes[16], uint8_t(fb->at(0, 1) >> 16)) << "the pixel that still fits is swapped too";
}

// A 16 bpp layout is refused after mapping, so the device is unmapped and closed once and the
// console released once.
TEST_F(FramebufferTest, UnsupportedDepthRunsInEmulatorModeAndLetsTheDeviceGo) {
    DeviceMemory mem(8 * 4 * 2);
    auto s = panel(8, 4, 16, mem);
    s->var.bits_per_pixel = 16;
    s->var.red = {11, 5, 0};
    s->var.green = {5, 6, 0};
    s->var.blue = {0, 5, 0};
    std::optional<Framebuffer> fb;
    EXPECT_EQ(open(s, fb),
              "[Framebuffer] Unsupported pixel format: 16 bpp (red 11/5, green 5/6, blue 0/5). Running in emulator "
              "mode.\n");
    EXPECT_FALSE(fb->has_device());
    EXPECT_EQ(fb->fd(), -1);
    EXPECT_EQ(s->unmap_calls, 1);
    EXPECT_EQ(s->close_calls, 1);
    EXPECT_EQ(s->release_console_calls, 1) << "the console is not kept in graphics mode for nothing";
    EXPECT_EQ(fb->width(), 8u) << "the device's size stays, as after a failed mapping";
    paint_distinct(*fb);
    fb->present();
    EXPECT_EQ(mem.bytes, std::vector<unsigned char>(mem.bytes.size(), UNTOUCHED));
}

// ---- the console on the same screen -----------------------------------------

TEST_F(FramebufferTest, ConsoleIsHeldBeforeThePanResetAndGivenBackOnceAtRelease) {
    // Two screens of memory, with yoffset 4 so open must pan back.
    DeviceMemory mem(4 * 4 * 4 * 2);
    auto s = panel(4, 4, 16, mem);
    s->var.yoffset = 4;
    {
        std::optional<Framebuffer> fb;
        open(s, fb);
        EXPECT_EQ(s->hold_console_calls, 1);
        // pan_calls_at_hold records how many pans had happened when the console was held; 0 means
        // the hold came first.
        EXPECT_EQ(s->pan_calls_at_hold, 0) << "a console in text mode could pan the screen again";
        EXPECT_EQ(s->pan_calls, 1);
        Framebuffer moved = std::move(*fb);
        fb.reset();
        // The moved-from object must not release the console; only destroying moved does, once.
        EXPECT_EQ(s->release_console_calls, 0);
    }
    EXPECT_EQ(s->release_console_calls, 1);
}

TEST_F(FramebufferTest, ConsoleIsGivenBackWhenTheMappingFails) {
    DeviceMemory mem(64);
    auto s = panel(4, 4, 16, mem);
    s->map_fails = true;
    std::optional<Framebuffer> fb;
    open(s, fb);
    EXPECT_EQ(s->hold_console_calls, 1);
    // A failed mapping gives the console back during open, and resetting afterwards must not give
    // it back again.
    EXPECT_EQ(s->release_console_calls, 1);
    fb.reset();
    EXPECT_EQ(s->release_console_calls, 1);
}

TEST_F(FramebufferTest, ConsoleIsLeftAloneWithoutADevice) {
    auto s = std::make_shared<MemoryFbState>();
    s->open_ok = false;
    std::optional<Framebuffer> fb;
    open(s, fb);
    fb.reset();
    // When opening fails the console is neither held nor released.
    EXPECT_EQ(s->hold_console_calls, 0);
    EXPECT_EQ(s->release_console_calls, 0);
}

// ---- the real device path under a device root -------------------------------

class DeviceRoot : public FramebufferTest {
protected:
    void SetUp() override {
        FramebufferTest::SetUp();
        // Only dev is created; each test decides what, if anything, sits at dev/fb0.
        std::filesystem::create_directories(root_ / "dev");
        // With this variable set, open without a device argument looks under the temporary root,
        // while its messages still name /dev/fb0.
        device_root_.set(root_.c_str());
    }

    std::string open_real(std::optional<Framebuffer>& out) {
        testing::internal::CaptureStderr();
        // Uses the real device path rather than the fake.
        out.emplace(Framebuffer::open(DeviceProfile::Standard));
        return testing::internal::GetCapturedStderr();
    }

    // temp_ must be declared before root_, which is initialised from its path.
    test::TempDir temp_;
    const std::filesystem::path root_{temp_.path()};
    EnvGuard device_root_{"QZ_DEVICE_ROOT"};
};

TEST_F(DeviceRoot, MissingDeviceGivesTheSimulatorNotice) {
    std::optional<Framebuffer> fb;
    EXPECT_EQ(open_real(fb),
              "[Framebuffer] Notice: Could not open /dev/fb0 (No such file or directory). Initializing Desktop "
              "Simulator mode.\n");
    EXPECT_EQ(fb->fd(), -1);
}

TEST_F(DeviceRoot, RegularFileIsNotAFramebuffer) {
    // The file opens but is not a framebuffer, so the result is the emulator warning at the
    // Standard profile's 1280x720.
    std::ofstream(root_ / "dev" / "fb0") << "not a framebuffer";
    std::optional<Framebuffer> fb;
    EXPECT_EQ(open_real(fb), EMULATOR_WARNING);
    EXPECT_EQ(fb->fd(), -1);
    EXPECT_EQ(fb->width(), 1280u);
    EXPECT_EQ(fb->height(), 720u);
}

// The console device is found through the same table: a file there is no
// terminal, which earns one notice; without one nothing is said.
TEST_F(DeviceRoot, ConsoleThatIsNoTerminalGetsOneNotice) {
    std::ofstream(root_ / "dev" / "fb0") << "not a framebuffer";
    std::ofstream(root_ / "dev" / "tty0") << "not a terminal";
    std::optional<Framebuffer> fb;
    // The console notice is printed before the emulator warning.
    EXPECT_EQ(open_real(fb),
              "[Framebuffer] Notice: /dev/tty0 refused graphics mode (Inappropriate ioctl for device); console text "
              "may show over the screen.\n" +
                  EMULATOR_WARNING);
}

TEST_F(DeviceRoot, ForcedSimulatorDoesNotOpenTheDevice) {
    // A directory cannot be opened for writing: had open been tried, the
    // notice would carry that error instead.
    std::filesystem::create_directories(root_ / "dev" / "fb0");
    // Mixed case still forces the simulator, as in SimulatorSwitch.
    simulator_.set("True");
    std::optional<Framebuffer> fb;
    EXPECT_EQ(open_real(fb), NOTICE_FORCED);
}

}  // namespace
}  // namespace qz
