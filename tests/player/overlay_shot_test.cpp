// ctest-labels: host
// The playback overlay as qz-shot renders it, read back from the PNG with its
// alpha and probed pixel by pixel at both screen sizes. Texts are compared
// glyph for glyph against the same text drawn alone at the expected place.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/framebuffer.h"
#include "graphics/png_writer.h"
#include "support/child.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/pixel_probe.h"
#include "support/screen_colors.h"
#include "support/image_fixtures.h"

// An independent decoder for reading the frames back, alpha included.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

namespace qz {
namespace {

using test::region_has_other;
using test::region_is;
using test::text_at;
using test::text_width;

// Colours are packed with alpha in the top byte, then red, green and blue, the same packing
// read_rgba_png builds from the decoded bytes. CLEAR has alpha 0, so a region_is check against it
// asserts that nothing was painted there.
constexpr Color CLEAR = 0x00000000;
// BAND, MESSAGE_BOX, PAUSE_BOX and FOOTER have an alpha below 0xff. Over a picture they mix with
// it rather than cover it, which the composite test checks with test::blend_over.
constexpr Color BAND = 0xd0120b24;
constexpr Color ACCENT = 0xffa855f7;
constexpr Color BADGE = 0xff6a38b3;
constexpr Color WHITE = 0xffffffff;
constexpr Color LAVENDER = 0xffc4b5fd;
constexpr Color MESSAGE_BOX = 0xe81a1235;
constexpr Color PAUSE_BOX = 0xee1a1235;
constexpr Color YELLOW = 0xfffbbf24;
constexpr Color FOOTER = 0xe8120b24;
constexpr Color TRACK = 0xff2d1f47;
constexpr Color GREEN = 0xff22c55e;

// TITLE and LABEL are passed to qz-shot and are also redrawn by text_at as the reference, so a
// change here changes both the input and the expected glyphs.
const std::string TITLE = "Người Phán Xử";
const std::string LABEL = "Tập 12 - Server VIP";
const std::string PAUSE_TEXT = "❚❚ ĐANG TẠM DỪNG";
// HINTS is never passed to qz-shot. It is only the expected hint line, so it has to match what the
// overlay draws on its own.
const std::string HINTS =
    "[A] Phát/Dừng  [◄/►] Tua nhanh (Giữ tăng tốc)  [▲/▼] Âm lượng  [X] Tỉ lệ  [L1/R1] Đổi tập  [B] Trở về";

struct Profile {
    const char* name;
    int32_t w;
    int32_t h;
};
const Profile STANDARD{"Standard", 1280, 720};
const Profile BRICK{"Brick", 1024, 768};
// Lets gtest print a Profile by its name in failure messages and parameter listings.
void PrintTo(const Profile& p, std::ostream* os) { *os << p.name; }

// What the overlay shows, as qz-shot's options.
struct Frame {
    // With these defaults the time reads "00:00 / 01:40" and the knob sits at the start of the
    // track.
    int64_t position_ms = 0;
    int64_t duration_ms = 100000;
    bool paused = false;
    std::optional<std::string> message;
    // When this is empty, run adds no --over argument and the overlay is drawn on transparency.
    std::string over;  // picture under the overlay
};

Frame at_position(int64_t position_ms, int64_t duration_ms) {
    Frame f;
    f.position_ms = position_ms;
    f.duration_ms = duration_ms;
    return f;
}

// A PNG read back with its own alpha; channels is what the file holds.
std::unique_ptr<Framebuffer> read_rgba_png(const std::string& path, int& channels) {
    int w = 0, h = 0;
    // Asking for 4 components makes stbi expand any PNG to RGBA. channels still receives the
    // file's own channel count, which the playing test checks is 4.
    stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
    // A file that fails to decode gives null; run turns that into status -2.
    if (data == nullptr) return nullptr;
    auto fb = std::make_unique<Framebuffer>(Framebuffer::in_memory(uint32_t(w), uint32_t(h)));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Pixels are row-major at 4 bytes each, and the size_t arithmetic keeps the offset
            // from overflowing an int. For example, at width 1280 the pixel (2, 1) starts at byte
            // (1*1280+2)*4 = 5128.
            const stbi_uc* p = data + (size_t(y) * size_t(w) + size_t(x)) * 4;
            // Repacks the R, G, B, A bytes into one ARGB word, so the result compares directly
            // with the Color constants.
            fb->at(uint32_t(x), uint32_t(y)) =
                uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    stbi_image_free(data);
    return fb;
}


// Each TEST_P runs once per Profile, and gtest builds a fresh fixture for each run, so dir_, env_
// and title_ start over every time.
class OverlayShot : public ::testing::TestWithParam<Profile> {
protected:
    // Runs qz-shot --overlay and returns its exit status; 0 leaves the frame in fb().
    int run(const Frame& f, std::vector<std::string> extra = {}) {
        // The tool is run from the build tree named by QZ_BINARY_DIR.
        const std::string program = std::string(QZ_BINARY_DIR) + "/qz-shot";
        // This check is non-fatal, so the child is still launched and the returned status decides
        // the outcome.
        EXPECT_TRUE(test::path_exists(program)) << program << " is missing: build the qz-shot target";
        const Profile& p = GetParam();
        test::ChildOptions options;
        options.program = program;
        // The size is given as WxH, for example "1280x720". The title comes from title_ so a test
        // can swap it. The output always goes to the same shot.png, which RefusesBadArguments
        // checks is never created on failure.
        options.args = {"--overlay",     "--size",      std::to_string(p.w) + "x" + std::to_string(p.h),
                        "--title",       title_,        "--label",
                        LABEL,           "--position-ms", std::to_string(f.position_ms),
                        "--duration-ms", std::to_string(f.duration_ms), "--out",
                        dir_ / "shot.png"};
        // Optional flags are added only when set, so a default Frame leaves pause, message and
        // background to qz-shot's own defaults.
        if (f.paused) options.args.push_back("--paused");
        if (f.message) options.args.insert(options.args.end(), {"--message", *f.message});
        if (!f.over.empty()) options.args.insert(options.args.end(), {"--over", f.over});
        // Extra arguments go last, after all the standard ones.
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        options.stderr_file = dir_ / "stderr.txt";
        // The child gets env_ as extra environment; the status test uses this to point
        // QZ_DEVICE_ROOT at fake device files.
        for (const auto& [name, value] : env_) options.env[name] = value;
        test::Child child(options);
        // The wait is capped at 30 s. A timeout gives nullopt, which becomes -1, a status none of
        // the tests expects.
        const std::optional<int> status = child.wait_exit(std::chrono::seconds(30));
        // stderr is captured before the status is judged, so every failure message can show the
        // tool's log.
        log_ = child.stderr_text();
        if (!status) return -1;
        if (*status == 0) {
            // The PNG is read only on exit 0. Any other status leaves fb_ holding whatever it held
            // before.
            fb_ = read_rgba_png(dir_ / "shot.png", channels_);
            if (!fb_) return -2;
            // A parameterised test name contains '/', for example
            // "ProgressFillAndKnobFollowThePosition/Standard". Replacing it with '_' makes the
            // name usable as the name for maybe_write_png.
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (char& ch : name) ch = ch == '/' ? '_' : ch;
            test::maybe_write_png(*fb_, "overlay_" + name);
        }
        return *status;
    }

