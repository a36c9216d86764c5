// ctest-labels: threads host
// The cache with its real workers, real curl and a loopback server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "support/files.h"
#include "support/image_fixtures.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "thumbnail/thumbnail_cache.h"
#include "thumbnail/thumbnail_file.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

constexpr size_t FULL_THUMB_BYTES = 240 * 360 * 4;

class ThumbnailCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_programs({"curl", "python3", "cjpeg"})) GTEST_SKIP() << "curl, python3 or cjpeg missing";
        ASSERT_TRUE(server.running());
        poster = test::cjpeg_encode(test::quadrants_image(500, 750), "-quality 90");
        ASSERT_FALSE(poster.empty());
        server.put("poster.jpg", poster);
    }

    void TearDown() override {
        if (cache) cache->close_and_wait();
        cache.reset();
    }

    void start(size_t memory_limit = THUMBNAIL_MEMORY_LIMIT, std::string dir = {}) {
        ThumbnailCacheOptions options;
        options.cache_dir = dir.empty() ? cache_dir.path() : dir;
        options.memory_limit_bytes = memory_limit;
        options.disk_limit_bytes = disk_limit;
        cache = std::make_unique<ThumbnailCache>(std::move(options));
    }

    // The retry pauses measured on a clock the test moves.
    void start_with_fake_clock() {
        ThumbnailCacheOptions options;
        options.cache_dir = cache_dir.path();
        options.clock = [this] { return PosterClock::time_point(PosterClock::duration(fake_now.load())); };
        cache = std::make_unique<ThumbnailCache>(std::move(options));
    }
    void advance(std::chrono::seconds by) { fake_now += PosterClock::duration(by).count(); }

    // Asks once per "frame" until the thumbnail is ready.
    std::shared_ptr<const RgbaBitmap> wait_ready(const std::string& url) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto image = cache->get(url)) return image;
            std::this_thread::sleep_for(5ms);
        }
        return nullptr;
    }

    std::string stored_path(const std::string& url) const { return cache_dir / thumbnail_file_name(url); }

    test::StaticServer server;
    test::TempDir cache_dir;
    std::string poster;
    uint64_t disk_limit = THUMBNAIL_DISK_LIMIT;
    std::atomic<PosterClock::rep> fake_now{PosterClock::duration(std::chrono::hours(1)).count()};
    std::unique_ptr<ThumbnailCache> cache;
};

TEST_F(ThumbnailCacheTest, DownloadsScalesStoresAndSharesOneBitmap) {
    start();
    const std::string url = server.url("/poster.jpg");
    EXPECT_EQ(cache->get(url), nullptr);  // queued, never waited for
    auto image = wait_ready(url);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 240u);
    EXPECT_EQ(image->height, 360u);
    EXPECT_TRUE(test::rgba_near(test::pixel_at(*image, 60, 90), {255, 0, 0, 255}, 12));

    // Later frames get the same immutable bitmap, not a copy.
    EXPECT_EQ(cache->get(url).get(), image.get());
    const std::string file = test::read_file(stored_path(url));
    ASSERT_EQ(file.size(), 8 + FULL_THUMB_BYTES);
    EXPECT_EQ(file.substr(8), std::string(image->pixels.begin(), image->pixels.end()));
    EXPECT_EQ(server.count("/poster.jpg"), 1u);
}

TEST_F(ThumbnailCacheTest, StoredFileIsUsedWithoutTheNetwork) {
    const std::string url = server.url("/poster.jpg");
    const RgbaBitmap stored = test::noise_image(4, 6, true);
    ASSERT_TRUE(write_thumbnail_file(stored_path(url), stored));
    start();
    auto image = wait_ready(url);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 4u);
    EXPECT_EQ(image->pixels, stored.pixels);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ThumbnailCacheTest, SecondRunStartsFromDisk) {
    const std::string url = server.url("/poster.jpg");
    start();
    auto first = wait_ready(url);
    ASSERT_NE(first, nullptr);
    cache->close_and_wait();
    start();
    auto second = wait_ready(url);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pixels, first->pixels);
    EXPECT_EQ(server.count("/poster.jpg"), 1u);
}

TEST_F(ThumbnailCacheTest, FileOneByteShortIsDownloadedAgainAndRewritten) {
    const std::string url = server.url("/poster.jpg");
    test::write_file(stored_path(url),
                     std::string("\xf0\0\0\0\x68\x01\0\0", 8) + std::string(FULL_THUMB_BYTES - 1, '\x7f'));
    start();
    auto image = wait_ready(url);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(server.count("/poster.jpg"), 1u);
    EXPECT_EQ(test::read_file(stored_path(url)).size(), 8 + FULL_THUMB_BYTES);
    EXPECT_NE(test::pixel_at(*image, 0, 0).g, 0x7f);
}

