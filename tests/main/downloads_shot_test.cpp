// ctest-labels: threads host
// The downloads as the real program draws them, through qz-shot (real
// start-up and main loop; its downloads held, so the list shows as stored)
// at both screen sizes: the downloads row and its hero panel, the states at
// the right end of the detail list, the notice of X, and the confirm panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/download_paths.h"
#include "download/download_store.h"
#include "graphics/framebuffer.h"
#include "support/child.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/pixel_probe.h"
#include "support/screen_colors.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using test::region_is;
using test::text_at;
using test::text_width;

using namespace test::screen_colors;

constexpr Color HERO_FILL = 0xff17102d;
constexpr Color SELECTION = 0xff6a38b3;
constexpr Color DETAIL_PANEL = 0xff1d1438;
constexpr Color GOOD = 0xff22c55e;
constexpr Color ERROR = 0xffef4444;
constexpr Color CONFIRM_BAND = 0xff991b1b;
constexpr int32_t CARD_TOP = 260;
constexpr uint64_t MB = 1024 * 1024;

const char* const APP_DIR = "root/mnt/SDCARD/Apps/qz-nuvalto";
const char* const DOWNLOADS = "root/mnt/SDCARD/Downloads/QZ-Nuvalto";
const char* const TITLE = "Hành Trình";

DownloadItem listed(uint32_t n, DownloadState state) {
    DownloadItem d;
    d.movie_id = "bo-1";
    d.movie_title = TITLE;
    d.movie_slug = "hanh-trinh";
    d.server_name = "S1";
    d.episode_number = n;
    d.episode_title = "Tập " + std::to_string(n);
    d.play_url = "http://127.0.0.1:9/bo-1/" + std::to_string(n) + ".m3u8";
    d.state = state;
    return d;
}

using Profile = test::ScreenProfile;

class DownloadsShot : public ::testing::TestWithParam<Profile> {
protected:
    void SetUp() override {
        test::make_dirs(dir_ / "work");
        // Episode 1 on the card, 2 at 45 %, 3 failed, 4 queued; 5 not listed.
        DownloadItem done = listed(1, DownloadState::Done);
        done.file_name = "index.m3u8";
        done.bytes_done = done.bytes_total = 1229 * MB;
        DownloadItem running = listed(2, DownloadState::Downloading);
        running.segments_done = 45;
        running.segments_total = 100;
        running.bytes_done = 300 * MB;
        DownloadItem failed = listed(3, DownloadState::Failed);
        failed.error = "Thẻ nhớ không đủ chỗ trống";
        test::write_file(dir_ / (std::string(DOWNLOADS) + "/bo-1/1/index.m3u8"), "#EXTM3U\n");
        test::write_file(dir_ / (std::string(APP_DIR) + "/downloads.json"),
                         serialize_downloads({done, running, failed, listed(4, DownloadState::Queued)}));

        const std::string data = dir_ / "catalog";
        test::write_file(data + "/home-phim-le.json",
                         R"([{"id":"bo-1","title":")" + std::string(TITLE) + R"(","slug":"hanh-trinh","year":2024}])");
        for (const char* name : {"home-phim-bo", "home-hoat-hinh", "home"}) {
            test::write_file(data + "/" + name + ".json", "[]");
        }
        std::string episodes;
        for (int n = 1; n <= 5; ++n) {
            episodes += std::string(n > 1 ? "," : "") + R"({"title":"Tập )" + std::to_string(n) +
                        R"(","url":"http://127.0.0.1:9/bo-1/)" + std::to_string(n) + R"(.m3u8","number":)" +
                        std::to_string(n) + "}";
        }
        test::write_file(data + "/videos/hanh-trinh.json", R"({"id":"bo-1","title":")" + std::string(TITLE) +
                                                               R"(","slug":"hanh-trinh","episodes":[)" + episodes +
                                                               "]}");
        server_ = std::make_unique<test::CatalogServer>(std::vector<std::string>{"--data", data});
        ASSERT_TRUE(server_->running()) << server_->error();
    }

    void shot(const std::string& script) {
        test::ShotRequest request;
        request.catalog_url = server_->base_url();
        request.width = GetParam().width;
        request.height = GetParam().height;
        request.script = script;
        ASSERT_TRUE(run_.run(request));
    }
    const Framebuffer& frame(const std::string& name = "final") const { return *run_.frame(name); }
    int32_t w() const { return int32_t(GetParam().width); }
    int32_t h() const { return int32_t(GetParam().height); }

    test::TempDir dir_;
    test::ShotRun run_{dir_ / "root", dir_ / "work"};
    std::unique_ptr<test::CatalogServer> server_;
};

