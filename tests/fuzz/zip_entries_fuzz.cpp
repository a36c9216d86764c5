// The zip listing that guards the update installer: never reads outside the
// bytes, and a listing it gives covers the whole central directory (each
// entry's name is inside the input, in a record of its own).
#include <string_view>

#include "fuzz_check.h"
#include "update/zip_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz;
    const std::string_view bytes = fuzz::text_of(data, size);
    const auto entries = list_zip_entries(bytes);
    if (!entries) return 0;
    size_t names = 0;
    for (const ZipEntry& e : *entries) {
        names += e.name.size();
        FUZZ_CHECK(bytes.find(e.name) != std::string_view::npos);
        (void)unsafe_zip_entry(e);
    }
    // Each entry has its own directory record of 46 bytes and its name; the end record takes 22.
    FUZZ_CHECK(entries->size() * 46 + names + 22 <= size);
    return 0;
}