    // An ASSERT in a helper only returns from the helper, so callers that loop check
    // HasFatalFailure before they touch fb().
    void shoot(const Frame& f) {
        ASSERT_EQ(run(f), 0) << log_;
        ASSERT_EQ(int32_t(fb_->width()), w());
        ASSERT_EQ(int32_t(fb_->height()), h());
    }

    // Dereferences fb_ without a check, so it is valid only after a run that exited 0.
    const Framebuffer& fb() const { return *fb_; }
    int32_t w() const { return GetParam().w; }
    int32_t h() const { return GetParam().h; }
    // The box is 56 rows high and centred vertically: it starts at row 332 at 720 high and at row
    // 356 at 768 high.
    int32_t box_top() const { return (h() - 56) / 2; }

    // The progress track with its fill and the knob at kx. The fill ends
    // under the knob's middle, so the knob's place tells its length.
    void expect_progress(std::optional<int32_t> kx) {
        // The track is 8 rows starting at h-87. The knob is 16 rows starting at h-91, so it sticks
        // out 4 rows above the track and 4 below it, ending at h-76.
        const int32_t track_y = h() - 87;
        // At 1280 this is 1245, so the track covers columns 35 to 1244, which is 1210 columns.
        const int32_t track_end = w() - 35;  // one past the last column
        // With no knob, only the bare track and the footer above it are checked, across the
        // track's own columns.
        if (!kx) {
            EXPECT_TRUE(region_is(fb(), 35, track_y, w() - 70, 8, TRACK)) << "bare track";
            EXPECT_TRUE(region_is(fb(), 35, h() - 91, w() - 70, 4, FOOTER)) << "no knob above the track";
            return;
        }
        // The fill runs from column 35 up to the knob, which is kx-35 columns.
        EXPECT_TRUE(region_is(fb(), 35, track_y, *kx - 35, 8, ACCENT)) << "fill up to the knob";
        EXPECT_TRUE(region_is(fb(), *kx, h() - 91, 8, 16, WHITE)) << "knob";
        // The track resumes after the 8-column knob. At kx 1237 on the standard screen this leaves
        // 1245-1237-8 = 0 columns.
        EXPECT_TRUE(region_is(fb(), *kx + 8, track_y, track_end - *kx - 8, 8, TRACK)) << "track after the knob";
        EXPECT_TRUE(region_is(fb(), track_end, track_y, 1, 8, FOOTER)) << "nothing past the track";
        EXPECT_TRUE(region_is(fb(), *kx, h() - 92, 8, 1, FOOTER)) << "above the knob";
        EXPECT_TRUE(region_is(fb(), *kx, h() - 75, 8, 1, FOOTER)) << "below the knob";
        // The side checks cover only the 4 rows above the track, because beside the knob on the
        // track's own rows lie the fill and the track.
        EXPECT_TRUE(region_is(fb(), *kx - 1, h() - 91, 1, 4, FOOTER)) << "left of the knob";
        EXPECT_TRUE(region_is(fb(), *kx + 8, h() - 91, 1, 4, FOOTER)) << "right of the knob";
    }

