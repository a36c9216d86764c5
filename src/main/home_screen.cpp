#include "main/home_screen.h"

#include <algorithm>
#include <string>
#include <variant>

#include "common/utf8.h"
#include "graphics/draw.h"
#include "graphics/palette.h"
#include "graphics/widgets.h"
#include "main/card_menu_screen.h"
#include "main/playback_flow.h"
#include "status/status_view.h"

namespace qz {

namespace {

constexpr int32_t ROW_STEP = 288;
constexpr int32_t CARD_W = 168;
constexpr int32_t CARD_H = 240;
constexpr int32_t CARD_STEP = 184;
constexpr Color HERO_FILL = 0xff17102d;
// Texts of a card run from x + 8 to x + 160.
constexpr int32_t CARD_TEXT_W = CARD_W - 16;
// Badges of a card stay 6 pixels inside its edges.
constexpr int32_t CARD_BADGE_ROOM = CARD_W - 12;
constexpr int32_t YEAR_BADGE_MAX_TEXT = 60;
// The hero's texts end 16 pixels left of its poster (at W - 288).
int32_t hero_text_width(int32_t screen_w) { return screen_w - 288 - 16 - 38; }

struct PosterUrls {
    std::string first;
    std::string second;
};

PosterUrls poster_urls(const ShelfEntry& entry) {
    if (const auto* h = std::get_if<HistoryItem>(&entry)) return {h->poster_url, {}};
    const auto& m = std::get<MediaItem>(entry);
    return {m.thumbnail.value_or(""), m.backdrop.value_or("")};
}

constexpr BadgeStyle EPISODE_BADGE{12, 20, 4, 0xd0a855f7, 6, 3, WHITE, 11.0f};
constexpr BadgeStyle CARD_BADGE{10, 18, 3, 0xd0201540, 5, 3, HIGHLIGHT, 10.5f};
constexpr ProgressBarStyle CARD_PROGRESS{152, 4, 2, 0x80333333, ACCENT};

void draw_history_card_extras(TextRenderer& text, const HistoryItem& h, int32_t x, int32_t top) {
    Framebuffer& fb = text.framebuffer();
    draw_badge(text, x + 6, top + 6, EPISODE_BADGE,
               text.fit_text("Tập " + std::to_string(h.episode_number), CARD_BADGE_ROOM - EPISODE_BADGE.pad, 11.0f));
    int64_t watched = std::max<int64_t>(h.last_pos_secs, 0) / 60;
    int64_t total = std::max<int64_t>(h.duration_secs, 0) / 60;
    std::string line = h.duration_secs > 59 ? "Đã xem " + std::to_string(watched) + "/" + std::to_string(total) + "p"
                                            : "Đã xem " + std::to_string(watched) + "p";
    text.draw_text_fitted(line, x + 8, top + 226, HIGHLIGHT, 11.0f, CARD_TEXT_W);
    const double ratio =
        h.duration_secs >= 1 ? static_cast<double>(h.last_pos_secs) / static_cast<double>(h.duration_secs) : 0.0;
    draw_progress_bar(fb, x + 8, top + 234, CARD_PROGRESS, ratio);
}

// The year badge takes what it needs (up to a limit) at the right; the
// quality badge gets the rest of the row, so neither leaves the card.
void draw_catalog_card_extras(TextRenderer& text, const MediaItem& m, int32_t x, int32_t top) {
    int32_t quality_room = CARD_BADGE_ROOM - CARD_BADGE.pad;
    if (m.year) {
        std::string year = text.fit_text(year_badge_text(*m.year), YEAR_BADGE_MAX_TEXT, 10.5f);
        int32_t w = text.text_width(year, 10.5f);
        BadgeStyle style = CARD_BADGE;
        style.text_color = WHITE;
        draw_badge(text, x + 152 - w, top + 6, style, year);
        quality_room -= w + CARD_BADGE.pad + 8;
    }
    if (m.quality) {
        draw_badge(text, x + 6, top + 6, CARD_BADGE, text.fit_text(*m.quality, quality_room, 10.5f));
    }
    text.draw_text_fitted(m.time.value_or("HD Vietsub"), x + 8, top + 226, SECONDARY, 11.0f, CARD_TEXT_W);
}

// The shade over a card's lower part, under its texts.
constexpr CoverShade CARD_SHADE{0xff0b0817, 150, 90, 0, 245};

void draw_card_shade(Framebuffer& fb, int32_t x, int32_t top) {
    fill_vertical_gradient(fb, x, top + int32_t(CARD_SHADE.y), CARD_W, int32_t(CARD_SHADE.h), CARD_SHADE.color,
                           CARD_SHADE.alpha_top, CARD_SHADE.alpha_bottom);
}

void draw_card(const ShelfEntry& entry, PosterLookup& posters, TextRenderer& text, int32_t x, int32_t top,
               bool focused) {
    Framebuffer& fb = text.framebuffer();
    PosterUrls urls = poster_urls(entry);
    if (auto image = lookup_poster(posters, urls.first, urls.second)) {
        const auto cover = cover_of(image, CARD_W, CARD_H, CARD_SHADE);
        // An opaque poster covers exactly the panel's rounded shape.
        if (!cover->opaque) fill_rounded_rect(fb, x, top, CARD_W, CARD_H, 8, PANEL_FILL);
        draw_cover(fb, *cover, x, top);
        if (!cover->shade) draw_card_shade(fb, x, top);
    } else {
        fill_shaded_rounded_rect(fb, x, top, CARD_W, CARD_H, 8, 0xff150e2a, CARD_SHADE);
        // The text ends well above the shade (T + 150), so drawing it after
        // the shade changes no pixel.
        text.draw_text("NUVALTO", x + 56, top + 114, PLACEHOLDER_TEXT, 12.5f);
    }
    const std::string& title = std::holds_alternative<HistoryItem>(entry) ? std::get<HistoryItem>(entry).movie_title
                                                                          : std::get<MediaItem>(entry).title;
    text.draw_text_fitted(utf8::shorten(title, 20, 17), x + 8, top + 208, WHITE, 13.0f, CARD_TEXT_W);
    if (const auto* h = std::get_if<HistoryItem>(&entry)) {
        draw_history_card_extras(text, *h, x, top);
    } else {
        draw_catalog_card_extras(text, std::get<MediaItem>(entry), x, top);
    }
    if (focused) {
        draw_rect(fb, x - 3, top - 3, CARD_W + 6, CARD_H + 6, 3, ACCENT);
        draw_rect(fb, x - 1, top - 1, CARD_W + 2, CARD_H + 2, 1, WHITE);
    }
}

// Horizontal scroll of shelf i: the selected card is the second one shown.
int32_t row_offset(const AppState& state, size_t i) {
    const size_t selected = state.home.selected_entry[i];
    return selected <= 1 ? 0 : -static_cast<int32_t>(selected - 1) * CARD_STEP;
}

// A row's title line. The titles' em boxes sit so that their capitals are
// centred on the accent bar (painted y + 232 to y + 247) and end well above
// the cards and the focus outline (y + 257): at size 15 the capitals fill
// y + 234 to y + 244, at size 14 y + 235 to y + 244. The count shares the
// focused title's baseline.
constexpr int32_t TITLE_BAR_Y = 231;
constexpr int32_t FOCUSED_TITLE_Y = 230;
constexpr int32_t TITLE_Y = 231;
constexpr int32_t COUNT_Y = 233;

// A row drawn at y spans y + 227 (the tallest glyph of the font, 1.175 em
// above the focused title's baseline) to y + 503 (the focus outline under
// its cards).
constexpr int32_t ROW_TOP = 227;
constexpr int32_t ROW_BOTTOM = 503;
// The header area that the hero panel's backdrop fills after the rows.
constexpr int32_t HEADER_H = 224;

// A row that lies wholly under the header is covered again at once, so it
// is not drawn; its posters are still asked for, so they are loading by the
// time the user moves up to it.
void request_row_posters(const AppState& state, size_t i, PosterLookup& posters, int32_t width) {
    const Shelf& shelf = state.home.shelves[i];
    const int32_t offset = row_offset(state, i);
    for (size_t j = 0; j < shelf.entries.size(); ++j) {
        int32_t x = 24 + static_cast<int32_t>(j) * CARD_STEP + offset;
        if (x > width) break;
        if (x + CARD_W < 0) continue;
        PosterUrls urls = poster_urls(shelf.entries[j]);
        lookup_poster(posters, urls.first, urls.second);
    }
}

void draw_shelf_row(const AppState& state, size_t i, PosterLookup& posters, TextRenderer& text, int32_t y) {
    Framebuffer& fb = text.framebuffer();
    const Shelf& shelf = state.home.shelves[i];
    const bool focused_shelf = i == state.home.selected_shelf;
    const auto screen_w = static_cast<int32_t>(fb.width());
    if (focused_shelf) {
        fill_rounded_rect(fb, 24, y + TITLE_BAR_Y, 4, 18, 2, ACCENT);
        // A long title (a search error) gives way to the count, inside the screen.
        std::string count = "(" + std::to_string(shelf.entries.size()) + " phim)";
        const int32_t room = screen_w - 24 - 36 - text.text_width(count, 12.0f) - 8;
        const std::string title = text.fit_text(shelf.title, room, 15.0f);
        text.draw_text_fitted(title, 36, y + FOCUSED_TITLE_Y, WHITE, 15.0f, room);
        text.draw_text(count, 36 + text.text_width(title, 15.0f) + 8, y + COUNT_Y, SECONDARY, 12.0f);
    } else {
        text.draw_text_fitted(shelf.title, 24, y + TITLE_Y, SECONDARY, 14.0f, screen_w - 48);
    }
    const size_t selected = state.home.selected_entry[i];
    const int32_t offset = row_offset(state, i);
    const auto width = static_cast<int32_t>(fb.width());
    const int32_t top = y + 260;
    if (shelf.entries.empty()) {
        for (int32_t k = 0; k < 4; ++k) {
            int32_t x = 24 + offset + k * CARD_STEP;
            if (x > width || x + CARD_W < 0) continue;
            fill_rounded_rect(fb, x, top, CARD_W, CARD_H, 8, 0xff191133);
            if (shelf.loading) {
                text.draw_text("Đang tải...", x + 48, y + 380, SECONDARY, 13.0f);
            } else {
                text.draw_text("Chưa có phim", x + 42, y + 380, SECONDARY, 13.0f);
            }
        }
        return;
    }
    for (size_t j = 0; j < shelf.entries.size(); ++j) {
        int32_t x = 24 + static_cast<int32_t>(j) * CARD_STEP + offset;
        if (x > width) break;
        if (x + CARD_W < 0) continue;
        draw_card(shelf.entries[j], posters, text, x, top, focused_shelf && j == selected);
    }
}

void draw_hero_poster(const ShelfEntry& entry, PosterLookup& posters, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    const auto w = static_cast<int32_t>(fb.width());
    PosterUrls urls = poster_urls(entry);
    if (auto image = lookup_poster(posters, urls.first, urls.second)) {
        draw_cover(fb, *cover_of(image, 260, 142), w - 288, 64);
        // Fade the poster's left edge into the panel.
        for (int32_t row = 64; row <= 205; ++row) {
            for (int32_t k = 0; k < 60; ++k) {
                blend_pixel(fb, w - 288 + k, row, HERO_FILL, static_cast<uint8_t>((13800 - 230 * k) / 60));
            }
        }
    } else {
        fill_rounded_rect(fb, w - 288, 64, 260, 142, 8, 0xff100a22);
        text.draw_text("NUVALTO HD", w - 208, 127, PLACEHOLDER_TEXT, 14.0f);
    }
}

void draw_hero_history(const HistoryItem& h, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    const int32_t room = hero_text_width(static_cast<int32_t>(fb.width()));
    text.draw_text("TIẾP TỤC XEM (ĐÃ XEM GẦN ĐÂY)", 38, 70, HIGHLIGHT, 12.0f);
    text.draw_text_fitted(utf8::shorten(h.movie_title, 33, 30), 38, 92, WHITE, 21.0f, room);
    std::string episode = "Tập " + std::to_string(h.episode_number);
    std::string trimmed = utf8::trim(h.episode_title);
    std::string line = (!trimmed.empty() && trimmed != episode)
                           ? episode + ": " + h.episode_title + " • " + h.server_name
                           : episode + " • " + h.server_name;
    text.draw_text_fitted(line, 38, 124, ACCENT, 14.0f, room);
    blend_rounded_rect(fb, 38, 150, 320, 6, 3, 0x80333333);
    if (h.duration_secs > 0) {
        double ratio = static_cast<double>(h.last_pos_secs) / static_cast<double>(h.duration_secs);
        auto w = static_cast<int32_t>(std::clamp(ratio * 320.0, 0.0, 320.0));
        if (w > 0) fill_rounded_rect(fb, 38, 150, w, 6, 3, ACCENT);
    }
    std::string watched = "Đã xem " + watched_clock(h.last_pos_secs);
    std::string time_line = h.duration_secs > 59 ? watched + "/" + std::to_string(h.duration_secs / 60) +
                                                       " phút  •  [A] Phát tiếp ngay đoạn dừng"
                                                 : watched + "  •  [A] Phát tiếp ngay";
    text.draw_text_fitted(time_line, 38, 168, HIGHLIGHT, 12.5f, room);
}

void draw_hero_catalog(const MediaItem& m, const std::string& shelf_title, TextRenderer& text) {
    const int32_t room = hero_text_width(static_cast<int32_t>(text.framebuffer().width()));
    text.draw_text_fitted(shelf_title, 38, 70, ACCENT, 12.0f, room);
    text.draw_text_fitted(utf8::shorten(m.title, 35, 32), 38, 92, WHITE, 21.0f, room);
    struct Badge {
        const std::optional<std::string>* value;
        Color fill;
        Color color;
    };
    std::optional<std::string> year;
    if (m.year) year = year_badge_text(*m.year);
    const Badge badges[] = {{&m.quality, HEADER_FILL, WHITE},
                            {&year, CHIP_FILL, WHITE},
                            {&m.time, CHIP_FILL, SECONDARY},
                            {&m.lang, CHIP_FILL, HIGHLIGHT}};
    // Badges that do not fit before the poster are cut, then left out.
    const int32_t right = 38 + room;
    const int32_t least = text.text_width("...", 11.0f);
    int32_t x = 38;
    for (const Badge& b : badges) {
        if (!*b.value) continue;
        if (right - x - 14 < least) break;
        const std::string label = text.fit_text(**b.value, right - x - 14, 11.0f);
        draw_badge(text, x, 126, BadgeStyle{14, 20, 4, b.fill, 7, 3, b.color, 11.0f}, label);
        x += text.text_width(label, 11.0f) + 14 + 8;
    }
    text.draw_text("Bấm [A] để xem thông tin chi tiết, chọn tập và phát video", 38, 166, SECONDARY, 13.0f);
}

void draw_hero(const AppState& state, PosterLookup& posters, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    const auto w = static_cast<int32_t>(fb.width());
    if (!(w - 20 > 20)) return;
    fill_rounded_rect(fb, 20, 56, w - 40, 158, 12, HERO_FILL);
    draw_rect(fb, 20, 56, w - 40, 158, 1, 0xff2f2154);
    const ShelfEntry* entry = focused_entry(state);
    if (entry == nullptr) {
        text.draw_text("QZ-NUVALTO • Rạp Phim & Hoạt Hình Full HD", 38, 96, WHITE, 20.0f);
        text.draw_text("Sử dụng D-Pad để duyệt qua các danh mục phim.", 38, 136, SECONDARY, 14.0f);
        return;
    }
    draw_hero_poster(*entry, posters, text);
    if (const auto* h = std::get_if<HistoryItem>(entry)) {
        draw_hero_history(*h, text);
    } else {
        draw_hero_catalog(std::get<MediaItem>(*entry), state.home.shelves[state.home.selected_shelf].title, text);
    }
}

void draw_top_bar(const AppState& state, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    const auto w = static_cast<int32_t>(fb.width());
    fill_rect(fb, 0, 0, w, 52, BAR_FILL);
    fill_rect(fb, 0, 50, w, 2, ACCENT);
    fill_rounded_rect(fb, 20, 10, 32, 32, 6, HEADER_FILL);
    text.draw_text("▶", 29, 17, WHITE, 16.0f);
    text.draw_text("QZ-NUVALTO", 60, 15, WHITE, 20.0f);

    std::string label = state.home.selected_shelf < state.home.shelves.size()
                            ? utf8::shorten(state.home.shelves[state.home.selected_shelf].title, 23, 20)
                            : "TRANG CHỦ";
    std::string pill = "HÀNG " + std::to_string(state.home.selected_shelf + 1) + "/" +
                       std::to_string(state.home.shelves.size()) + " • " + label;
    int32_t tw = text.text_width(pill, 12.0f);
    int32_t px = (w - tw - 24) / 2;
    text.draw_text("[L1]", px - 34, 19, SECONDARY, 12.0f);
    fill_rounded_rect(fb, px, 10, tw + 24, 30, 15, 0xff281a4e);
    text.draw_text(pill, px + 12, 18, WHITE, 12.0f);
    text.draw_text("[R1]", px + tw + 32, 19, SECONDARY, 12.0f);

    fill_rounded_rect(fb, w - 160, 10, 140, 30, 6, CHIP_FILL);
    text.draw_text("[SELECT] TÌM KIẾM", w - 150, 19, WHITE, 11.5f);
    draw_home_status(state, text);
}

constexpr int32_t FOOTER_H = 42;

void draw_footer(TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    const auto w = static_cast<int32_t>(fb.width());
    const auto h = static_cast<int32_t>(fb.height());
    fill_rect(fb, 0, h - FOOTER_H, w, FOOTER_H, BAR_FILL);
    fill_rect(fb, 0, h - 42, w, 1, 0xff2d1f5e);
    text.draw_text(
        "[SELECT] Tìm kiếm   [D-Pad] Chọn phim   [A] Phát / Chi tiết   [L1/R1] Nhảy Kệ   [X] Tải lại   "
        "[START] OTA   [MENU] Tùy chọn   [B] Thoát",
        24, h - 27, WHITE, 13.5f);
}

// The arrows and L1/R1 move the focus; false for any other button.
bool move_home_focus(HomeState& home, Button button) {
    const size_t count = home.shelves.size();
    switch (button) {
        case Button::Up:
            if (home.selected_shelf > 0) --home.selected_shelf;
            return true;
        case Button::Down:
            if (home.selected_shelf + 1 < count) ++home.selected_shelf;
            return true;
        case Button::Left:
            if (home.selected_shelf < count && home.selected_entry[home.selected_shelf] > 0) {
                --home.selected_entry[home.selected_shelf];
            }
            return true;
        case Button::Right:
            if (home.selected_shelf < count) {
                size_t& index = home.selected_entry[home.selected_shelf];
                size_t entries = home.shelves[home.selected_shelf].entries.size();
                if (entries > 0 && index + 1 < entries) ++index;
            }
            return true;
        case Button::L1:
            if (count > 0) home.selected_shelf = home.selected_shelf == 0 ? count - 1 : home.selected_shelf - 1;
            return true;
        case Button::R1:
            if (count > 0) home.selected_shelf = home.selected_shelf + 1 >= count ? 0 : home.selected_shelf + 1;
            return true;
        default:
            return false;
    }
}

void open_focused_card(LoopContext& ctx) {
    const ShelfEntry* entry = focused_entry(ctx.state);
    if (entry == nullptr) return;
    if (const auto* item = std::get_if<MediaItem>(entry)) {
        ctx.workers.fetch_detail(item->slug);
    } else {
        HistoryItem h = std::get<HistoryItem>(*entry);  // the shelf is rebuilt during playback
        play_history_entry(ctx, h);
    }
}

// The row pill is centred whatever its label, so the free room on either side
// shrinks as the label grows. The clock goes on the left, after the logo
// (which ends at x 203), the icons on the right, before the search pill:
// each fits its side with the widest label the pill can show.
constexpr int32_t HOME_CLOCK_X = 219;
constexpr int32_t HOME_CLOCK_CENTRE_Y = 27;
constexpr int32_t HOME_ICONS_RIGHT_INSET = 172;  // 12 left of the search pill

}  // namespace

void draw_home_status(const AppState& state, TextRenderer& text) {
    const auto w = static_cast<int32_t>(text.framebuffer().width());
    draw_status_clock(text, state.status, HOME_CLOCK_X, HOME_CLOCK_CENTRE_Y);
    draw_status_icons(text, state.status, w - HOME_ICONS_RIGHT_INSET, STATUS_BAR_CENTRE_Y);
}

void draw_home_banner(const AppState& state, TextRenderer& text) {
    draw_low_battery_banner(text, state.status, static_cast<int32_t>(text.framebuffer().height()) - FOOTER_H);
}

void draw_home(const AppState& state, PosterLookup& posters, TextRenderer& text) {
    Framebuffer& fb = text.framebuffer();
    fb.clear(SCREEN_BACKGROUND);
    const auto h = static_cast<int32_t>(fb.height());
    const auto w = static_cast<int32_t>(fb.width());
    bool header_touched = false;
    for (size_t i = 0; i < state.home.shelves.size(); ++i) {
        int64_t y64 = (static_cast<int64_t>(i) - static_cast<int64_t>(state.home.selected_shelf)) * ROW_STEP;
        if (!(y64 + 228 < h - 44 && y64 > -292)) continue;
        const auto y = static_cast<int32_t>(y64);
        if (y + ROW_BOTTOM <= HEADER_H) {
            request_row_posters(state, i, posters, w);
            continue;
        }
        header_touched = header_touched || y + ROW_TOP < HEADER_H;
        draw_shelf_row(state, i, posters, text, y);
    }
    if (header_touched) fill_rect(fb, 0, 0, w, HEADER_H, SCREEN_BACKGROUND);
    draw_hero(state, posters, text);
    draw_top_bar(state, text);
    draw_footer(text);
    draw_home_banner(state, text);
}

KeyResult handle_home_key(LoopContext& ctx, Button button) {
    if (move_home_focus(ctx.state.home, button)) return KeyResult::Continue;
    AppState& state = ctx.state;
    switch (button) {
        case Button::A:
            open_focused_card(ctx);
            break;
        case Button::B:
            // Never leave while an update is being written into the app
            // folder: show its panel ("do not switch off") instead.
            if (std::holds_alternative<UpdateDownloading>(state.update.state)) {
                state.screen = Screen::Update;
                break;
            }
            return KeyResult::ExitProgram;
        case Button::X:
            ctx.workers.fetch_all_shelves();
            break;
        case Button::Y:
        case Button::Select:
            state.screen = Screen::Search;
            break;
        case Button::Start:
            state.update.state = UpdateChecking{};
            state.update.pending_manifest.reset();
            ctx.workers.start_update_check();
            state.screen = Screen::Update;
            break;
        case Button::Menu:
            open_card_menu(state);
            break;
        default:  // L2, R2
            break;
    }
    return KeyResult::Continue;
}

}  // namespace qz
