#pragma once

#include "main/loop_context.h"
#include "main/worker_message.h"

namespace qz {

// Applies one worker's result to the state: a shelf's titles, the search
// shelf, the detail screen or the update panel. Errors end in a log line.
void handle_message(LoopContext& ctx, WorkerMessage message);

}  // namespace qz
