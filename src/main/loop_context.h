#pragma once

#include <functional>
#include <string>

#include "common/channel.h"
#include "common/doorbell.h"
#include "graphics/framebuffer.h"
#include "input/button.h"
#include "main/app_state.h"
#include "main/poster_lookup.h"
#include "main/worker_message.h"
#include "main/workers.h"

namespace qz {

// What one pass of the loop works with besides the state. The screens' key
// handlers take it too, so they can start workers and playback.
struct LoopContext {
    AppState& state;
    Framebuffer& fb;
    PosterLookup& posters;
    Workers& workers;
    Player& player;
    Receiver<Button>& input;
    Receiver<WorkerMessage>& results;
    // Asked each time the cache is written: the data directory may appear.
    std::function<std::string()> catalog_cache_path;
    // Rung by both channels and by a poster that became ready, so the loop
    // sleeps until there is news. Without one the loop passes every 16 ms.
    Doorbell* wake = nullptr;
    // The latest status reading, for playback sessions (the loop itself
    // gets it as a message). Unset: sessions show no status.
    std::function<StatusReading()> status_now{};
};

// What a key handler tells the loop: go on, or leave the program.
enum class KeyResult { Continue, ExitProgram };

}  // namespace qz
