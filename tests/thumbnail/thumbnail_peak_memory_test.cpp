// ctest-labels: threads host
// Peak memory of the real thumbnail pipeline (four workers, curl, a loopback
// server) fed small files that declare huge pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/files.h"
#include "support/image_fixtures.h"
#include "support/large_png.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "thumbnail/thumbnail_cache.h"
#include "thumbnail/thumbnail_image.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

constexpr size_t MIB = 1024 * 1024;

// The peak resident size of this process (VmHWM) in bytes; 0 when unknown.
size_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// Starts a new peak from the present resident size.
bool reset_peak_resident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

#if defined(__SANITIZE_THREAD__)
constexpr bool MEMORY_IS_MEASURABLE = false;  // the shadow memory swamps the figure
#else
constexpr bool MEMORY_IS_MEASURABLE = true;
#endif

// Four posters of a few hundred kilobytes, each declaring 6000 x 6600 pixels
// (151 MiB as RGBA), loaded at once by the four workers.
TEST(ThumbnailMemory, FourHugePostersAtOnceStayUnder160MiB) {
    if (!MEMORY_IS_MEASURABLE) GTEST_SKIP() << "peak memory is not meaningful under ThreadSanitizer";
    if (!test::have_programs({"curl", "python3"})) GTEST_SKIP() << "curl or python3 missing";
    test::StaticServer server;
    ASSERT_TRUE(server.running());
    {
        const std::string png = test::large_quadrant_png(6000, 6600);
        for (int i = 0; i < 4; ++i)
            server.put("huge" + std::to_string(i) + ".png", png);
    }
    test::TempDir cache_dir;
    ThumbnailCacheOptions options;
    options.cache_dir = cache_dir.path();
    ThumbnailCache cache(std::move(options));
    if (!reset_peak_resident()) GTEST_SKIP() << "cannot reset the peak resident size here";
    const size_t start = peak_resident_bytes();

    std::vector<std::string> urls;
    for (int i = 0; i < 4; ++i)
        urls.push_back(server.url("/huge" + std::to_string(i) + ".png"));
    for (const auto& url : urls)
        EXPECT_EQ(cache.get(url), nullptr);
    std::vector<std::shared_ptr<const RgbaBitmap>> images(urls.size());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (size_t i = 0; i < urls.size(); ++i) {
        while (!images[i] && std::chrono::steady_clock::now() < deadline) {
            images[i] = cache.get(urls[i]);
            if (!images[i]) std::this_thread::sleep_for(10ms);
        }
        ASSERT_NE(images[i], nullptr) << urls[i];
    }
    const size_t peak = peak_resident_bytes();
    cache.close_and_wait();
    std::cout << "peak resident " << peak / MIB << " MiB (" << start / MIB << " MiB before the posters)\n";
    EXPECT_LT(peak, 160 * MIB);
    for (const auto& image : images) {
        ASSERT_EQ(image->width, 240u);
        ASSERT_EQ(image->height, 264u);
        EXPECT_TRUE(test::rgba_near(test::pixel_at(*image, 60, 60), {255, 0, 0, 255}, 2));
        EXPECT_TRUE(test::rgba_near(test::pixel_at(*image, 180, 60), {0, 255, 0, 255}, 2));
        EXPECT_TRUE(test::rgba_near(test::pixel_at(*image, 60, 200), {0, 0, 255, 255}, 2));
        EXPECT_TRUE(test::rgba_near(test::pixel_at(*image, 180, 200), {255, 255, 255, 255}, 2));
    }
}

}  // namespace
}  // namespace qz
