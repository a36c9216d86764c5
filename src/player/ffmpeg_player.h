#pragma once

#include <functional>
#include <string>

#include "graphics/framebuffer.h"
#include "player/hls_proxy.h"
#include "player/playback.h"
#include "player/player_session.h"

namespace qz {

// What a test may hand in: how the proxy starts, and a look at each overlay
// frame presented.
struct PipelineOptions {
    std::function<ProxyStart(const std::string& upstream_url)> start_proxy = start_stream_proxy;
    FrameObserver observe_overlay;
};

// Plays one stream through the ffmpeg pipeline: the video drawn by ffmpeg
// straight into the framebuffer, the sound through aplay, the stream read
// through the local HLS proxy (or directly when it cannot start). Pause stops
// the processes, a seek restarts the pipeline at the target, and the position
// is the media time ffmpeg has written out. Blocks until the user leaves, asks for another
// episode or the pipeline ends.
PlaybackOutcome run_ffmpeg_pipeline(Framebuffer& fb, const PlayRequest& request, const PipelineOptions& options = {});

}  // namespace qz