TEST_F(ThumbnailCacheTest, TrailingQuestionMarkIsAnotherKeyAndFile) {
    start();
    const std::string plain = server.url("/poster.jpg"), marked = plain + "?";
    ASSERT_NE(wait_ready(plain), nullptr);
    ASSERT_NE(wait_ready(marked), nullptr);
    EXPECT_NE(stored_path(plain), stored_path(marked));
    EXPECT_TRUE(std::filesystem::exists(stored_path(plain)));
    EXPECT_TRUE(std::filesystem::exists(stored_path(marked)));
    EXPECT_EQ(server.count("/poster.jpg"), 1u);
    EXPECT_EQ(server.count("/poster.jpg?"), 1u);
}

// The server holds the answer long enough for a second worker to start a
// duplicate download, if the URL had been queued twice.
TEST_F(ThumbnailCacheTest, TwoGetsInOneFrameQueueOnce) {
    start();
    const std::string url = server.url("/poster.jpg?delay=0.5");
    EXPECT_EQ(cache->get(url), nullptr);
    EXPECT_EQ(cache->get(url), nullptr);
    ASSERT_NE(wait_ready(url), nullptr);
    EXPECT_EQ(server.count("/poster.jpg?delay=0.5"), 1u);
}

// The loop holds requests while it draws: nothing is fetched until they are
// released, then each URL once, however often the frame asked.
TEST_F(ThumbnailCacheTest, HeldRequestsWaitForTheRelease) {
    start();
    const std::string url = server.url("/poster.jpg");
    cache->hold_requests();
    EXPECT_EQ(cache->get(url), nullptr);
    EXPECT_EQ(cache->get(url), nullptr);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.count("/poster.jpg"), 0u) << "a held request reached a worker";
    EXPECT_EQ(cache->ready_count(), 0u);
    cache->release_requests();
    ASSERT_NE(wait_ready(url), nullptr);
    EXPECT_EQ(server.count("/poster.jpg"), 1u);
    EXPECT_EQ(cache->ready_count(), 1u);
}

struct FailingCase {
    const char* name;
    const char* target;
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }

class FailingPosterTest : public ThumbnailCacheTest, public ::testing::WithParamInterface<FailingCase> {};

// A failure leaves no trace (nothing logged, nothing stored) and the URL is
// asked for again by a later get (a later frame showing it), but only once
// its pause is over: 5 s after the first failure, 30 s after the second.
// Until then every get answers null without a download. The clock is made
// up, so the pauses cost the test nothing.
TEST_P(FailingPosterTest, IsRetriedOnLaterGetsAfterAGrowingPauseSilently) {
    server.put("page.jpg", "<html>not an image</html>");
    start_with_fake_clock();
    const std::string target = GetParam().target, url = server.url(target);
    ::testing::internal::CaptureStderr();
    // Gets every 5 ms of real time until the count reaches n; false after 10 s.
    const auto gets_until = [&](size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server.count(target) < n || cache->in_flight(url)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            EXPECT_EQ(cache->get(url), nullptr);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    };
    // Gets for a while of real time without moving the clock: no download.
    const auto gets_for = [&](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            EXPECT_EQ(cache->get(url), nullptr);
            std::this_thread::sleep_for(5ms);
        }
    };
    ASSERT_TRUE(gets_until(1));
    gets_for(300ms);
    EXPECT_EQ(server.count(target), 1u) << "asked again inside the first pause";
    advance(4s);
    gets_for(300ms);
    EXPECT_EQ(server.count(target), 1u) << "asked again 4 s after the first failure";
    advance(1s);
    ASSERT_TRUE(gets_until(2)) << "not asked again once the first pause was over";
    advance(29s);
    gets_for(300ms);
    EXPECT_EQ(server.count(target), 2u) << "the second pause is not longer";
    advance(1s);
    ASSERT_TRUE(gets_until(3));
    // The catalog answers again: the pause ends at once.
    cache->retry_failed_now();
    ASSERT_TRUE(gets_until(4)) << "retry_failed_now did not end the pause";
    cache->close_and_wait();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(server.count(target), 4u);
    EXPECT_EQ(cache->get(url), nullptr);
    EXPECT_FALSE(std::filesystem::exists(stored_path(url)));
}

TEST(PosterRetryPause, GrowsThenStaysAtFiveMinutes) {
    using std::chrono::seconds;
    const std::pair<unsigned, seconds> cases[] = {{0, seconds(0)},   {1, seconds(5)},   {2, seconds(30)},
                                                  {3, seconds(120)}, {4, seconds(300)}, {50, seconds(300)}};
    for (const auto& [failures, pause] : cases) EXPECT_EQ(poster_retry_pause(failures), pause) << failures;
}

