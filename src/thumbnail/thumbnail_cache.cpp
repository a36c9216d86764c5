/*
 * Serves poster thumbnails from an in-memory LRU and loads missing ones on worker threads, from
 * the disk cache or else the network. get() runs on the caller's thread: it checks the LRU, then
 * the pending set and the failure pauses, and queues the URL either on the channel or in held_.
 * Workers take URLs one at a time from the shared receiver, load them, insert them into the LRU,
 * raise ready_count and call on_ready. Everything the workers touch lives in Shared, which each
 * worker keeps alive through its own shared_ptr, so detached workers outlive the cache object.
 */
#include "thumbnail/thumbnail_cache.h"

#include <atomic>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "thumbnail/poster_download.h"
#include "thumbnail/thumbnail_image.h"

namespace qz {
namespace {

using ImagePtr = std::shared_ptr<const RgbaBitmap>;

// Ready thumbnails by URL, bounded by pixel bytes; the least recently used
// entry goes first. An evicted URL is simply absent again.
class ImageLru {
public:
    explicit ImageLru(size_t limit_bytes) : limit_bytes_(limit_bytes) {}

    // splice moves the hit to the front in constant time without copying, so the iterator in
    // index_ and the string its key views stay valid.
    ImagePtr find_and_touch(const std::string& url) {
        auto it = index_.find(url);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    // Unlike find_and_touch, this does not change the recency order.
    bool contains(const std::string& url) const { return index_.count(url) != 0; }

    // Replacing a URL first subtracts and removes the old entry, so bytes_ counts each URL once.
    void insert(const std::string& url, ImagePtr image) {
        if (auto it = index_.find(url); it != index_.end()) {
            const auto node = it->second;
            bytes_ -= node->second->pixels.size();
            index_.erase(it);  // before the node its key points into
            order_.erase(node);
        }
        bytes_ += image->pixels.size();
        order_.emplace_front(url, std::move(image));
        // The key is a view of the string stored in the list node, so every removal erases the
        // index entry together with its node.
        index_.emplace(order_.front().first, order_.begin());
        // The newest entry always stays, even alone over the limit, so that
        // a get() after its load can succeed.
        while (bytes_ > limit_bytes_ && order_.size() > 1) {
            // Eviction from the back: with a 10-byte limit and two 6-byte entries, inserting the
            // second evicts the first, while a single 20-byte entry stays on its own.
            auto& last = order_.back();
            bytes_ -= last.second->pixels.size();
            index_.erase(last.first);
            order_.pop_back();
        }
    }

private:
    using Entry = std::pair<std::string, ImagePtr>;
    std::list<Entry> order_;                                                  // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // views into order_
    // The sum of pixels.size() over all entries.
    size_t bytes_ = 0;
    size_t limit_bytes_;
};

// A URL whose last loads failed, and when it may be tried again.
struct PosterFailure {
    // Failures in a row; a successful load erases the whole record.
    unsigned count = 0;
    PosterClock::time_point retry_at;
};

}  // namespace

// The caller passes the count after raising it, so the first failure waits 5 s; a count of 0 means
// no wait.
std::chrono::seconds poster_retry_pause(unsigned failures) {
    using std::chrono::seconds;
    switch (failures) {
        case 0:
            return seconds(0);
        case 1:
            return seconds(5);
        case 2:
            return seconds(30);
        case 3:
            return seconds(120);
        default:
            return seconds(300);
    }
}

// Lock order: images_mutex before pending_mutex, never the other way round.
struct ThumbnailCache::Shared {
    Shared(const ThumbnailCacheOptions& options, Receiver<std::string> rx)
        : disk(options.cache_dir, options.disk_limit_bytes),
          images(options.memory_limit_bytes),
          requests(std::move(rx)),
          on_ready(options.on_ready),
          clock(options.clock ? options.clock : [] { return PosterClock::now(); }) {}