// The row comes first (no watch history), titled with the space used; the
// hero panel tells the focused card's state and keys.
TEST_P(DownloadsShot, TheDownloadsRowAndItsHeroPanel) {
    ASSERT_NO_FATAL_FAILURE(shot("wait:1500;shot:done;Right;wait:100"));
    const Framebuffer& f = frame("done");
    // "ĐÃ TẢI VỀ • 1.5 GB • còn trống {the machine's free space}": the
    // part that does not depend on the machine.
    EXPECT_TRUE(text_at(f, "ĐÃ TẢI VỀ • 1.5 GB • còn trống", 36, 230, WHITE, 15.0f, BACKGROUND));
    EXPECT_TRUE(text_at(f, "ĐÃ TẢI VỀ • XEM KHÔNG CẦN MẠNG", 38, 70, HIGHLIGHT, 12.0f, HERO_FILL));
    EXPECT_TRUE(text_at(f, TITLE, 38, 92, WHITE, 21.0f, HERO_FILL));
    EXPECT_TRUE(text_at(f, "Tập 1 • S1", 38, 124, ACCENT, 14.0f, HERO_FILL));
    EXPECT_TRUE(text_at(f, "Dung lượng 1.2 GB  •  [A] Xem ngay  •  [MENU] Xoá", 38, 168, HIGHLIGHT, 12.5f,
                        HERO_FILL));
    EXPECT_TRUE(region_is(f, 38, 150, 320, 6, HERO_FILL)) << "no progress bar for a finished copy";

    // The second card, downloading: 45 % of the hero's bar and of the card's.
    const Framebuffer& g = frame();
    EXPECT_TRUE(text_at(g, "ĐANG TẢI VỀ", 38, 70, HIGHLIGHT, 12.0f, HERO_FILL));
    EXPECT_TRUE(text_at(g, "Đang tải 45% (45/100 đoạn)  •  [A] Chi tiết  •  [MENU] Xoá", 38, 168, HIGHLIGHT, 12.5f,
                        HERO_FILL));
    EXPECT_TRUE(region_is(g, 41, 151, 136, 4, ACCENT)) << "hero bar, the done part";
    EXPECT_TRUE(region_is(g, 186, 151, 160, 4, test::blend_over(0x80333333, HERO_FILL))) << "hero bar, the rest";
    const int32_t card = 24 + 184;
    EXPECT_TRUE(region_is(g, card + 10, CARD_TOP + 198, 64, 4, ACCENT)) << "card bar, the done part";
    // The state line's rows keep nothing of the bar: it used to cross them.
    for (int32_t y = CARD_TOP + 222; y < CARD_TOP + 240; ++y) {
        for (int32_t x = card + 8; x < card + 160; ++x) {
            ASSERT_NE(g.at(uint32_t(x), uint32_t(y)), ACCENT) << "bar under the state line at (" << x << ", " << y << ")";
        }
    }
}