    // A box of width box_w centred at the middle rows: its fill, its outline
    // in colour edge, and transparency just outside it.
    void expect_box(int32_t box_w, Color fill, Color edge, int32_t text_x) {
        // x0 rounds down when w()-box_w is odd.
        const int32_t x0 = (w() - box_w) / 2, top = box_top();
        EXPECT_TRUE(region_is(fb(), x0, top, box_w, 2, edge)) << "top edge";
        EXPECT_TRUE(region_is(fb(), x0, top, 2, 56, edge)) << "left edge";
        EXPECT_TRUE(region_is(fb(), x0 + box_w - 2, top, 2, 56, edge)) << "right edge";
        // The text sits 14 rows below the top: every glyph, accents and
        // descenders included, stays clear of the outline.
        EXPECT_TRUE(region_is(fb(), x0, top + 54, box_w, 2, edge)) << "bottom edge";
        // The fill is checked on rows top+2 to top+9 above the text and on rows top+44 to top+53
        // below it.
        EXPECT_TRUE(region_is(fb(), x0 + 2, top + 2, box_w - 4, 8, fill)) << "inside above the text";
        EXPECT_TRUE(region_is(fb(), x0 + 2, top + 44, box_w - 4, 10, fill)) << "inside below the text";
        // The left strip covers columns x0+2 to text_x-2, stopping one column short of the text's
        // first column.
        EXPECT_TRUE(region_is(fb(), x0 + 2, top + 2, text_x - x0 - 3, 52, fill)) << "inside left of the text";
        EXPECT_TRUE(region_is(fb(), x0 - 1, top, 1, 56, CLEAR)) << "left of the box";
        EXPECT_TRUE(region_is(fb(), x0 + box_w, top, 1, 56, CLEAR)) << "right of the box";
        EXPECT_TRUE(region_is(fb(), x0, top - 1, box_w, 1, CLEAR)) << "above the box";
        // Rows from the header's end at 75 down to just above the box must stay transparent across
        // the full width.
        EXPECT_TRUE(region_is(fb(), 0, 75, w(), top - 75, CLEAR)) << "between header and box";
    }

