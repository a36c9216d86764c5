#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/rgba_bitmap.h"

namespace qz {

// How the screens ask for a poster: a ready image or nothing (a miss queues a
// download, so the image shows up on a later frame).
class PosterLookup {
public:
    virtual ~PosterLookup() = default;
    virtual std::shared_ptr<const RgbaBitmap> get(const std::string& url) = 0;
    // Grows whenever a poster becomes ready, so the loop can tell that a
    // frame drawn with placeholders is out of date. 0 for lookups whose
    // answers never change.
    virtual uint64_t generation() const { return 0; }
    // Around a frame: loads asked for while drawing start once it is shown.
    virtual void hold_requests() {}
    virtual void release_requests() {}
    // The network answers again: posters that failed are asked for again
    // the next time they are drawn, whatever pause they were waiting out.
    virtual void retry_failed_now() {}
};

// Every lookup misses: the placeholders show.
class NoPosters final : public PosterLookup {
public:
    std::shared_ptr<const RgbaBitmap> get(const std::string&) override { return nullptr; }
};

// Tries the URLs in order, skipping empty ones and a repeat of the first.
std::shared_ptr<const RgbaBitmap> lookup_poster(PosterLookup& posters, const std::string& first,
                                                const std::string& second);

}  // namespace qz
