// ctest-labels: threads host
// The status items as the real program draws them: qz-shot under a device
// root holding the battery, charger and Wi-Fi files, with its clock fixed,
// on the home and detail top bars at both screen sizes, for each state the
// files can be in, also beside the widest row label. The low-battery banner
// shows exactly when it should.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "support/child.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/pixel_probe.h"
#include "support/screen_colors.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using test::region_has_other;
using test::region_is;
using test::text_at;
using test::text_width;
using namespace test::screen_colors;

constexpr Color GREEN = 0xff22c55e;
constexpr Color RED = 0xffef4444;
constexpr Color BANNER = 0xffb91c1c;

const std::string CLOCK = "10:42";

// What the three files hold; nullopt: the file is missing.
struct StatusState {
    const char* name;
    std::optional<std::string> capacity;
    std::optional<std::string> online;
    std::optional<std::string> operstate;
    // What should show.
    std::optional<int> percent;
    bool charging;
    bool wifi;
    bool banner;
};

void PrintTo(const StatusState& s, std::ostream* os) { *os << s.name; }

const StatusState STATES[] = {
    {"NoBatteryFile", std::nullopt, "0\n", "up\n", std::nullopt, false, true, false},
    {"Full", "100\n", "0\n", "up\n", 100, false, true, false},
    {"LowNotCharging", "9\n", "0\n", "up\n", 9, false, true, true},
    {"Charging", "9\n", "1\n", "up\n", 9, true, true, false},
    {"WifiDown", "100\n", "0\n", "down\n", 100, false, false, false},
};

// Where the icon group's items sit when it ends at column right, centred on row 25.
struct IconPlaces {
    int32_t percent_x = 0, battery_x = 0, bolt_x = 0, wifi_x = 0, start = 0;
};

IconPlaces icon_places(const StatusState& s, int32_t right) {
    IconPlaces p;
    int32_t x = right;
    if (s.percent) {
        p.percent_x = x - text_width(std::to_string(*s.percent) + "%", 12.0f);
        p.battery_x = p.percent_x - 4 - 24;
        x = p.battery_x;
    }
    if (s.charging) {
        p.bolt_x = x - (s.percent ? 3 : 8) - 8;
        x = p.bolt_x;
    }
    if (s.wifi) {
        p.wifi_x = x - (s.percent || s.charging ? 8 : 0) - 16;
        x = p.wifi_x;
    }
    p.start = x;
    return p;
}

class StatusShot : public ::testing::TestWithParam<std::tuple<StatusState, test::ScreenProfile>> {
protected:
    void SetUp() override {
        const StatusState& s = state();
        const std::string sys = dir_ / "root/sys/class";
        if (s.capacity) test::write_file(sys + "/power_supply/axp2202-battery/capacity", *s.capacity);
        if (s.online) test::write_file(sys + "/power_supply/axp2202-usb/online", *s.online);
        if (s.operstate) test::write_file(sys + "/net/wlan0/operstate", *s.operstate);
        test::make_dirs(dir_ / "work");

        const std::string data = dir_ / "catalog";
        test::write_file(data + "/home-phim-le.json", R"([{"id":"f1","title":"Phim Một","slug":"phim-mot"}])");
        for (const char* name : {"home-phim-bo", "home-hoat-hinh", "home"}) test::write_file(data + "/" + name + ".json", "[]");
        test::write_file(data + "/videos/phim-mot.json",
                         R"({"id":"f1","title":"Phim Một","slug":"phim-mot","episodes":[]})");
        // A search answers only after the run: its row keeps the searching
        // title, the widest label the row pill shows in use.
        server_ = std::make_unique<test::CatalogServer>(
            std::vector<std::string>{"--data", data, "--mode", "slow", "--delay", "8", "--path", "/api/videos/search"});
        ASSERT_TRUE(server_->running()) << server_->error();

        test::ShotRequest request;
        request.catalog_url = server_->base_url();
        request.width = profile().width;
        request.height = profile().height;
        request.clock = CLOCK;
        // The detail, then twelve W typed on the keyboard (row 1, column 1)
        // and searched for.
        std::string typing;
        for (int i = 0; i < 12; ++i) typing += "A;";
        request.script = "wait:1200;shot:home;A;wait:1500;shot:detail;B;Select;Down;Right;" + typing + "Start;wait:400";
        ASSERT_TRUE(run_.run(request));
    }

    const StatusState& state() const { return std::get<0>(GetParam()); }
    const test::ScreenProfile& profile() const { return std::get<1>(GetParam()); }
    int32_t w() const { return int32_t(profile().width); }
    int32_t h() const { return int32_t(profile().height); }