    // Used by every worker at once; it guards its own state.
    ThumbnailDiskCache disk;
    std::mutex images_mutex;
    ImageLru images;
    std::mutex pending_mutex;
    std::unordered_set<std::string> pending;  // queued or being loaded
    std::unordered_map<std::string, PosterFailure> failures;  // under pending_mutex
    std::mutex receiver_mutex;                // idle workers queue up here
    Receiver<std::string> requests;
    // Only ever incremented, by the worker that inserted an image.
    std::atomic<uint64_t> ready_count{0};
    const std::function<void()> on_ready;
    const std::function<PosterClock::time_point()> clock;
};

namespace {

// Disk cache first, then the network. Null on any failure; nothing is logged.
ImagePtr load_thumbnail(ThumbnailDiskCache& disk, const std::string& url) {
    // A valid stored file is used as is and not written again.
    if (auto stored = disk.load(url)) return std::make_shared<const RgbaBitmap>(std::move(*stored));

    DownloadResult body = download_poster(url);
    if (std::holds_alternative<DownloadFailure>(body)) return nullptr;
    ThumbnailResult thumb = make_thumbnail(std::get<std::string>(body));
    if (std::holds_alternative<DecodeError>(thumb)) return nullptr;
    auto image = std::make_shared<const RgbaBitmap>(std::move(std::get<RgbaBitmap>(thumb)));
    // A failed store is ignored; the image is still returned and kept in memory.
    disk.store(url, *image);
    return image;
}

// Runs one queued URL on a worker. It skips URLs already in memory, records a success in the LRU
// or a failure with its pause, and always clears the URL's pending mark.
void process_request(ThumbnailCache::Shared& s, const std::string& url) {
    {
        std::lock_guard images_lock(s.images_mutex);
        // get() checks memory and pending under separate locks, so a worker can finish this URL in
        // between and get() queue it again; such a request is dropped here. Holding images_mutex
        // and then pending_mutex follows the lock order.
        if (s.images.contains(url)) {
            std::lock_guard pending_lock(s.pending_mutex);
            s.pending.erase(url);
            return;
        }
    }
    ImagePtr image;
    // Any exception from the load counts as a failure and never leaves the worker thread.
    try {
        image = load_thumbnail(s.disk, url);
    } catch (...) {
        // Out of memory or similar: the URL just becomes absent again.
        image = nullptr;
    }
    const bool ready = image != nullptr;
    if (ready) {
        // The image goes into memory before the pending mark is cleared; in the other order, a
        // get() in between would find the URL neither pending nor in memory and would queue a
        // second load.
        std::lock_guard images_lock(s.images_mutex);
        s.images.insert(url, std::move(image));
        // The release pairs with the acquire in ready_count().
        s.ready_count.fetch_add(1, std::memory_order_release);
    }
    {
        std::lock_guard pending_lock(s.pending_mutex);
        s.pending.erase(url);
        if (ready) {
            s.failures.erase(url);
        } else {
            // operator[] creates the record with a count of 0 on the first failure.
            PosterFailure& failure = s.failures[url];
            ++failure.count;
            // For example, a third failure in a row sets retry_at to now + 120 s.
            failure.retry_at = s.clock() + poster_retry_pause(failure.count);
        }
    }
    // Called with no lock held, on this worker's thread.
    if (ready && s.on_ready) s.on_ready();
}

void run_worker(const std::shared_ptr<ThumbnailCache::Shared>& s) {
    for (;;) {
        std::optional<std::string> url;
        {
            // Only one idle worker waits inside recv() at a time; the others wait on the mutex.
            std::lock_guard lock(s->receiver_mutex);
            url = s->requests.recv();
        }
        if (!url) return;  // every sender is gone
        process_request(*s, *url);
    }
}

}  // namespace

ThumbnailCache::ThumbnailCache(ThumbnailCacheOptions options) {
    auto [tx, rx] = make_channel<std::string>();
    shared_ = std::make_shared<Shared>(options, std::move(rx));
    requests_ = std::move(tx);
    auto start = options.start_thread;
    // Without a start_thread option, each worker is a plain std::thread.
    if (!start) start = [](std::function<void()> body) { return std::thread(std::move(body)); };
    try {
        workers_.reserve(options.worker_count);
        for (unsigned i = 0; i < options.worker_count; ++i) {
            // Each worker holds its own copy of shared_, which keeps Shared alive while it runs.
            workers_.push_back(start([s = shared_] { run_worker(s); }));
        }
    } catch (...) {
        // Closes the channel and joins the workers already started before rethrowing; requests_
        // was assigned above so that it can be reset here.
        close_and_wait();
        throw;
    }
}

ThumbnailCache::~ThumbnailCache() {
    // Dropping the sender closes the channel, so each worker's recv() returns empty once the
    // worker is back at its wait.
    requests_.reset();
    for (auto& worker : workers_) {
        // The workers are detached, not joined; Shared lives on through their own references.
        if (worker.joinable()) worker.detach();
    }
}

std::shared_ptr<const RgbaBitmap> ThumbnailCache::get(const std::string& url) {
    {
        std::lock_guard images_lock(shared_->images_mutex);
        if (ImagePtr image = shared_->images.find_and_touch(url)) return image;
    }
    std::lock_guard pending_lock(shared_->pending_mutex);
    // A URL already queued or loading is not queued twice.
    if (shared_->pending.count(url) != 0) return nullptr;
    // A failed URL stays absent until its retry_at; after that it falls through and is queued
    // again.
    if (auto failed = shared_->failures.find(url);
        failed != shared_->failures.end() && shared_->clock() < failed->second.retry_at) {
        return nullptr;
    }
    shared_->pending.insert(url);
    if (holding_) {
        held_.push_back(url);
    } else {
        // Each URL is marked pending before it is sent or held, so in_flight() reports held URLs
        // too.
        requests_.send(url);  // never blocks; a closed channel is ignored
    }
    return nullptr;
}

void ThumbnailCache::retry_failed_now() {
    // URLs that are pending stay as they are; only the pauses end.
    std::lock_guard pending_lock(shared_->pending_mutex);
    shared_->failures.clear();
}

void ThumbnailCache::release_requests() {
    // Held URLs go out in the order get() made them; they are already marked pending.
    holding_ = false;
    for (std::string& url : held_)
        requests_.send(std::move(url));
    held_.clear();
}

void ThumbnailCache::close_and_wait() {
    // With the sender gone, each worker ends once recv() returns empty, so the joins below finish.
    requests_.reset();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    // Emptying the list leaves the destructor nothing to detach.
    workers_.clear();
}

uint64_t ThumbnailCache::ready_count() const { return shared_->ready_count.load(std::memory_order_acquire); }

bool ThumbnailCache::in_flight(const std::string& url) const {
    std::lock_guard pending_lock(shared_->pending_mutex);
    return shared_->pending.count(url) != 0;
}

}  // namespace qz
