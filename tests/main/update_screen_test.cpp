/*
 * Tests the update panel end to end: helper texts for the server and the offer line, then
 * `handle_update_key` driven from a table of state, pending manifest and button, checked against
 * the resulting state, screen and the worker calls `ScriptedLoop` records. The drawing tests
 * render the home screen, lay the update overlay on top at 1280x720 and 1024x768, and probe bands,
 * text lines and plain fill pixel by pixel. Every panel is 640x360 and centred, so each check is
 * an offset from its top-left corner (x0, y0).
 */
#include "main/update_screen.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/home_screen.h"
#include "update/ota_client.h"
#include "support/pixel_probe.h"
#include "support/screen_colors.h"
#include "support/scripted_workers.h"

namespace qz {
namespace {

using test::ScriptedLoop;

using namespace test::screen_colors;

// Colours the panel is expected to paint, compared exactly against framebuffer pixels.
constexpr Color ERROR_TEXT = 0xffef4444;
constexpr Color GOOD_TEXT = 0xff22c55e;
constexpr Color PANEL = 0xff1d1438;
constexpr Color STRIP = 0xff334155;

// The defaults feed the other fixtures: 12.34 MB is what `OFFER_LINE` shows as "12.3", and
// `download_url` is the address `INSTALL` expects to reach the installer.
OtaManifest manifest(float size_mb = 12.34f, std::string changelog = "Sửa lỗi phát video.") {
    OtaManifest m;
    m.version = "1.2.0";
    m.name = "Bản 1.2";
    m.changelog = std::move(changelog);
    m.download_url = "http://updates.example/qz-1.2.0.zip";
    m.size_mb = size_mb;
    return m;
}

// The server part keeps the scheme, host and port and drops the path, including a lone trailing
// slash; a URL without a scheme is cut the same way.
TEST(UpdateTexts, ServerPartOfUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://update.example.org/ota/qz-nuvalto.json", "https://update.example.org"},
        {"http://127.0.0.1:4549/ota/qz-nuvalto.json", "http://127.0.0.1:4549"},
        {"http://host.example", "http://host.example"},
        {"http://host.example/", "http://host.example"},
        {"host.example/ota/x.json", "host.example"},
    };
    for (const auto& [url, server] : cases) EXPECT_EQ(url_server_part(url), server) << url;
}

// Sizes are written with exactly one decimal: 0.96 rounds up to "1.0", the exact half 7.25 gives
// "7.2", and zero still prints "0.0".
TEST(UpdateTexts, OfferLineShowsOneDecimal) {
    const std::pair<float, const char*> cases[] = {
        {12.34f, "12.3"}, {0.0f, "0.0"}, {150.0f, "150.0"}, {0.96f, "1.0"}, {7.25f, "7.2"},
    };
    for (const auto& [size, text] : cases) {
        EXPECT_EQ(update_offer_line(manifest(size)),
                  std::string("Phiên bản mới: v1.2.0 • Dung lượng: ") + text + " MB");
    }
}

// ------------------------------------------------------------ keys

enum class Kind { UpToDate, Checking, Available, Downloading, Failed };

// Relies on `Kind` listing the alternatives in the same order as the `UpdateState` variant.
// Reordering either one makes every check below compare the wrong states.
Kind kind_of(const UpdateState& s) { return static_cast<Kind>(s.index()); }

// Builds one representative value per kind. Available carries the default manifest, and Failed
// carries the same download error the panel cases expect to see printed.
UpdateState make_state(Kind k) {
    switch (k) {
        case Kind::UpToDate:
            return UpdateUpToDate{};
        case Kind::Checking:
            return UpdateChecking{};
        case Kind::Available:
            return UpdateAvailable{manifest()};
        case Kind::Downloading:
            return UpdateDownloading{};
        case Kind::Failed:
            return UpdateFailed{"Failed to download update package"};
    }
    // Reached only for a value outside the enum, so the switch still returns on every path.
    return UpdateUpToDate{};
}

// One key press: the state and pending manifest before it, the button, the expected kind
// afterwards, the worker calls in order, and the screen, which stays on Update unless the case
// says otherwise.
struct KeyCase {
    const char* name;
    Kind before;
    bool pending;
    Button button;
    Kind after;
    std::vector<std::string> calls;
    Screen screen = Screen::Update;
};

// Makes gtest print the case name instead of a byte dump of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// Strings the scripted workers record for each call. The install call carries the manifest's
// download URL, so it also proves which manifest was installed.
const std::string CHECK = "start_update_check";
const std::string INSTALL = "install http://updates.example/qz-1.2.0.zip";

class UpdateKeys : public testing::TestWithParam<KeyCase> {};

// Each case starts on the update screen with a fresh scripted loop, so `calls` holds only what
// this one key caused.
TEST_P(UpdateKeys, Act) {
    const KeyCase& c = GetParam();
    ScriptedLoop loop;
    loop.state.screen = Screen::Update;
    loop.state.update.state = make_state(c.before);
    if (c.pending) loop.state.update.pending_manifest = manifest();
    LoopContext ctx = loop.ctx();
    handle_update_key(ctx, c.button);
    EXPECT_EQ(kind_of(loop.state.update.state), c.after);
    EXPECT_EQ(loop.workers.calls, c.calls);
    EXPECT_EQ(loop.state.screen, c.screen);
    // No key on this panel forgets a found version.
    EXPECT_EQ(loop.state.update.pending_manifest.has_value(), c.pending);
}

using K = Kind;
using Bt = Button;

// In this table, A and Y start an install whenever a manifest is pending and otherwise start a
// check. A also does this from up-to-date, while Y acts only from Failed. Start rechecks from any
// state but Downloading. During a download B asks to cancel and stays on the panel; otherwise B
// returns home without touching the state.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateKeys,
    testing::Values(
        KeyCase{"a_rechecks_when_current", K::UpToDate, false, Bt::A, K::Checking, {CHECK}},
        KeyCase{"a_retries_failed_check", K::Failed, false, Bt::A, K::Checking, {CHECK}},
        KeyCase{"y_retries_failed_check", K::Failed, false, Bt::Y, K::Checking, {CHECK}},
        KeyCase{"y_nothing_when_current", K::UpToDate, false, Bt::Y, K::UpToDate, {}},
        KeyCase{"y_nothing_while_checking", K::Checking, false, Bt::Y, K::Checking, {}},
        KeyCase{"a_installs_offer", K::Available, true, Bt::A, K::Downloading, {INSTALL}},
        KeyCase{"a_retries_failed_install", K::Failed, true, Bt::A, K::Downloading, {INSTALL}},
        KeyCase{"y_retries_failed_install", K::Failed, true, Bt::Y, K::Downloading, {INSTALL}},
        KeyCase{"y_nothing_on_offer", K::Available, true, Bt::Y, K::Available, {}},
        KeyCase{"a_ignored_while_installing", K::Downloading, true, Bt::A, K::Downloading, {}},
        KeyCase{"start_ignored_while_installing", K::Downloading, true, Bt::Start, K::Downloading, {}},
        KeyCase{"start_rechecks_keeping_offer", K::Available, true, Bt::Start, K::Checking, {CHECK}},
        KeyCase{"start_retries_failed_check", K::Failed, false, Bt::Start, K::Checking, {CHECK}},
        KeyCase{"b_leaves_offer_as_is", K::Available, true, Bt::B, K::Available, {}, Screen::Home},
        // B stops a running installation, which then reports how it ended.
        KeyCase{"b_cancels_install", K::Downloading, true, Bt::B, K::Downloading, {"cancel_install"}},
        KeyCase{"b_leaves_failure", K::Failed, false, Bt::B, K::Failed, {}, Screen::Home},
        KeyCase{"x_nothing", K::Failed, false, Bt::X, K::Failed, {}},
        KeyCase{"select_nothing", K::Available, true, Bt::Select, K::Available, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With the installer refusing, the first A still moves to Downloading. The second A is therefore
// ignored as a press during a download, and exactly one install call is recorded.
TEST(UpdateKeysRun, InstallerRefusedStillShowsTheRunningOne) {
    ScriptedLoop loop;
    loop.workers.install_accepted = false;  // an installer is already at work
    loop.state.screen = Screen::Update;
    loop.state.update.pending_manifest = manifest();
    loop.state.update.state = UpdateAvailable{manifest()};
    LoopContext ctx = loop.ctx();
    handle_update_key(ctx, Button::A);
    handle_update_key(ctx, Button::A);
    EXPECT_TRUE(std::holds_alternative<UpdateDownloading>(loop.state.update.state));
    EXPECT_EQ(loop.workers.calls, std::vector<std::string>{INSTALL});
}

// ------------------------------------------------------------ drawing

struct Line {
    // Offset of the line below the panel top, in pixels.
    int32_t dy;
    Color color;
    float size;
    std::string text;
};

// One drawn panel: the state to show, whether a manifest is pending, the title band colour, the
// title and the body lines expected over the panel fill.
struct PanelCase {
    const char* name;
    Kind state;
    bool pending;
    Color band;
    std::string title;
    std::vector<Line> lines;  // each at x0 + 24 over the panel fill
};

void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

// Matches `update_offer_line` for the default manifest: v1.2.0 and 12.34 MB shown as 12.3.
const std::string OFFER_LINE = "Phiên bản mới: v1.2.0 • Dung lượng: 12.3 MB";

// Made-up values, so a panel that shows the build's own instead fails.
const std::string MANIFEST_URL = "http://ota.example.test:8080/ota/qz-nuvalto.json";
// Shown after the "v" in the up-to-date line; `MANIFEST_URL` is shown in full there, while the
// checking line shows only its server part.
const std::string APP_VERSION_SHOWN = "9.8.7";

// Any state with a pending manifest shows the offer band and the same three head lines (offer,
// changelog heading, changelog). The `offer` lambda appends each case's own bottom lines, so a
// failure with an offer prints its error at dy 280 instead of using the failed-check layout.
std::vector<PanelCase> panel_cases() {
    const std::string server = "http://ota.example.test:8080";
    const std::vector<Line> offer_head = {{70, ACCENT, 15.0f, OFFER_LINE},
                                          {105, WHITE, 15.0f, "Nhật ký cập nhật:"},
                                          {130, SECONDARY, 14.0f, "Sửa lỗi phát video."}};
    auto offer = [&](std::vector<Line> more) {
        std::vector<Line> lines = offer_head;
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    return {
        {"checking",
         Kind::Checking,
         false,
         UPDATE_BAND_CHECKING,
         "KIỂM TRA BẢN CẬP NHẬT OTA",
         {{100, ACCENT, 16.0f, "Đang kết nối máy chủ " + server + "..."},
          {135, SECONDARY, 14.0f, "Vui lòng giữ kết nối Wi-Fi ổn định."},
          {320, WHITE, 15.0f, "Bấm [B] để Quay lại"}}},
        {"failed",
         Kind::Failed,
         false,
         UPDATE_BAND_FAILED,
         "KHÔNG THỂ KẾT NỐI MÁY CHỦ OTA",
         {{90, ERROR_TEXT, 14.0f, "Lỗi: Failed to download update package"},
          {125, SECONDARY, 14.0f, "Vui lòng kiểm tra lại kết nối Wi-Fi trên TrimUI."},
          {320, WHITE, 15.0f, "Bấm [A] hoặc [Y] để Thử lại  •  Bấm [B] để Quay lại"}}},
        {"up_to_date",
         Kind::UpToDate,
         false,
         UPDATE_BAND_CURRENT,
         "✅ ỨNG DỤNG ĐÃ Ở PHIÊN BẢN MỚI NHẤT",
         {{80, GOOD_TEXT, 16.0f, "Bạn đang chạy QZ-Nuvalto phiên bản v" + APP_VERSION_SHOWN + " tối ưu nhất."},
          {115, SECONDARY, 13.5f, "Máy chủ phân phối OTA: " + MANIFEST_URL},
          {150, WHITE, 13.5f, "Toàn bộ tính năng xem Phim Lẻ, Phim Bộ & Anime đã sẵn sàng."},
          {320, ACCENT, 15.0f, "Bấm [A] hoặc [START] để Kiểm tra lại  •  Bấm [B] để Quay lại"}}},
        {"offer", Kind::Available, true, UPDATE_BAND_OFFER, "PHÁT HIỆN BẢN CẬP NHẬT OTA MỚI",
         offer({{320, HIGHLIGHT, 15.0f, "Bấm [A] để Cài đặt ngay  •  Bấm [B] để Quay lại"}})},
        // A new check keeps the offer and its install hint on screen.
        {"offer_while_rechecking", Kind::Checking, true, UPDATE_BAND_OFFER, "PHÁT HIỆN BẢN CẬP NHẬT OTA MỚI",
         offer({{320, HIGHLIGHT, 15.0f, "Bấm [A] để Cài đặt ngay  •  Bấm [B] để Quay lại"}})},
        {"offer_failed", Kind::Failed, true, UPDATE_BAND_OFFER, "PHÁT HIỆN BẢN CẬP NHẬT OTA MỚI",
         offer({{280, ERROR_TEXT, 14.0f, "Lỗi: Failed to download update package"},
                {320, WHITE, 15.0f, "[B] Bỏ qua   [Y] Thử lại"}})},
        {"offer_downloading", Kind::Downloading, true, UPDATE_BAND_OFFER, "PHÁT HIỆN BẢN CẬP NHẬT OTA MỚI", offer({})},
    };
}

struct Size {
    uint32_t w, h;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.w << "x" << s.h; }

// Gives names such as "1280x720", used in test names and image names.
std::string size_name(const Size& s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// Passing false returns the bare home screen, the reference for the dimming check.
Framebuffer render(const Size& size, const AppState& state, bool overlay = true) {
    Framebuffer fb = Framebuffer::in_memory(size.w, size.h);
    TextRenderer text(fb);
    NoPosters posters;
    draw_home(state, posters, text);
    if (overlay) draw_update_overlay(state, text);
    return fb;
}

// Home gets its initial shelves from an empty list, so the background is the same in every case.
// The made-up URL and version go into the state the panel reads.
AppState panel_state(Kind k, bool pending, OtaManifest m = manifest()) {
    AppState s;
    build_initial_shelves(s, {});
    s.screen = Screen::Update;
    s.update.manifest_url = MANIFEST_URL;
    s.update.app_version = APP_VERSION_SHOWN;
    s.update.state = make_state(k);
    if (pending) s.update.pending_manifest = std::move(m);
    return s;
}

class UpdatePanels : public testing::TestWithParam<std::tuple<PanelCase, Size>> {};

TEST_P(UpdatePanels, BandTitleAndLines) {
    const auto& [c, size] = GetParam();
    const AppState s = panel_state(c.state, c.pending);
    const Framebuffer fb = render(size, s);
    // Centres the 640x360 panel: at 1280x720 it starts at (320, 180), at 1024x768 at (192, 204).
    const int32_t x0 = (int32_t(size.w) - 640) / 2;
    const int32_t y0 = (int32_t(size.h) - 360) / 2;
    // A 100x40 patch at the right end of the title band, clear of the title text, must be pure
    // band colour.
    EXPECT_TRUE(test::region_is(fb, x0 + 520, y0 + 4, 100, 40, c.band));
    EXPECT_TRUE(test::text_at(fb, c.title, x0 + 24, y0 + 14, WHITE, 18.0f, c.band));
    // A narrow column of the body left of the text margin must be untouched panel fill.
    EXPECT_TRUE(test::region_is(fb, x0 + 2, y0 + 60, 18, 220, PANEL));
    for (const Line& line : c.lines) {
        EXPECT_TRUE(test::text_at(fb, line.text, x0 + 24, y0 + line.dy, line.color, line.size, PANEL))
            << "line at y0 + " << line.dy;
    }
    // Outside the panel: the home screen dimmed to 79/255.
    const Framebuffer home = render(size, s, false);
    // Four points well outside the panel at both sizes: near the top-left corner, at the right
    // edge halfway down, at the top centre, and near the bottom-left.
    for (const auto& [x, y] : {std::pair{5u, 5u}, std::pair{size.w - 3, size.h / 2}, std::pair{size.w / 2, 60u},
                               std::pair{30u, size.h - 20}}) {
        const Color h = home.at(x, y);
        // Each channel is scaled by 79/255 with integer truncation and alpha is forced opaque. For
        // example, 255 becomes 79 and 100 becomes 30 (7900/255 = 30.98).
        const Color want = 0xff000000u | ((((h >> 16) & 0xff) * 79 / 255) << 16) |
                           ((((h >> 8) & 0xff) * 79 / 255) << 8) | ((h & 0xff) * 79 / 255);
        EXPECT_EQ(fb.at(x, y), want) << "(" << x << ", " << y << ")";
    }
    // The name combines case and size, so no two parameterised runs share an image name.
    test::maybe_write_png(fb, std::string("update_") + c.name + "_" + size_name(size));
}

// Seven panel cases times two sizes give fourteen tests, named like "offer_1280x720".
INSTANTIATE_TEST_SUITE_P(All, UpdatePanels,
                         testing::Combine(testing::ValuesIn(panel_cases()),
                                          testing::Values(Size{1280, 720}, Size{1024, 768})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    size_name(std::get<1>(info.param));
                         });

class UpdateStatusArea : public testing::TestWithParam<Size> {};

// The strip must be unbroken colour both near its left end (x0+24) and near its right end
// (x0+600), with the progress text starting at x0+40. The cancel hint sits above the strip, over
// plain panel fill.
TEST_P(UpdateStatusArea, DownloadingStripSpansTheFullWidth) {
    const Size size = GetParam();
    const Framebuffer fb = render(size, panel_state(Kind::Downloading, true));
    const int32_t x0 = (int32_t(size.w) - 640) / 2;
    const int32_t y0 = (int32_t(size.h) - 360) / 2;
    EXPECT_TRUE(test::region_is(fb, x0 + 24, y0 + 306, 12, 24, STRIP));
    EXPECT_TRUE(test::region_is(fb, x0 + 600, y0 + 306, 14, 24, STRIP));
    EXPECT_TRUE(test::text_at(fb, "Đang tải xuống bản cập nhật... Vui lòng không tắt máy", x0 + 40, y0 + 312,
                              ACCENT, 14.0f, STRIP));
    EXPECT_TRUE(test::text_at(fb, "Bấm [B] để Hủy", x0 + 24, y0 + 272, SECONDARY, 14.0f, PANEL));
    // The install hint is gone while the installer runs.
    EXPECT_TRUE(test::region_is(fb, x0 + 2, y0 + 300, 20, 40, PANEL));
}

// Installing off the handheld is not an error to retry: the panel says where
// updates are installed and offers only the way back.
TEST_P(UpdateStatusArea, OffTheHandheldSaysWhereUpdatesGo) {
    // The handheld-only error is not printed as a raw message. It is replaced by a fixed
    // Vietnamese sentence at the usual error line, and the hint offers only Back, with no retry.
    const Size size = GetParam();
    AppState s = panel_state(Kind::Failed, true);
    s.update.state = UpdateFailed{UPDATE_ERR_HANDHELD_ONLY};
    const Framebuffer fb = render(size, s);
    const int32_t x0 = (int32_t(size.w) - 640) / 2;
    const int32_t y0 = (int32_t(size.h) - 360) / 2;
    EXPECT_TRUE(test::text_at(fb, "Chỉ cài cập nhật được trên máy cầm tay", x0 + 24, y0 + 280, ERROR_TEXT, 14.0f,
                              PANEL));
    EXPECT_TRUE(test::text_at(fb, "Bấm [B] để Quay lại", x0 + 24, y0 + 320, WHITE, 15.0f, PANEL));
    test::maybe_write_png(fb, "update_handheld_only_" + size_name(size));
}

// Forty numbered sentences wrap to far more than five lines at width 592, so the cap must cut them
// off.
TEST_P(UpdateStatusArea, LongChangelogStopsAfterFiveLines) {
    const Size size = GetParam();
    std::string changelog;
    for (int i = 1; i <= 40; ++i) changelog += "Cải thiện tốc độ tải danh mục phim số " + std::to_string(i) + ". ";
    const Framebuffer fb = render(size, panel_state(Kind::Available, true, manifest(12.34f, changelog)));
    const int32_t x0 = (int32_t(size.w) - 640) / 2;
    const int32_t y0 = (int32_t(size.h) - 360) / 2;
    // The same paragraph drawn alone with the five-line cap, over the panel fill.
    Framebuffer ref = Framebuffer::in_memory(size.w, size.h);
    // The reference has the panel fill underneath, so both the glyph pixels and the background
    // must match.
    ref.clear(PANEL);
    TextRenderer(ref).draw_wrapped(changelog, x0 + 24, y0 + 130, 592, 5, 14.0f);
    // This window covers the changelog area from just above its first line down to y0+280, where a
    // sixth line would end, across nearly the full panel width.
    for (int32_t y = y0 + 127; y < y0 + 280; ++y) {
        for (int32_t x = x0 + 16; x < x0 + 632; ++x) {
            ASSERT_EQ(fb.at(uint32_t(x), uint32_t(y)), ref.at(uint32_t(x), uint32_t(y))) << "(" << x << ", " << y << ")";
        }
    }
    // Lines are 22 px apart, so the fifth line starts at y0+218 and a sixth would start at y0+240.
    EXPECT_TRUE(test::region_has_other(fb, x0 + 24, y0 + 130 + 4 * 22, 592, 18, PANEL));  // fifth line
    EXPECT_TRUE(test::region_is(fb, x0 + 16, y0 + 130 + 5 * 22, 616, 40, PANEL));       // no sixth
    EXPECT_TRUE(test::text_at(fb, OFFER_LINE, x0 + 24, y0 + 70, ACCENT, 15.0f, PANEL));
    test::maybe_write_png(fb, "update_long_changelog_" + size_name(size));
}

// Uses the same two screen sizes as the panel tests.
INSTANTIATE_TEST_SUITE_P(Profiles, UpdateStatusArea, testing::Values(Size{1280, 720}, Size{1024, 768}),
                         [](const auto& info) { return size_name(info.param); });

}  // namespace
}  // namespace qz