INSTANTIATE_TEST_SUITE_P(Posters, FailingPosterTest,
                         ::testing::Values(FailingCase{"http_404", "/missing.jpg"},
                                           FailingCase{"not_an_image", "/page.jpg"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThumbnailCacheTest, EvictsLeastRecentlyUsedAndReloadsFromDisk) {
    start(2 * FULL_THUMB_BYTES + FULL_THUMB_BYTES / 2);  // room for two posters
    const std::string a = server.url("/poster.jpg?a"), b = server.url("/poster.jpg?b"), c = server.url("/poster.jpg?c");
    ASSERT_NE(wait_ready(a), nullptr);
    auto b_image = wait_ready(b);
    ASSERT_NE(b_image, nullptr);
    ASSERT_NE(cache->get(a), nullptr);  // a is now more recent than b
    ASSERT_NE(wait_ready(c), nullptr);

    // Touching a then c leaves a as the least recent of the two kept.
    EXPECT_NE(cache->get(a), nullptr);
    EXPECT_NE(cache->get(c), nullptr);
    EXPECT_EQ(cache->get(b), nullptr) << "b was least recently used";
    EXPECT_EQ(b_image->width, 240u) << "a bitmap still held by a screen stays valid";

    auto reloaded = wait_ready(b);  // like a URL never loaded: queued, then from disk
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->pixels, b_image->pixels);
    EXPECT_EQ(cache->get(a), nullptr) << "b's return pushed out a";
    EXPECT_EQ(server.count("/poster.jpg?b"), 1u);
}

TEST_F(ThumbnailCacheTest, WorksFromMemoryWhenTheDirectoryIsUnusable) {
    start(THUMBNAIL_MEMORY_LIMIT, cache_dir / "missing/below");
    const std::string url = server.url("/poster.jpg");
    ASSERT_NE(wait_ready(url), nullptr);
    EXPECT_NE(cache->get(url), nullptr);
    EXPECT_FALSE(std::filesystem::exists(cache_dir / "missing"));
}

TEST_F(ThumbnailCacheTest, ManyPostersAtOnceEachLoadOnce) {
    start();
    std::vector<std::string> urls;
    for (int i = 0; i < 12; ++i)
        urls.push_back(server.url("/poster.jpg?n=" + std::to_string(i)));
    for (const auto& url : urls)
        EXPECT_EQ(cache->get(url), nullptr);
    for (const auto& url : urls)
        EXPECT_NE(wait_ready(url), nullptr) << url;
    EXPECT_EQ(server.requests().size(), urls.size());
}

// The folder may be /tmp's, where anyone can plant a FIFO under the name a
// poster will get: the worker must neither wait for a reader nor write
// into it.
TEST_F(ThumbnailCacheTest, FifoPlantedUnderThePosterNameDoesNotStallTheWorker) {
    const std::string url = server.url("/poster.jpg");
    test::make_fifo(stored_path(url));
    start();
    auto image = wait_ready(url);
    if (!image) {
        // The worker is stuck for good and cannot be joined: leave it.
        (void)cache.release();
        FAIL() << "the worker blocked on the FIFO";
    }
    EXPECT_EQ(image->width, 240u);
    EXPECT_EQ(test::read_file(stored_path(url)).size(), 8 + FULL_THUMB_BYTES);
}

TEST_F(ThumbnailCacheTest, DiskCacheKeepsTheNewestPostersWithinItsLimit) {
    disk_limit = 2 * (8 + FULL_THUMB_BYTES) + FULL_THUMB_BYTES / 2;  // room for two files
    start();
    std::vector<std::string> urls;
    for (int i = 0; i < 4; ++i) {
        urls.push_back(server.url("/poster.jpg?d=" + std::to_string(i)));
        ASSERT_NE(wait_ready(urls.back()), nullptr);  // one at a time: a known order
    }
    uint64_t files = 0, bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(cache_dir.path())) {
        ++files;
        bytes += e.file_size();
    }
    EXPECT_EQ(files, 2u);
    EXPECT_LE(bytes, disk_limit);
    EXPECT_TRUE(test::path_exists(stored_path(urls[2])) && test::path_exists(stored_path(urls[3])));
}

// A thread that cannot be started ends construction with the error; the
// workers already running are stopped rather than left joinable.
TEST(ThumbnailCacheStart, ThreadStartFailurePropagates) {
    test::TempDir dir;
    std::atomic<int> finished{0};
    int started = 0;
    ThumbnailCacheOptions options;
    options.cache_dir = dir.path();
    options.start_thread = [&](std::function<void()> body) {
        if (started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
        return std::thread([&finished, body = std::move(body)] {
            body();
            ++finished;
        });
    };
    EXPECT_THROW(ThumbnailCache cache(std::move(options)), std::system_error);
    EXPECT_EQ(started, 2);
    EXPECT_EQ(finished.load(), 2);
}

}  // namespace
}  // namespace qz
