// Raw reads from an input node: whole 24-byte records only, every one mapped
// without fault.
#include "fuzz_check.h"
#include "input/evdev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz;
    const auto events = parse_events(data, size);
    FUZZ_CHECK(events.size() == size / 24);
    for (const EvdevEvent& e : events) {
        (void)key_button(e.code);
        const int direction = axis_direction(e.value);
        FUZZ_CHECK(direction >= -1 && direction <= 1);
    }
    return 0;
}