// The detail list: each listed episode's state at its row's right end, the
// film of X in the footer, and what X on an unlisted episode says.
TEST_P(DownloadsShot, TheDetailListShowsEachEpisodesState) {
    ASSERT_NO_FATAL_FAILURE(shot("wait:1500;Down;A;wait:2500;shot:list;Down;Down;Down;Down;X;wait:100"));
    const Framebuffer& f = frame("list");
    struct Mark {
        const char* text;
        Color color;
    };
    const Mark marks[] = {{"✓", GOOD}, {"45%", HIGHLIGHT}, {"✗", ERROR}, {"CHỜ", SECONDARY}};
    for (int r = 0; r < 4; ++r) {
        const int32_t y = 114 + 32 * r;
        const Color fill = r == 0 ? SELECTION : DETAIL_PANEL;
        EXPECT_TRUE(text_at(f, marks[r].text, w() - 40 - text_width(marks[r].text, 13.0f), y, marks[r].color, 13.0f,
                            fill))
            << "row " << r;
    }
    EXPECT_TRUE(region_is(f, w() - 80, 114 + 32 * 4 - 4, 40, 22, DETAIL_PANEL)) << "episode 5 has no mark";
    EXPECT_TRUE(text_at(f, "[A] Bắt đầu phát video   [X] Tải về   [D-Pad Lên/Xuống] Chọn tập   [Y] Yêu thích   [B] Quay lại danh mục",
                        24, h() - 30, WHITE, 14.0f, BAR));

    const Framebuffer& g = frame();
    // X says what it did in the screens' timed notice above the footer.
    const std::string notice = "Đã thêm vào hàng tải về";
    const int32_t tw = text_width(notice, 15.0f);
    const int32_t box_w = tw + 48, x0 = (w() - box_w) / 2, y0 = h() - 108;
    EXPECT_TRUE(region_is(g, x0 + 12, y0, box_w - 24, 2, ACCENT)) << "the notice's top edge";
    EXPECT_TRUE(text_at(g, notice, (w() - tw) / 2, y0 + 15, WHITE, 15.0f, DETAIL_PANEL));
    EXPECT_TRUE(text_at(g, "CHỜ", w() - 40 - text_width("CHỜ", 13.0f), 114 + 32 * 4, SECONDARY, 13.0f, SELECTION))
        << "episode 5 queued at once";
}

// Menu on the downloaded episode: the panel over the dimmed list; B keeps it.
TEST_P(DownloadsShot, TheConfirmPanelAsksBeforeDeleting) {
    ASSERT_NO_FATAL_FAILURE(shot("wait:1500;Down;A;wait:2500;Menu;shot:panel;B;wait:100"));
    const Framebuffer& f = frame("panel");
    const int32_t x0 = (w() - 560) / 2;
    const int32_t y0 = (h() - 220) / 2;
    EXPECT_TRUE(text_at(f, "Xoá bản tải về?", x0 + 24, y0 + 14, WHITE, 18.0f, CONFIRM_BAND));
    EXPECT_TRUE(text_at(f, std::string(TITLE) + " • Tập 1", x0 + 24, y0 + 72, WHITE, 18.0f, DETAIL_PANEL));
    EXPECT_TRUE(text_at(f, "Các tệp của tập này trên thẻ nhớ sẽ bị xoá.", x0 + 24, y0 + 106, SECONDARY, 14.0f,
                        DETAIL_PANEL));
    EXPECT_TRUE(text_at(f, "[A] Xoá  •  [B] Giữ lại", x0 + 24, y0 + 170, HIGHLIGHT, 15.0f, DETAIL_PANEL));
    EXPECT_TRUE(region_is(f, x0 + 16, y0 + 60, 528, 6, DETAIL_PANEL));
    EXPECT_TRUE(region_is(f, 0, 0, w(), 10, test::dimmed(BAR, 79))) << "the list is dimmed behind";

    const Framebuffer& g = frame();  // B: kept, the list as it was
    EXPECT_TRUE(text_at(g, "✓", w() - 40 - text_width("✓", 13.0f), 114, GOOD, 13.0f, SELECTION));
    EXPECT_TRUE(test::path_exists(dir_ / (std::string(DOWNLOADS) + "/bo-1/1/index.m3u8")));
}

INSTANTIATE_TEST_SUITE_P(Profiles, DownloadsShot, ::testing::ValuesIn(test::SCREEN_PROFILES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