    // The icon group ending at column right on a bar filled with BAR.
    void expect_icons(const Framebuffer& f, int32_t right) {
        const StatusState& s = state();
        const IconPlaces p = icon_places(s, right);
        EXPECT_TRUE(region_is(f, p.start - 40, 10, 40, 31, BAR)) << "left of the first icon";
        EXPECT_TRUE(region_is(f, right, 10, 6, 31, BAR)) << "right of the last icon";
        if (s.percent) {
            EXPECT_TRUE(text_at(f, std::to_string(*s.percent) + "%", p.percent_x, 17, WHITE, 12.0f, BAR));
            const int32_t bx = p.battery_x;
            EXPECT_TRUE(region_is(f, bx, 19, 22, 1, STATUS_ICON)) << "battery, top edge";
            EXPECT_TRUE(region_is(f, bx, 30, 22, 1, STATUS_ICON)) << "battery, bottom edge";
            EXPECT_TRUE(region_is(f, bx, 19, 1, 12, STATUS_ICON)) << "battery, left edge";
            EXPECT_TRUE(region_is(f, bx + 21, 19, 1, 12, STATUS_ICON)) << "battery, right edge";
            EXPECT_TRUE(region_is(f, bx + 22, 22, 2, 6, STATUS_ICON)) << "battery, terminal";
            const int32_t filled = (*s.percent * 18 + 50) / 100;
            EXPECT_TRUE(region_is(f, bx + 2, 21, filled, 8, *s.percent <= 10 ? RED : GREEN)) << "level";
            if (filled < 18) {
                EXPECT_TRUE(region_is(f, bx + 2 + filled, 21, 18 - filled, 8, BAR)) << "above the level";
            }
        }
        if (s.charging) {
            EXPECT_TRUE(region_has_other(f, p.bolt_x, 19, 8, 13, BAR)) << "no charging mark";
            EXPECT_EQ(f.at(uint32_t(p.bolt_x + 4), 25), HIGHLIGHT) << "charging mark's colour";
        }
        if (s.wifi) {
            EXPECT_EQ(f.at(uint32_t(p.wifi_x + 7), 29), STATUS_ICON) << "Wi-Fi mark's dot";
            EXPECT_TRUE(region_has_other(f, p.wifi_x, 19, 16, 5, BAR)) << "Wi-Fi mark's outer arc";
        }
    }

    // The banner just above the footer whose first row is footer_top.
    void expect_banner(const Framebuffer& f, int32_t footer_top) {
        const std::string text = "Pin yếu: 9% — hãy sạc máy";
        const int32_t bw = text_width(text, 14.0f) + 32;
        const int32_t x = (w() - bw) / 2, y = footer_top - 38;
        if (state().banner) {
            EXPECT_TRUE(region_is(f, x + 15, y, bw - 30, 4, BANNER)) << "banner, top";
            EXPECT_TRUE(region_is(f, x + 15, y + 26, bw - 30, 4, BANNER)) << "banner, bottom";
            EXPECT_TRUE(text_at(f, text, x + 16, y + 6, WHITE, 14.0f, BANNER));
        } else {
            for (int32_t row = y; row < y + 30; ++row) {
                for (int32_t col = 0; col < w(); ++col)
                    ASSERT_NE(f.at(uint32_t(col), uint32_t(row)), BANNER) << "a banner at " << col << "," << row;
            }
        }
    }

    // The row pill with the widest label it shows in use (a search for twelve W,
    // cut to twenty characters) stays centred, with the clock and the icons clear
    // of it and of its [L1] and [R1] on either side.
    void expect_widest_row_label(const Framebuffer& f) {
        const std::string pill = "HÀNG 1/5 • ĐANG TÌM: \"WWWWWWWWW...";
        const int32_t tw = text_width(pill, 12.0f);
        const int32_t px = (w() - tw - 24) / 2;
        ASSERT_TRUE(text_at(f, pill, px + 12, 18, WHITE, 12.0f, 0xff281a4e)) << "not the searching row";
        EXPECT_TRUE(text_at(f, CLOCK, 219, 17, WHITE, 15.0f, BAR)) << "clock after the logo";
        const int32_t clock_end = 219 + text_width(CLOCK, 15.0f);
        const int32_t l1_x = px - 34;
        ASSERT_LT(clock_end + 6, l1_x) << "no room between the clock and [L1]";
        EXPECT_TRUE(region_is(f, clock_end + 2, 8, l1_x - clock_end - 2, 35, BAR)) << "between the clock and [L1]";
        const int32_t r1_end = px + tw + 32 + text_width("[R1]", 12.0f);
        const int32_t icons_x = icon_places(state(), w() - 172).start;
        ASSERT_LT(r1_end + 6, icons_x) << "no room between [R1] and the icons";
        EXPECT_TRUE(region_is(f, r1_end + 2, 8, icons_x - r1_end - 2, 35, BAR)) << "between [R1] and the icons";
        expect_icons(f, w() - 172);
    }

    test::TempDir dir_;
    std::unique_ptr<test::CatalogServer> server_;
    test::ShotRun run_{dir_ / "root", dir_ / "work"};
};

TEST_P(StatusShot, HomeAndDetailTopBarsAndTheWidestRowLabel) {
    const Framebuffer& f = *run_.frame("home");
    EXPECT_TRUE(text_at(f, CLOCK, 219, 17, WHITE, 15.0f, BAR)) << "clock after the logo";
    expect_icons(f, w() - 172);
    // What the Part puts on the bar is where it was.
    EXPECT_TRUE(text_at(f, "QZ-NUVALTO", 60, 15, WHITE, 20.0f, BAR));
    EXPECT_TRUE(text_at(f, "[SELECT] TÌM KIẾM", w() - 150, 19, WHITE, 11.5f, 0xff2a1c50));
    expect_banner(f, h() - 42);

    const Framebuffer& d = *run_.frame("detail");
    ASSERT_TRUE(text_at(d, "◀ THÔNG TIN PHIM & TẬP PHÁT", 24, 16, WHITE, 18.0f, BAR)) << "not the detail screen";
    const int32_t clock_x = w() - 24 - text_width(CLOCK, 15.0f);
    EXPECT_TRUE(text_at(d, CLOCK, clock_x, 15, WHITE, 15.0f, BAR)) << "clock at the right end";
    EXPECT_TRUE(region_is(d, w() - 24, 0, 24, 49, BAR)) << "right of the clock";
    expect_icons(d, clock_x - 12);
    expect_banner(d, h() - 44);

    expect_widest_row_label(*run_.frame("final"));
}

INSTANTIATE_TEST_SUITE_P(States, StatusShot,
                         ::testing::Combine(::testing::ValuesIn(STATES), ::testing::ValuesIn(test::SCREEN_PROFILES)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace qz
