/*
 * Draws the update panel over the dimmed home screen and handles keys while that panel is up.
 * AppState's update part holds a state variant and an optional pending manifest. When a manifest
 * is pending, draw_offer shows it, and only its lower area follows the state. Otherwise
 * state_panel picks one of three fixed layouts (checking, failed, up to date), which
 * draw_update_overlay lays out line by line. Keys write the new state before asking the workers to
 * check or install, so the next frame shows it at once. The workers report their outcome later.
 */
#include "main/update_screen.h"

#include <cstdio>
#include <variant>
#include <vector>

#include "graphics/draw.h"
#include "graphics/palette.h"
#include "graphics/widgets.h"
#include "main/home_screen.h"
#include "update/ota_client.h"

namespace qz {

namespace {

constexpr Color STRIP_FILL = 0xff334155;

constexpr int32_t PANEL_W = 640;
constexpr int32_t PANEL_H = 360;
constexpr int32_t TEXT_DX = 24;
// The footer's offset from the panel top: with PANEL_H 360 it sits 40 pixels above the bottom
// edge.
constexpr int32_t FOOTER_DY = 320;
// Texts stay 24 pixels inside the panel's sides.
constexpr int32_t TEXT_W = PANEL_W - 2 * TEXT_DX;
constexpr uint32_t DIM_KEEP = 79;

// One text line of a state panel: its offset from the panel top, colour, size and text. It is
// drawn at TEXT_DX and fitted into TEXT_W.
struct PanelLine {
    int32_t dy;
    Color color;
    float size;
    std::string text;
};

// One panel without a pending manifest: band, title, lines, footer.
struct StatePanel {
    Color band;
    const char* title;
    std::vector<PanelLine> lines;
};

// Only used when no manifest is pending. Checking and Failed have their own layouts. Every other
// state, Downloading included, falls through to the up-to-date panel.
StatePanel state_panel(const UpdatePanelState& panel) {
    const UpdateState& state = panel.state;
    if (std::holds_alternative<UpdateChecking>(state)) {
        return {UPDATE_BAND_CHECKING,
                "KIỂM TRA BẢN CẬP NHẬT OTA",
                {{100, ACCENT, 16.0f, "Đang kết nối máy chủ " + url_server_part(panel.manifest_url) + "..."},
                 {135, SECONDARY, 14.0f, "Vui lòng giữ kết nối Wi-Fi ổn định."},
                 {FOOTER_DY, WHITE, 15.0f, "Bấm [B] để Quay lại"}}};
    }
    if (const auto* failed = std::get_if<UpdateFailed>(&state)) {
        return {UPDATE_BAND_FAILED,
                "KHÔNG THỂ KẾT NỐI MÁY CHỦ OTA",
                {{90, ERROR_TEXT, 14.0f, "Lỗi: " + failed->error},
                 {125, SECONDARY, 14.0f, "Vui lòng kiểm tra lại kết nối Wi-Fi trên TrimUI."},
                 {FOOTER_DY, WHITE, 15.0f, "Bấm [A] hoặc [Y] để Thử lại  •  Bấm [B] để Quay lại"}}};
    }
    return {UPDATE_BAND_CURRENT,
            "✅ ỨNG DỤNG ĐÃ Ở PHIÊN BẢN MỚI NHẤT",
            {{80, GOOD_TEXT, 16.0f, "Bạn đang chạy QZ-Nuvalto phiên bản v" + panel.app_version + " tối ưu nhất."},
             {115, SECONDARY, 13.5f, "Máy chủ phân phối OTA: " + panel.manifest_url},
             {150, WHITE, 13.5f, "Toàn bộ tính năng xem Phim Lẻ, Phim Bộ & Anime đã sẵn sàng."},
             {FOOTER_DY, ACCENT, 15.0f, "Bấm [A] hoặc [START] để Kiểm tra lại  •  Bấm [B] để Quay lại"}}};
}

// Order matters because later fills cover earlier ones: first the panel body, then the 48-pixel
// band over its top, then the title inside the band.
void draw_frame(TextRenderer& text, int32_t x0, int32_t y0, Color band, const char* title) {
    Framebuffer& fb = text.framebuffer();
    fill_rounded_rect(fb, x0, y0, PANEL_W, PANEL_H, 16, PANEL_FILL);
    fill_rounded_rect(fb, x0, y0, PANEL_W, 48, 12, band);
    text.draw_text(title, x0 + TEXT_DX, y0 + 14, WHITE, 18.0f);
}

// The manifest's line and its changelog are always drawn. Only the area near the bottom changes
// with the state: the install strip, the handheld-only note, an error with retry, or the install
// prompt.
void draw_offer(const UpdateState& state, const OtaManifest& manifest, TextRenderer& text, int32_t x0,
                int32_t y0) {
    draw_frame(text, x0, y0, UPDATE_BAND_OFFER, "PHÁT HIỆN BẢN CẬP NHẬT OTA MỚI");
    text.draw_text_fitted(update_offer_line(manifest), x0 + TEXT_DX, y0 + 70, ACCENT, 15.0f, TEXT_W);
    text.draw_text("Nhật ký cập nhật:", x0 + TEXT_DX, y0 + 105, WHITE, 15.0f);
    text.draw_wrapped_clipped(manifest.changelog, x0 + TEXT_DX, y0 + 130, TEXT_W, 5, 14.0f);
    if (std::holds_alternative<UpdateDownloading>(state)) {
        // A status strip, not a progress bar: the installer reports no progress.
        fill_rounded_rect(text.framebuffer(), x0 + TEXT_DX, y0 + 300, 592, 36, 6, STRIP_FILL);
        text.draw_text("Đang tải xuống bản cập nhật... Vui lòng không tắt máy", x0 + 40, y0 + 312, ACCENT, 14.0f);
        // The cancel hint goes above the strip (272 against 300) because the strip takes the
        // footer's place.
        text.draw_text("Bấm [B] để Hủy", x0 + TEXT_DX, y0 + 272, SECONDARY, 14.0f);
    } else if (const auto* failed = std::get_if<UpdateFailed>(&state);
               failed && failed->error == UPDATE_ERR_HANDHELD_ONLY) {
        // Not an error to retry: this program never installs here.
        text.draw_text_fitted(HANDHELD_ONLY_TEXT, x0 + TEXT_DX, y0 + 280, ERROR_TEXT, 14.0f, TEXT_W);
        text.draw_text("Bấm [B] để Quay lại", x0 + TEXT_DX, y0 + FOOTER_DY, WHITE, 15.0f);
    } else if (failed) {
        text.draw_text_fitted("Lỗi: " + failed->error, x0 + TEXT_DX, y0 + 280, ERROR_TEXT, 14.0f, TEXT_W);
        text.draw_text("[B] Bỏ qua   [Y] Thử lại", x0 + TEXT_DX, y0 + FOOTER_DY, WHITE, 15.0f);
    } else {
        text.draw_text("Bấm [A] để Cài đặt ngay  •  Bấm [B] để Quay lại", x0 + TEXT_DX, y0 + FOOTER_DY, HIGHLIGHT,
                       15.0f);
    }
}

// The state is set first, so the checking panel shows on the very next frame, before any result
// has come back.
void start_check(LoopContext& ctx) {
    ctx.state.update.state = UpdateChecking{};
    ctx.workers.start_update_check();
}

// A with a manifest installs it, without one checks again.
void confirm(LoopContext& ctx) {
    AppState& state = ctx.state;
    if (!state.update.pending_manifest) {
        start_check(ctx);
        return;
    }
    // From here on, handle_update_key ignores A and Start and turns B into a cancel.
    state.update.state = UpdateDownloading{};
    // Refused only while an installer already runs: it reports its own
    // outcome, so Downloading stays true either way.
    ctx.workers.start_update_install(*state.update.pending_manifest);
}

}  // namespace

std::string url_server_part(std::string_view url) {
    const size_t scheme = url.find("://");
    const size_t host_start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t path = url.find('/', host_start);
    return std::string(url.substr(0, path));
}

// One decimal, rounded by snprintf: a size_mb of 12.34 gives "12.3", and 7 gives "7.0".
std::string update_offer_line(const OtaManifest& manifest) {
    char size[64];
    std::snprintf(size, sizeof size, "%.1f", static_cast<double>(manifest.size_mb));
    return "Phiên bản mới: v" + manifest.version + " • Dung lượng: " + size + " MB";
}

// Always returns Continue. Keys change only the update state or the screen. Y acts only on Failed,
// so on the plain offer panel it does nothing.
KeyResult handle_update_key(LoopContext& ctx, Button button) {
    AppState& state = ctx.state;
    // A second installer or a check would hide the running installation and
    // its "do not switch off" strip.
    const bool installing = std::holds_alternative<UpdateDownloading>(state.update.state);
    switch (button) {
        case Button::A:
            if (!installing) confirm(ctx);
            break;
        case Button::Y:
            // The failure panels name Y as the retry key.
            if (std::holds_alternative<UpdateFailed>(state.update.state)) confirm(ctx);
            break;
        case Button::Start:
            if (!installing) start_check(ctx);
            break;
        case Button::B:
            // During an installation B stops it (the installer reports how it
            // ended); otherwise it leaves the panel.
            if (installing) {
                ctx.workers.cancel_update_install();
            } else {
                // Only the screen changes; the update state is left as it is.
                state.screen = Screen::Home;
            }
            break;
        default:
            break;
    }
    return KeyResult::Continue;
}

// The panel is centred. On a 1280x720 screen, x0 is (1280 - 640) / 2 = 320 and y0 is (720 - 360) /
// 2 = 180.
void draw_update_overlay(const AppState& state, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    dim_behind_overlay(fb, DIM_KEEP);
    const int32_t x0 = (static_cast<int32_t>(fb.width()) - PANEL_W) / 2;
    const int32_t y0 = (static_cast<int32_t>(fb.height()) - PANEL_H) / 2;
    // A pending manifest takes precedence over the state, so Checking, Failed and Downloading are
    // then all drawn on the offer panel.
    if (state.update.pending_manifest) {
        draw_offer(state.update.state, *state.update.pending_manifest, text, x0, y0);
        return;
    }
    const StatePanel panel = state_panel(state.update);
    draw_frame(text, x0, y0, panel.band, panel.title);
    for (const PanelLine& line : panel.lines) {
        text.draw_text_fitted(line.text, x0 + TEXT_DX, y0 + line.dy, line.color, line.size, TEXT_W);
    }
}

// Drawn bottom to top: the home screen, then the dimming and the panel, then the status and the
// banner on top of both.
void draw_update(const AppState& state, PosterLookup& posters, TextRenderer& text) {
    draw_home(state, posters, text);
    draw_update_overlay(state, text);
    // The status stays readable over the dimmed home screen.
    draw_home_status(state, text);
    draw_home_banner(state, text);
}

}  // namespace qz
