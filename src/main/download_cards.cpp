/*
 * Builds the texts, colours and small drawings that show a download's state in four places: a
 * shelf card, the hero area, a list row mark and a film's detail line. Every text switches on the
 * item's DownloadState. Percentages come from download_fraction floored to whole percent, and
 * drawn lines are shortened with a trailing "..." to fit their width. A state outside the four
 * known ones gives an empty text and the secondary colour.
 */
#include "main/download_cards.h"

#include <cmath>

#include "common/utf8.h"
#include "graphics/draw.h"
#include "graphics/palette.h"
#include "graphics/widgets.h"

namespace qz {

namespace {

constexpr BadgeStyle EPISODE_BADGE{12, 20, 4, 0xd0a855f7, 6, 3, WHITE, 11.0f};
constexpr ProgressBarStyle CARD_PROGRESS{152, 4, 2, 0x80333333, ACCENT};
constexpr int32_t CARD_TEXT_W = 152;

std::string percent_text(const DownloadItem& item) {
    // The value is floored, so 0.999 shows 99% and 100% appears only at a fraction of 1.
    const auto percent = static_cast<int>(std::floor(download_fraction(item) * 100.0));
    return std::to_string(percent) + "%";
}

Color state_color(DownloadState state) {
    switch (state) {
        case DownloadState::Done:
            return GOOD_TEXT;
        case DownloadState::Failed:
            return ERROR_TEXT;
        case DownloadState::Downloading:
            return HIGHLIGHT;
        case DownloadState::Queued:
            break;
    }
    return SECONDARY;
}

// The text cut (with "...") until it fits max_width at size.
std::string fitted(TextRenderer& text, const std::string& line, int32_t max_width, float size) {
    // The whole line is kept when it fits. Otherwise prefixes are tried from one character shorter
    // (as utf8::length counts) down to a single character, each with "..." appended and measured
    // in turn; a bare "..." is returned if none fits.
    if (text.text_width(line, size) <= max_width) return line;
    for (size_t n = utf8::length(line); n > 1; --n) {
        std::string cut = utf8::prefix(line, n - 1) + "...";
        if (text.text_width(cut, size) <= max_width) return cut;
    }
    return "...";
}

}  // namespace

std::string download_card_state(const DownloadItem& item) {
    switch (item.state) {
        case DownloadState::Queued:
            return "Chờ tải";
        case DownloadState::Downloading:
            return "Đang tải " + percent_text(item);
        case DownloadState::Done:
            return "Đã tải • " + size_text(item.bytes_done);
        case DownloadState::Failed:
            return item.error.empty() ? "Lỗi tải" : item.error;
    }
    return {};
}

std::string download_hero_state(const DownloadItem& item) {
    switch (item.state) {
        case DownloadState::Queued:
            return "Đang chờ tải  •  [A] Chi tiết  •  [MENU] Xoá";
        case DownloadState::Downloading: {
            std::string line = "Đang tải " + percent_text(item);
            // The segment count appears only once a total is known.
            if (item.segments_total > 0) {
                line += " (" + std::to_string(item.segments_done) + "/" + std::to_string(item.segments_total) + " đoạn)";
            }
            return line + "  •  [A] Chi tiết  •  [MENU] Xoá";
        }
        case DownloadState::Done:
            return "Dung lượng " + size_text(item.bytes_done) + "  •  [A] Xem ngay  •  [MENU] Xoá";
        case DownloadState::Failed:
            // The failure line reuses the card text, so it shows the item's error when there is
            // one.
            return "Lỗi: " + download_card_state(item) + "  •  [A] Chi tiết để thử lại  •  [MENU] Xoá";
    }
    return {};
}

std::string download_row_mark(const DownloadItem& item) {
    switch (item.state) {
        case DownloadState::Queued:
            return "CHỜ";
        case DownloadState::Downloading:
            return percent_text(item);
        case DownloadState::Done:
            return "✓";
        case DownloadState::Failed:
            return "✗";
    }
    return {};
}

std::string download_film_line(const DownloadItem& item) {
    switch (item.state) {
        case DownloadState::Queued:
            return "Đang chờ tải về  •  [X] Huỷ";
        case DownloadState::Downloading:
            return "Đang tải về " + percent_text(item) + "  •  [X] Huỷ";
        case DownloadState::Done:
            return "✓ Đã tải về • " + size_text(item.bytes_done) + "  •  [MENU] Xoá";
        case DownloadState::Failed:
            return "✗ " + download_card_state(item) + "  •  [X] Thử lại";
    }
    return {};
}

void draw_download_film_line(TextRenderer& text, const DownloadItem& item, int32_t x, int32_t y, int32_t max_width) {
    // The line is cut to max_width at the same 13-point size it is drawn in, and coloured by
    // state.
    text.draw_text(fitted(text, download_film_line(item), max_width, 13.0f), x, y, state_color(item.state), 13.0f);
}

void draw_download_card_extras(TextRenderer& text, const DownloadItem& item, int32_t x, int32_t top) {
    draw_badge(text, x + 6, top + 6, EPISODE_BADGE, "Tập " + std::to_string(item.episode_number));
    // The state line sits at top + 226, within the card's 152-pixel text width.
    text.draw_text(fitted(text, download_card_state(item), CARD_TEXT_W, 11.0f), x + 8, top + 226,
                   state_color(item.state), 11.0f);
    // Above the title: at the bottom, where a watched card has its bar, it
    // would cross the state line.
    if (item.state == DownloadState::Downloading) {
        draw_progress_bar(text.framebuffer(), x + 8, top + 198, CARD_PROGRESS, download_fraction(item));
    }
}

void draw_download_hero(TextRenderer& text, const DownloadItem& item) {
    Framebuffer& fb = text.framebuffer();
    // Only a finished download loses the progress bar; queued and failed ones still show theirs.
    const bool done = item.state == DownloadState::Done;
    text.draw_text(done ? "ĐÃ TẢI VỀ • XEM KHÔNG CẦN MẠNG" : "ĐANG TẢI VỀ", 38, 70, HIGHLIGHT, 12.0f);
    text.draw_text(utf8::shorten(item.movie_title, 33, 30), 38, 92, WHITE, 21.0f);
    const std::string episode = "Tập " + std::to_string(item.episode_number);
    const std::string trimmed = utf8::trim(item.episode_title);
    // The episode title is shown only when, once trimmed, it is non-empty and not just "Tập N"
    // again. So an episode 3 titled "Tập 3" reads "Tập 3 • server" rather than "Tập 3: Tập 3 •
    // server".
    const std::string line = (!trimmed.empty() && trimmed != episode)
                                 ? episode + ": " + item.episode_title + " • " + item.server_name
                                 : episode + " • " + item.server_name;
    text.draw_text(line, 38, 124, ACCENT, 14.0f);
    if (!done) {
        constexpr ProgressBarStyle HERO_PROGRESS{320, 6, 3, 0x80333333, ACCENT};
        draw_progress_bar(fb, 38, 150, HERO_PROGRESS, download_fraction(item));
    }
    const Color color = item.state == DownloadState::Failed ? ERROR_TEXT : HIGHLIGHT;
    text.draw_text(download_hero_state(item), 38, 168, color, 12.5f);
}

void draw_download_row_mark(TextRenderer& text, const DownloadItem& item, int32_t right, int32_t y, Color row_fill) {
    const std::string mark = download_row_mark(item);
    const int32_t w = text.text_width(mark, 13.0f);
    // The mark is right-aligned to right. The rectangle repaints 8 pixels more than the mark's
    // width, 22 high from y - 4, in the row's fill, so the mark is drawn on a clean background.
    fill_rect(text.framebuffer(), right - w - 8, y - 4, w + 8, 22, row_fill);
    text.draw_text(mark, right - w, y, state_color(item.state), 13.0f);
}

}  // namespace qz
