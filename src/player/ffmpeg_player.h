#pragma once

#include "graphics/framebuffer.h"
#include "player/playback.h"
#include "player/player_session.h"

namespace qz {

// Plays one stream through the ffmpeg pipeline: the video drawn by ffmpeg
// straight into the framebuffer, the sound through aplay, the stream read
// through the local HLS proxy (or directly when it cannot start). Pause stops
// the processes, a seek restarts the pipeline at the target, and the position
// is counted by wall clock. Blocks until the user leaves, asks for another
// episode or the pipeline ends.
PlaybackOutcome run_ffmpeg_pipeline(Framebuffer& fb, const PlayRequest& request,
                                    const FrameObserver& observe_overlay = {});

}  // namespace qz
