// The watch history file. A history that reads must write back to text
// that reads as the same entries.
#include "fuzz_check.h"
#include "history/history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz;
    auto items = parse_history(fuzz::text_of(data, size));
    if (!items) return 0;
    const std::string written = serialize_history(*items);
    auto again = parse_history(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(serialize_history(*again) == written);
    for (const HistoryItem& h : *items)
        (void)normalized_position(h.last_pos_secs, h.duration_secs);
    return 0;
}