    test::TempDir dir_;
    std::string title_ = TITLE;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Framebuffer> fb_;
    int channels_ = 0;
    std::string log_;
};

TEST_P(OverlayShot, PlayingFrameHasHeaderFooterAndClearMiddle) {
    shoot(Frame{});
    const Framebuffer& f = fb();
    // channels_ is the channel count read from the file itself, not the 4 that were requested from
    // stbi.
    EXPECT_EQ(channels_, 4) << "the frame keeps its alpha";

    // The header is laid out as accent rows 0 to 2, then band rows 3 to 74 holding a badge at
    // columns 35 to 144 and rows 18 to 41.
    EXPECT_TRUE(region_is(f, 0, 0, w(), 3, ACCENT)) << "accent line";
    EXPECT_TRUE(region_is(f, 0, 3, 35, 72, BAND)) << "header band left of the badge";
    EXPECT_TRUE(region_is(f, 35, 3, 110, 15, BAND)) << "header band above the badge";
    EXPECT_TRUE(region_is(f, 35, 42, 110, 33, BAND)) << "header band below the badge";
    EXPECT_TRUE(region_is(f, w() - 300, 3, 300, 72, BAND)) << "header band right of the title";
    // Only the badge's strips left of and above its text are pure fill; the rest depends on the
    // glyphs.
    EXPECT_TRUE(region_is(f, 35, 18, 10, 24, BADGE)) << "badge left of its text";
    EXPECT_TRUE(region_is(f, 35, 18, 110, 5, BADGE)) << "badge above its text";
    EXPECT_TRUE(region_is(f, 145, 18, 10, 24, BAND)) << "right of the badge";
    // Renders the badge text alone at (45, 23), white at size 13 on the badge colour, and compares
    // it with the frame.
    EXPECT_TRUE(text_at(f, "QZ-NUVALTO", 45, 23, WHITE, 13, BADGE));
    EXPECT_TRUE(text_at(f, TITLE, 155, 22, WHITE, 20, BAND));
    EXPECT_TRUE(text_at(f, LABEL, 155, 48, LAVENDER, 15, BAND));

    // Without a message or a pause there is no box: the video shows through.
    EXPECT_TRUE(region_is(f, 0, 75, w(), h() - 180, CLEAR)) << "between header and footer";

    // The footer spans rows h-105 to the bottom. These first 14 rows lie above the knob's top at
    // h-91.
    EXPECT_TRUE(region_is(f, 0, h() - 105, w(), 14, FOOTER)) << "footer above the knob";
    EXPECT_TRUE(region_is(f, 0, h() - 75, w(), 18, FOOTER)) << "footer between track and time";
    EXPECT_TRUE(region_is(f, 0, h() - 87, 35, 8, FOOTER)) << "left of the track";
    EXPECT_TRUE(region_is(f, w() - 35, h() - 87, 35, 8, FOOTER)) << "right of the track";
    // 100000 ms formats as 01:40.
    EXPECT_TRUE(text_at(f, "00:00 / 01:40", 35, h() - 57, WHITE, 16, FOOTER));
    const std::string state = "[ĐANG PHÁT]";
    // The state label is right-aligned so that its right end sits 35 columns from the edge.
    EXPECT_TRUE(text_at(f, state, w() - text_width(state, 15) - 35, h() - 57, GREEN, 15, FOOTER));
    // The hint line is centred: at 1280 it starts at (1280 - width)/2.
    EXPECT_TRUE(text_at(f, HINTS, (w() - text_width(HINTS, 14)) / 2, h() - 23, LAVENDER, 14, FOOTER));
    EXPECT_TRUE(region_is(f, 0, h() - 1, 100, 1, FOOTER)) << "the footer reaches the last row";
}

// Fill and knob for a position of a duration. The track is 1210 columns wide
// at 1280 and 954 at 1024; a fill of n columns puts the knob at n + 31, kept
// between 35 and W - 43.
struct ProgressCase {
    const char* name;
    int64_t position_ms, duration_ms;
    std::optional<int32_t> knob_standard, knob_brick;  // nullopt: no fill, no knob
};

// A fill of n columns puts the knob at n+31, kept between 35 and W-43. "third" at 1280: 403
// columns gives 434; at 1024: 317 gives 348. "end" gives 1241 and 985, which clamp to 1237 and
// 981. "start" gives 31, which clamps to 35.
const ProgressCase PROGRESS[] = {
    {"start", 0, 100000, 35, 35},                // no fill
    {"third", 33333, 100000, 434, 348},          // 403.33 and 317.99 columns, rounded down
    {"half", 50000, 100000, 636, 508},           // 605 and 477 columns
    {"end", 100000, 100000, 1237, 981},          // the whole track
    {"past_end", 250000, 100000, 1237, 981},     // clamped to the whole track
    {"before_start", -5000, 100000, 35, 35},     // clamped to none
    {"no_duration", 5000, 0, std::nullopt, std::nullopt},
    {"negative_duration", 5000, -100000, std::nullopt, std::nullopt},
};

TEST_P(OverlayShot, ProgressFillAndKnobFollowThePosition) {
    // The profile is told apart by its width alone.
    const bool standard = GetParam().w == 1280;
    for (const ProgressCase& c : PROGRESS) {
        SCOPED_TRACE(c.name);
        shoot(at_position(c.position_ms, c.duration_ms));
        // After a failed shoot, fb_ may be null or stale, so the loop stops.
        if (HasFatalFailure()) return;
        expect_progress(standard ? c.knob_standard : c.knob_brick);
    }
}

TEST_P(OverlayShot, TimesSwitchToHoursFromOneHourOn) {
    struct Case {
        int64_t position_ms, duration_ms;
        const char* text;
    };
    // 3599999 ms is truncated to 59:59. An hour-long duration switches only that side to hours,
    // while the position stays mm:ss. 4530000 shows as 01:15:30 and 7322000 as 02:02:02. A
    // negative position shows 00:00.
    const Case cases[] = {
        {3599999, 3599999, "59:59 / 59:59"},
        {3599999, 3600000, "59:59 / 01:00:00"},
        {4530000, 7322000, "01:15:30 / 02:02:02"},
        {-1500, 0, "00:00 / 00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        shoot(at_position(c.position_ms, c.duration_ms));
        if (HasFatalFailure()) return;
        EXPECT_TRUE(text_at(fb(), c.text, 35, h() - 57, WHITE, 16, FOOTER));
    }
}

TEST_P(OverlayShot, MessageBoxIsAtLeast220Wide) {
    // message is taken by value, so each string literal becomes a std::string for the comparison
    // below.
    for (const std::string message : {"5%", "▶ TUA ĐẾN 01:23:45", "TỈ LỆ: 16:9 CHUẨN (LETTERBOX)"}) {
        SCOPED_TRACE(message);
        Frame frame;
        frame.message = message;
        shoot(frame);
        if (HasFatalFailure()) return;
        const int32_t tw = text_width(message, 22);
        // The box adds 28 columns on each side of the text but is never narrower than 220. "5%"
        // gets 220.
        const int32_t box_w = std::max(tw + 56, 220);
        // The text is centred inside the box; when the box isn't held at its minimum this equals
        // x0+28.
        const int32_t x0 = (w() - box_w) / 2, text_x = x0 + (box_w - tw) / 2;
        if (message == "5%") {
            // 164 is 220 - 56: only a text narrower than that actually exercises the minimum
            // width.
            ASSERT_LT(tw, 164) << "the short message must be narrower than the minimum box";
            EXPECT_EQ(box_w, 220);
        }
        expect_box(box_w, MESSAGE_BOX, ACCENT, text_x);
        EXPECT_TRUE(text_at(fb(), message, text_x, box_top() + 14, WHITE, 22, MESSAGE_BOX));
        // A message does not change the state label: playback still reads as playing.
        EXPECT_TRUE(text_at(fb(), "[ĐANG PHÁT]", w() - text_width("[ĐANG PHÁT]", 15) - 35, h() - 57, GREEN,
                                15, FOOTER));
    }
}

TEST_P(OverlayShot, PausedFrameShowsThePauseBoxAndLabel) {
    Frame frame;
    frame.paused = true;
    shoot(frame);
    // The pause box here is expected at exactly the text width plus 56, with the text at x0+28 and
    // no minimum applied.
    const int32_t box_w = text_width(PAUSE_TEXT, 22) + 56;
    const int32_t x0 = (w() - box_w) / 2;
    expect_box(box_w, PAUSE_BOX, YELLOW, x0 + 28);
    EXPECT_TRUE(text_at(fb(), PAUSE_TEXT, x0 + 28, box_top() + 14, YELLOW, 22, PAUSE_BOX));
    const std::string state = "[TẠM DỪNG]";
    EXPECT_TRUE(text_at(fb(), state, w() - text_width(state, 15) - 35, h() - 57, YELLOW, 15, FOOTER));
}

// When paused with a message, the message box replaces the pause box with its own fill and accent
// outline, while the state label still reads paused, in yellow.
TEST_P(OverlayShot, MessageWinsOverThePauseBoxButTheLabelStaysPaused) {
    Frame frame;
    frame.paused = true;
    frame.message = "ÂM LƯỢNG: 45%";
    shoot(frame);
    const int32_t tw = text_width(*frame.message, 22);
    const int32_t box_w = std::max(tw + 56, 220);
    expect_box(box_w, MESSAGE_BOX, ACCENT, (w() - box_w) / 2 + (box_w - tw) / 2);
    const std::string state = "[TẠM DỪNG]";
    EXPECT_TRUE(text_at(fb(), state, w() - text_width(state, 15) - 35, h() - 57, YELLOW, 15, FOOTER));
}

// Over a picture standing in for the video: clear pixels show it unchanged,
// bands mix over it by their alpha, opaque shapes cover it.
TEST_P(OverlayShot, CompositesOverAPictureScaledToTheScreen) {
    // Quadrants red, green / blue, white at a size other than the screen's.
    const std::string png = dir_ / "video.png";
    // A 64x36 picture is scaled up to the screen. The quarter points probed below fall well inside
    // each quadrant.
    test::write_file(png, test::rgba_png(test::quadrants_image(64, 36)));
    Frame frame;
    frame.over = png;
    frame.position_ms = 50000;
    shoot(frame);
    const Color red = 0xffff0000, green = 0xff00ff00, blue = 0xff0000ff, white = 0xffffffff;
    // At 1280x720 these are 320 and 180.
    const uint32_t qx = uint32_t(w()) / 4, qy = uint32_t(h()) / 4;
    EXPECT_EQ(fb().at(qx, qy), red);
    EXPECT_EQ(fb().at(3 * qx, qy), green);
    EXPECT_EQ(fb().at(qx, 3 * qy), blue);
    EXPECT_EQ(fb().at(3 * qx, 3 * qy), white);
    // Row 70 is inside the header band. The right end lies over the green quadrant and the left
    // end over the red one.
    EXPECT_EQ(fb().at(uint32_t(w()) - 5, 70), test::blend_over(BAND, green)) << "header band over green";
    EXPECT_EQ(fb().at(5, 70), test::blend_over(BAND, red)) << "header band over red";
    // Row h-100 is in the footer above the knob, over the white quadrant.
    EXPECT_EQ(fb().at(uint32_t(w()) - 5, uint32_t(h()) - 100), test::blend_over(FOOTER, white)) << "footer over white";
    // (40, 25) is in the badge's strip left of its text.
    EXPECT_EQ(fb().at(40, 25), BADGE) << "opaque badge";
    EXPECT_EQ(fb().at(0, 0), ACCENT) << "opaque accent line";
}

TEST_P(OverlayShot, CompositesOverAJpeg) {
    // The test is skipped rather than failed when the encoder is absent.
    if (!test::have_programs({"cjpeg"})) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
    const std::string jpeg = test::cjpeg_encode(test::quadrants_image(320, 180), "-quality 95");
    ASSERT_FALSE(jpeg.empty());
    test::write_file(dir_ / "video.jpg", jpeg);
    Frame frame;
    frame.over = dir_ / "video.jpg";
    shoot(frame);
    // JPEG is lossy, so each channel is allowed to differ by up to 6.
    const test::Rgba want[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    const uint32_t qx = uint32_t(w()) / 4, qy = uint32_t(h()) / 4;
    const uint32_t xs[] = {qx, 3 * qx, qx, 3 * qx}, ys[] = {qy, qy, 3 * qy, 3 * qy};
    for (int i = 0; i < 4; ++i) {
        const Color c = fb().at(xs[i], ys[i]);
        // Unpacks the ARGB word back into separate channels for rgba_near.
        const test::Rgba got{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)};
        EXPECT_TRUE(test::rgba_near(got, want[i], 6)) << "quadrant " << i << ": " << test::describe_rgba(got);
    }
}

// The handheld's status (its files under a device root, the clock fixed) at
// the header's right end, level with the badge: the icons, then the clock 35
// columns from the edge. A title too long for the room left is shortened to
// stay 24 columns clear of the status; a short one is drawn as before.
TEST_P(OverlayShot, HeaderShowsTheStatusAndKeepsTheTitleClearOfIt) {
    // Fake device files under dir_/root; QZ_DEVICE_ROOT points qz-shot at them through env_.
    const std::string sys = dir_ / "root/sys/class";
    test::write_file(sys + "/power_supply/axp2202-battery/capacity", "57\n");
    test::write_file(sys + "/power_supply/axp2202-usb/online", "1\n");
    test::write_file(sys + "/net/wlan0/operstate", "up\n");
    env_["QZ_DEVICE_ROOT"] = dir_ / "root";
    const std::string long_title = "Người Phán Xử: Phần Hai, Tập Đặc Biệt Cuối Cùng Của Cả Mùa Phim Dài Tập";
    for (const std::string& title : {TITLE, long_title}) {
        title_ = title;
        // --clock fixes the clock text so the frame doesn't depend on the time of day.
        ASSERT_EQ(run(Frame{}, {"--clock", "10:42"}), 0) << log_;
        const Framebuffer& f = fb();
        // The status is laid out right to left: the clock ends 35 columns from the edge, the
        // percentage sits 12 before it, then the 24-wide battery 4 before that, then the 8-wide
        // bolt 3 further left, then the 16-wide Wi-Fi mark 8 further left.
        const int32_t clock_x = w() - 35 - text_width("10:42", 15);
        EXPECT_TRUE(text_at(f, "10:42", clock_x, 20, WHITE, 15, BAND)) << "clock";
        EXPECT_TRUE(region_is(f, w() - 35, 3, 35, 72, BAND)) << "right of the clock";
        const int32_t percent_x = clock_x - 12 - text_width("57%", 12);
        EXPECT_TRUE(text_at(f, "57%", percent_x, 22, WHITE, 12, BAND)) << "percentage";
        const int32_t battery_x = percent_x - 4 - 24;
        EXPECT_TRUE(region_is(f, battery_x, 24, 22, 1, test::screen_colors::STATUS_ICON)) << "battery, top edge";
        EXPECT_TRUE(region_is(f, battery_x + 22, 27, 2, 6, test::screen_colors::STATUS_ICON)) << "battery, terminal";
        EXPECT_TRUE(region_is(f, battery_x + 2, 26, 10, 8, GREEN)) << "battery, level of 57 %";
        const int32_t bolt_x = battery_x - 3 - 8;
        EXPECT_EQ(f.at(uint32_t(bolt_x + 4), 30), test::screen_colors::HIGHLIGHT) << "charging mark";
        const int32_t wifi_x = bolt_x - 8 - 16;
        EXPECT_EQ(f.at(uint32_t(wifi_x + 7), 34), test::screen_colors::STATUS_ICON) << "Wi-Fi mark's dot";
        // The 24 columns left of the Wi-Fi mark stay band on rows 3 to 44 for both titles, so even
        // the long title keeps clear of the status.
        EXPECT_TRUE(region_is(f, wifi_x - 24, 3, 24, 42, BAND)) << title << ": the title reaches the status";
        if (title == TITLE) {
            EXPECT_TRUE(text_at(f, TITLE, 155, 22, WHITE, 20, BAND));
        } else {
            // The shortened title is not compared glyph for glyph; the check only shows that
            // something is drawn where it starts.
            EXPECT_TRUE(region_has_other(f, 155, 22, 200, 24, BAND)) << "no title";
        }
        EXPECT_TRUE(text_at(f, LABEL, 155, 48, LAVENDER, 15, BAND));
    }
}

TEST_P(OverlayShot, RefusesBadArguments) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        Frame frame;
        int status;
    };
    Frame missing_picture;
    missing_picture.over = dir_ / "no-such.png";
    Frame not_a_picture;
    not_a_picture.over = dir_ / "notes.txt";
    // The file exists but its content is plain text.
    test::write_file(not_a_picture.over, "not an image");
    // Exit 2 marks argument errors and exit 1 marks a picture that can't be loaded. Either way no
    // frame may be written.
    const Case cases[] = {
        {"unknown option", {"--volume", "5"}, Frame{}, 2},
        {"option without value", {"--message"}, Frame{}, 2},
        {"missing picture", {}, missing_picture, 1},
        {"not a picture", {}, not_a_picture, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.frame, c.extra), c.status) << c.name << "\n" << log_;
        // dir_ is fresh for this test, so any shot.png found here came from one of these failing
        // runs.
        EXPECT_FALSE(test::path_exists(dir_ / "shot.png")) << c.name << " wrote a frame";
    }
}

