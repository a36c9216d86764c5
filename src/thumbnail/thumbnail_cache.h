#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "graphics/rgba_bitmap.h"
#include "thumbnail/thumbnail_disk_cache.h"

namespace qz {

inline constexpr unsigned THUMBNAIL_WORKERS = 4;
// Pixel bytes kept in memory: about 145 full-size posters. The disk cache
// below it has a bound of its own (THUMBNAIL_DISK_LIMIT).
inline constexpr size_t THUMBNAIL_MEMORY_LIMIT = 48u * 1024 * 1024;

using PosterClock = std::chrono::steady_clock;

// How long a poster that failed this many times in a row waits before it is
// asked for again: 5 s, 30 s, 2 min, then every 5 min. Without a network a
// screen full of posters would otherwise start curl several times a second.
std::chrono::seconds poster_retry_pause(unsigned failures);

struct ThumbnailCacheOptions {
    std::string cache_dir;
    unsigned worker_count = THUMBNAIL_WORKERS;
    size_t memory_limit_bytes = THUMBNAIL_MEMORY_LIMIT;
    uint64_t disk_limit_bytes = THUMBNAIL_DISK_LIMIT;
    // How a worker thread is started; empty means std::thread. Lets a test
    // make a start fail the way an exhausted system does.
    std::function<std::thread(std::function<void()>)> start_thread;
    // Called on a worker thread each time a thumbnail becomes ready.
    std::function<void()> on_ready;
    // The time the retry pauses are measured in; empty means PosterClock.
    // Called from the workers too.
    std::function<PosterClock::time_point()> clock;
};

// Turns poster URLs into small decoded bitmaps without ever blocking the
// caller: get() only looks up and queues; workers load from the disk cache or
// download, decode, scale and store.
class ThumbnailCache {
public:
    // Starts the workers. Throws std::system_error when a thread cannot be
    // started (the workers already running are stopped first).
    explicit ThumbnailCache(ThumbnailCacheOptions options);
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;
    // Closes the request channel; workers end once back at their wait and
    // are not waited for (one may be inside a ten-second download).
    ~ThumbnailCache();

    // The ready thumbnail, shared and immutable, or null while it is queued,
    // loading or after it failed. A URL that failed is queued again by the
    // first call after its pause (poster_retry_pause).
    std::shared_ptr<const RgbaBitmap> get(const std::string& url);

    // Ends every pause: the network is back (the catalog answered), so the
    // posters that failed are asked for again as soon as they are shown.
    void retry_failed_now();

    // While held, the requests get() makes wait here instead of going to the
    // workers; release_requests() sends them. The main loop holds them while
    // it draws a frame, so that the workers' downloads do not compete with
    // the frame for the processor until it is on screen.
    void hold_requests() { holding_ = true; }
    void release_requests();

    // How many thumbnails have become ready so far (a counter that only
    // grows; read it before drawing to know whether a later frame differs).
    uint64_t ready_count() const;

    // Whether the URL is queued or being loaded right now.
    bool in_flight(const std::string& url) const;

    // Closes the request channel and waits until every worker has ended.
    // Afterwards get() still answers from memory but loads nothing new.
    void close_and_wait();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    Sender<std::string> requests_;
    std::vector<std::thread> workers_;
    bool holding_ = false;
    std::vector<std::string> held_;
};

}  // namespace qz
