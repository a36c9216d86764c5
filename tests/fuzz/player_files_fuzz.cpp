// The hardware player's status and video information files, mpv's output
// (both streams, cut anywhere) and ffmpeg's log as the pipeline reads it.
#include <string>

#include "fuzz_check.h"
#include "player/mpv_player.h"
#include "player/pipeline.h"
#include "player/player_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz;
    const auto [which, text] = fuzz::select(data, size);
    switch (which % 5) {
        case 0:
            (void)parse_player_status(text);
            break;
        case 1:
            (void)parse_video_info(text);
            break;
        case 2:
            if (auto status = parse_status_line(text)) {
                MpvPlayState state;
                apply_status(state, *status);
                FUZZ_CHECK(state.position_secs >= 0 && state.duration_secs >= 0);
            }
            break;
        case 3: {
            // The bytes arrive in pieces on alternating streams.
            MpvOutputReader reader;
            size_t pos = 0;
            for (size_t piece = 1; pos < text.size(); piece = piece * 3 % 64 + 1) {
                const auto stream = piece % 2 ? MpvOutputReader::Stream::Stderr : MpvOutputReader::Stream::Stdout;
                (void)reader.feed(stream, text.substr(pos, piece));
                pos += piece;
            }
            (void)reader.finish(MpvOutputReader::Stream::Stdout);
            (void)reader.finish(MpvOutputReader::Stream::Stderr);
            break;
        }
        case 4:
            if (auto secs = duration_from_log(text)) FUZZ_CHECK(*secs >= 1);
            break;
    }
    return 0;
}