// The lambda names each instance after its Profile, giving suffixes like "/Standard".
INSTANTIATE_TEST_SUITE_P(Profiles, OverlayShot, ::testing::Values(STANDARD, BRICK),
                         [](const auto& info) { return std::string(info.param.name); });

// The shared options stay the shared parser's: another mode still refuses
// the overlay's options, and the overlay needs its four values.
TEST(OverlayShotArguments, ModesKeepTheirOwnOptions) {
    test::TempDir dir;
    const std::string program = std::string(QZ_BINARY_DIR) + "/qz-shot";
    // The three refused argument sets: --title in specimen mode, an overlay without --position-ms,
    // and a position of "12s" that is not a plain number. Each must exit 2.
    const std::vector<std::vector<std::string>> refused = {
        {"--specimen", "--title", "x", "--out", dir / "a.png"},
        {"--overlay", "--title", "x", "--label", "y", "--duration-ms", "1", "--out", dir / "a.png"},
        {"--overlay", "--title", "x", "--label", "y", "--position-ms", "12s", "--duration-ms", "1", "--out",
         dir / "a.png"},
    };
    for (const auto& args : refused) {
        test::ChildOptions options;
        options.program = program;
        options.args = args;
        options.stderr_file = dir / "stderr.txt";
        test::Child child(options);
        EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 2) << args[1] << "\n" << child.stderr_text();
    }
    // No refused run may create the output file.
    EXPECT_FALSE(test::path_exists(dir / "a.png"));
}

}  // namespace
}  // namespace qz
