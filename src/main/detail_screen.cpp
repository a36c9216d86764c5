/*
 * Draws the detail screen of one title and handles its keys. draw_detail paints the header with
 * its favourite pill, then the poster, title, meta line and synopsis, and an optional resume box.
 * It then draws either a scrolling episode list, for more than one episode, or a single play
 * button, and finishes with the footer and status. Everything is read from state.detail and the
 * library. The public helpers build the strings those parts show, and handle_detail_key moves the
 * selection and its scroll window, starts playback or toggles the favourite.
 */
#include "main/detail_screen.h"

#include <algorithm>
#include <cstdint>

#include "common/utf8.h"
#include "graphics/draw.h"
#include "graphics/palette.h"
#include "graphics/widgets.h"
#include "library/favorites.h"
#include "main/library_actions.h"
#include "main/playback_flow.h"
#include "status/status_view.h"

namespace qz {

namespace {

constexpr int32_t CONTENT_X = 248;
constexpr int32_t PANEL_X = 712;
constexpr int32_t LIST_X = 728;
constexpr int32_t ROW_STEP = 32;
// The text column between the poster and the right panel.
constexpr int32_t CONTENT_W = 440;

constexpr int32_t FAVORITE_PILL_GAP = 20;
constexpr int32_t FAVORITE_PILL_PAD = 14;
constexpr float FAVORITE_PILL_SIZE = 13.0f;
constexpr Color FAVORITE_ON_FILL = 0xffbe185d;

// Every occurrence in one left-to-right pass; the result is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // For example, replacing "<p>" in "<<p>p>" with nothing gives "<p>", because scanning resumes
    // in the input right after each match.
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

void draw_poster(const MediaDetail& detail, PosterLookup& posters, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    // This is a 2-pixel frame around the 200x280 poster area at (24, 66).
    fill_rounded_rect(fb, 22, 64, 204, 284, 10, HEADER_FILL);
    // Only the portrait thumbnail suits this frame; the wide backdrop is never asked for.
    auto image = lookup_poster(posters, detail.thumbnail.value_or(""), "");
    if (image) {
        draw_image_cover(fb, *image, 24, 66, 200, 280);
    } else {
        fill_rounded_rect(fb, 24, 66, 200, 280, 8, PANEL_FILL);
        text.draw_text("NO POSTER", 69, 196, SECONDARY, 16.0f);
    }
}

void draw_info(const AppState& state, const MediaDetail& detail, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    text.draw_text_fitted(detail.title, CONTENT_X, 70, WHITE, 20.0f, CONTENT_W);
    text.draw_text_fitted(detail_meta_line(detail), CONTENT_X, 100, ACCENT, 14.0f, CONTENT_W);
    text.draw_text("Tóm tắt nội dung:", CONTENT_X, 134, WHITE, 14.0f);
    // A missing description falls back to a fixed notice before the tags are stripped.
    const std::string synopsis = clean_synopsis(detail.description.value_or("Không có mô tả chi tiết."));
    text.draw_wrapped_clipped(synopsis, CONTENT_X, 158, CONTENT_W, 7, 13.0f);
    if (state.detail.history) {
        // The resume box sits below the synopsis only when a history record exists. Its text is
        // indented 12 pixels (x 260) and drawn 24 pixels narrower than the box.
        fill_rounded_rect(fb, CONTENT_X, 326, CONTENT_W, 42, 8, 0xff241544);
        draw_rect(fb, CONTENT_X, 326, CONTENT_W, 42, 1, ACCENT);
        text.draw_text_fitted(resume_box_text(*state.detail.history), 260, 340, HIGHLIGHT, 12.5f, CONTENT_W - 24);
    }
}

void draw_episode_list(const AppState& state, const std::vector<EpisodeItem>& episodes, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    const auto w = static_cast<int32_t>(fb.width());
    text.draw_text("DANH SÁCH TẬP (" + std::to_string(episodes.size()) + ")", LIST_X, 80, WHITE, 15.0f);
    for (size_t r = 0; r < DETAIL_VISIBLE_EPISODES; ++r) {
        const size_t k = state.detail.episode_top + r;
        if (k >= episodes.size()) break;
        const auto row_y = static_cast<int32_t>(ROW_STEP * r);
        const bool selected = k == state.detail.episode_index;
        // The highlight runs from x 720 to w - 32, which is 272 pixels on a 1024-wide screen. The
        // guard keeps its width positive on a narrower one.
        if (selected && w - 32 > 720) fill_rounded_rect(fb, 720, 108 + row_y, w - 752, 28, 6, HEADER_FILL);
        text.draw_text_fitted(episode_row_label(episodes[k], k, state.detail.history), LIST_X, 114 + row_y,
                              selected ? WHITE : SECONDARY, 13.0f, w - 40 - LIST_X);
    }
}

void draw_film_panel(const AppState& state, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    const auto w = static_cast<int32_t>(fb.width());
    text.draw_text("BẮT ĐẦU XEM PHIM", LIST_X, 84, WHITE, 16.0f);
    if (w - 40 > LIST_X) fill_rounded_rect(fb, LIST_X, 126, w - 768, 60, 12, HEADER_FILL);
    text.draw_text_fitted(film_button_text(state.detail.history), 740, 148, WHITE, 16.0f, w - 40 - 752);
    // The panel is 288 wide on the 1024-pixel screen: the hints end at its edge.
    const int32_t room = w - 24 - 8 - LIST_X;
    // At 1024 wide, room is 1024 - 32 - 728 = 264.
    text.draw_text_fitted("Bấm [A] để tải & phát video trực tiếp", LIST_X, 211, HIGHLIGHT, 13.0f, room);
    text.draw_text_fitted("Hỗ trợ âm thanh nổi & tỉ lệ 16:9 full màn hình", LIST_X, 241, SECONDARY, 12.0f, room);
}

void draw_right_panel(const AppState& state, const MediaDetail& detail, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    const auto w = static_cast<int32_t>(fb.width());
    const auto h = static_cast<int32_t>(fb.height());
    // The panel spans y 66 down to h - 44, the footer's top, and x PANEL_X to w - 24. It is
    // skipped when either size would not be positive.
    if (h - 44 > 66 && w - 24 > PANEL_X) fill_rounded_rect(fb, PANEL_X, 66, w - 736, h - 110, 8, PANEL_FILL);
    // The list is shown only for two or more episodes; a film with one episode or none gets the
    // single play button.
    if (detail.episodes && detail.episodes->size() > 1) {
        draw_episode_list(state, *detail.episodes, text);
    } else {
        draw_film_panel(state, text);
    }
}

// The title's favourite state, in a pill after the header's text (the right
// end of the bar is left free).
void draw_favorite_state(const AppState& state, TextRenderer& text) {
    // Without loaded media, the pill reads as not a favourite.
    const bool favorite = state.detail.media && is_favorite(state.library.favorites, state.detail.media->id);
    const char* label = favorite ? FAVORITE_ON_TEXT : FAVORITE_OFF_TEXT;
    // The pill is placed after the header text, measured at 18 px, plus a 20-pixel gap. Its width
    // is the label plus 14 pixels of padding on each side, and a radius of 15 on a height of 30
    // rounds the ends fully.
    const int32_t x = 24 + text.text_width(DETAIL_HEADER_TEXT, 18.0f) + FAVORITE_PILL_GAP;
    const int32_t w = text.text_width(label, FAVORITE_PILL_SIZE) + 2 * FAVORITE_PILL_PAD;
    fill_rounded_rect(text.framebuffer(), x, 10, w, 30, 15, favorite ? FAVORITE_ON_FILL : CHIP_FILL);
    text.draw_text(label, x + FAVORITE_PILL_PAD, 18, favorite ? WHITE : SECONDARY, FAVORITE_PILL_SIZE);
}

void draw_header(const AppState& state, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    const auto w = static_cast<int32_t>(fb.width());
    fill_rect(fb, 0, 0, w, 50, BAR_FILL);
    fill_rect(fb, 0, 49, w, 1, ACCENT);
    text.draw_text(DETAIL_HEADER_TEXT, 24, 16, WHITE, 18.0f);
    draw_favorite_state(state, text);
}

// Drawn last, so it covers whatever reaches the bottom on a short screen.
constexpr int32_t FOOTER_H = 44;
// The status ends as far from the right edge as the header's title starts
// from the left.
constexpr int32_t STATUS_RIGHT_INSET = 24;

void draw_footer(TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    const auto w = static_cast<int32_t>(fb.width());
    const auto h = static_cast<int32_t>(fb.height());
    fill_rect(fb, 0, h - FOOTER_H, w, FOOTER_H, BAR_FILL);
    text.draw_text_fitted(DETAIL_FOOTER_TEXT, 24, h - 30, WHITE, 14.0f, w - 48);
}

}  // namespace

// For example, "<p>Hi<br>there</p>" gives "Hi", a line feed, then "there".
std::string clean_synopsis(std::string_view description) {
    std::string text = replace_all(description, "<p>", "");
    text = replace_all(text, "</p>", "");
    return replace_all(text, "<br>", "\n");
}

std::string detail_meta_line(const MediaDetail& detail) {
    std::string line;
    // Pointers to the three optionals let one loop skip the absent ones. The separator goes in
    // only between present values, so quality "HD" and time "90'" without lang give "HD • 90'".
    for (const auto* value : {&detail.quality, &detail.lang, &detail.time}) {
        if (!*value) continue;
        if (!line.empty()) line += " • ";
        line += **value;
    }
    return line;
}

uint64_t displayed_episode_number(const EpisodeItem& episode, size_t index) {
    return episode.number ? *episode.number : static_cast<uint64_t>(index) + 1;
}

std::string episode_row_label(const EpisodeItem& episode, size_t index, const std::optional<HistoryItem>& record) {
    const uint64_t n = displayed_episode_number(episode, index);
    std::string label = "Tập " + std::to_string(n) + ": " + episode.title;
    // The suffix needs the record to be on this displayed number with a position of at least one
    // second. Shortening happens after the suffix is added, so a long title can cut it off.
    if (record && record->episode_number == n && record->last_pos_secs >= 1) {
        label += " [Đã xem " + watched_clock(record->last_pos_secs) + "]";
    }
    return utf8::shorten(label, 31, 28);
}

std::string resume_box_text(const HistoryItem& record) {
    std::string text = "▶ ĐÃ XEM TẬP " + std::to_string(record.episode_number) + ": " +
                       watched_clock(record.last_pos_secs);
    // Minutes come from integer division and start at 60 seconds: 2700 gives "/45p", 119 gives
    // "/1p", and 59 gives nothing.
    if (record.duration_secs > 59) text += "/" + std::to_string(record.duration_secs / 60) + "p";
    return text + " (Bấm Play để phát tiếp)";
}

std::string film_button_text(const std::optional<HistoryItem>& record) {
    // The resume text appears only once the record is past its first second; no record, or
    // position 0, shows the start text.
    if (!record || record->last_pos_secs < 1) return "▶  PHÁT PHIM NGAY (FHD)";
    return "▶  TIẾP TỤC (" + watched_clock(record->last_pos_secs) + ")";
}

void draw_detail(const AppState& state, PosterLookup& posters, TextRenderer& text) {
    text.framebuffer().clear(SCREEN_BACKGROUND);
    draw_header(state, text);
    // Without loaded media, only the header, footer and status are drawn.
    if (state.detail.media) {
        draw_poster(*state.detail.media, posters, text);
        draw_info(state, *state.detail.media, text);
        draw_right_panel(state, *state.detail.media, text);
    }
    draw_footer(text);
    const auto w = static_cast<int32_t>(text.framebuffer().width());
    const auto h = static_cast<int32_t>(text.framebuffer().height());
    // The status block's right end sits 24 pixels from the right edge, in the header bar. The
    // battery banner is given the footer's top.
    draw_status_block(text, state.status, w - STATUS_RIGHT_INSET, STATUS_BAR_CENTRE_Y);
    draw_low_battery_banner(text, state.status, h - FOOTER_H);
}

KeyResult handle_detail_key(LoopContext& ctx, Button button) {
    AppState& state = ctx.state;
    DetailState& detail = state.detail;
    const size_t count = detail.media && detail.media->episodes ? detail.media->episodes->size() : 0;
    switch (button) {
        case Button::Up:
            if (detail.episode_index > 0) {
                --detail.episode_index;
                // Moving above the window pulls episode_top up to the selection, so the selected
                // row stays visible.
                detail.episode_top = std::min(detail.episode_top, detail.episode_index);
            }
            break;
        case Button::Down:
            if (detail.media && detail.media->episodes && detail.episode_index + 1 < count) {
                ++detail.episode_index;
                // Past the last visible row, the window scrolls so the selection becomes its
                // bottom row. With N visible rows, top 0 and the selection moving to index N, top
                // becomes 1.
                if (detail.episode_index >= detail.episode_top + DETAIL_VISIBLE_EPISODES) {
                    detail.episode_top = detail.episode_index - (DETAIL_VISIBLE_EPISODES - 1);
                }
            }
            break;
        case Button::A:
            play_episode_chain(ctx);
            break;
        case Button::Y:
            if (detail.media) {
                const bool favorite = is_favorite(state.library.favorites, detail.media->id);
                // Y toggles: the title is added when it is not a favourite and removed when it is.
                set_favorite_title(state, favorite_from_detail(*detail.media), !favorite, false);
            }
            break;
        case Button::B:
            state.screen = Screen::Home;
            break;
        default:
            break;
    }
    return KeyResult::Continue;
}

}  // namespace qz
