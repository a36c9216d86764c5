/*
 * Production implementations of the Workers, Player and PosterLookup interfaces. AppWorkers
 * reports through a results sender, and AppPlayer launches playback with its own configuration.
 * ThumbnailPosters forwards every poster call to a ThumbnailCache it does not own.
 */
#pragma once

#include <memory>
#include <string>

#include "common/channel.h"
#include "main/app_config.h"
#include "main/poster_lookup.h"
#include "main/worker_message.h"
#include "main/workers.h"
#include "thumbnail/thumbnail_cache.h"

namespace qz {

// The real workers: detached threads reporting on the results channel.
class AppWorkers final : public Workers {
public:
    AppWorkers(Sender<WorkerMessage> results, AppConfig config);
    void fetch_all_shelves() override;
    void fetch_detail(const std::string& slug) override;
    void start_search(const std::string& query) override;
    void start_update_check() override;
    bool start_update_install(const OtaManifest& manifest) override;
    void cancel_update_install() override;

private:
    // Each worker callback captures its own copy of this sender.
    Sender<WorkerMessage> results_;
    AppConfig config_;
};

// The real player: the playback launcher.
class AppPlayer final : public Player {
public:
    explicit AppPlayer(AppConfig config) : config_(std::move(config)) {}
    PlaybackOutcome play(Framebuffer& fb, const PlayRequest& request) override;

private:
    AppConfig config_;
};

// Posters from the thumbnail cache.
class ThumbnailPosters final : public PosterLookup {
public:
    explicit ThumbnailPosters(ThumbnailCache& cache) : cache_(cache) {}
    std::shared_ptr<const RgbaBitmap> get(const std::string& url) override { return cache_.get(url); }
    // The cache's count of ready thumbnails serves as the generation, so the value moves as
    // thumbnails become ready.
    uint64_t generation() const override { return cache_.ready_count(); }
    void hold_requests() override { cache_.hold_requests(); }
    void release_requests() override { cache_.release_requests(); }
    void retry_failed_now() override { cache_.retry_failed_now(); }

private:
    // Held by reference, so the cache must outlive this lookup.
    ThumbnailCache& cache_;
};

}  // namespace qz
