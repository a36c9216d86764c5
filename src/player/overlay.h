#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "graphics/framebuffer.h"
#include "graphics/text_renderer.h"
#include "status/status_reading.h"

namespace qz {

// What one frame of the playback overlay shows. While a seek is previewed
// the back-end passes the previewed target as the position.
struct OverlayView {
    std::string title, label;
    int64_t position_ms = 0, duration_ms = 0;
    bool paused = false;
    std::optional<std::string> message;  // volume, seek preview, aspect, resume notice
    bool aspect_hint = true;             // X switches the aspect (hardware player only)
    // Battery, charger, Wi-Fi and clock at the header's right end; the title
    // is shortened to stay clear of them. Nothing shown by default.
    StatusReading status{};
};

inline constexpr const char* OVERLAY_PAUSE_TEXT = "❚❚ ĐANG TẠM DỪNG";
inline constexpr const char* OVERLAY_PAUSED_LABEL = "[TẠM DỪNG]";
inline constexpr const char* OVERLAY_PLAYING_LABEL = "[ĐANG PHÁT]";
inline constexpr const char* OVERLAY_HINTS =
    "[A] Phát/Dừng  [◄/►] Tua nhanh (Giữ tăng tốc)  [▲/▼] Âm lượng  [X] Tỉ lệ  [L1/R1] Đổi tập  [B] Trở về";
// Where X does nothing, it is not offered.
inline constexpr const char* OVERLAY_HINTS_WITHOUT_ASPECT =
    "[A] Phát/Dừng  [◄/►] Tua nhanh (Giữ tăng tốc)  [▲/▼] Âm lượng  [L1/R1] Đổi tập  [B] Trở về";

// A rectangle of the screen, in pixels.
struct OverlayRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const OverlayRect&) const = default;
};

// The rectangles one overlay frame painted: header, footer and, when shown,
// the centre box. Everything else of the frame is transparent.
struct OverlayShapes {
    OverlayRect header, footer;
    std::optional<OverlayRect> box;
};

// Redraws the whole back buffer of fb as one overlay frame: header, optional
// centre box, footer with progress and hints. Every pixel outside the shapes
// is 0x00000000 so the video layer shows through. text must draw into fb.
// Returns where it painted, so a back-end whose video is in the framebuffer
// itself presents those rectangles alone.
OverlayShapes draw_playback_overlay(Framebuffer& fb, TextRenderer& text, const OverlayView& view);

// The glyphs of a 22 px line are drawn from the em box's top, so the text
// sits 14 px below the centre box's top to stay inside its 56 rows.
inline constexpr int32_t OVERLAY_BOX_TEXT_OFFSET = 14;

// The status items' vertical centre in the header, level with the badge.
inline constexpr int32_t OVERLAY_STATUS_CENTRE_Y = 30;

// "{position} / {duration}" as clock strings of whole seconds, never negative.
std::string overlay_time_text(int64_t position_ms, int64_t duration_ms);

// Columns of the progress fill for a track width_px wide: the played fraction,
// clamped to the track, rounded down. 0 without a duration.
int32_t overlay_filled_width(int64_t position_ms, int64_t duration_ms, int32_t width_px);

}  // namespace qz
