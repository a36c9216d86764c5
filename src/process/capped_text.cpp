/*
 * Appends bytes up to a fixed cap and marks the text overflowed once anything is cut or memory
 * runs out.
 */
#include "process/capped_text.h"

#include <new>
#include <stdexcept>

namespace qz {

bool CappedText::append(std::string_view bytes) {
    if (overflowed_) return false;
    // text_ never grows past cap_, so this never wraps.
    const size_t room = cap_ - text_.size();
    const bool fits = bytes.size() <= room;
    try {
        // With cap 10 and 8 held, appending 5 keeps 2 bytes and returns false.
        text_.append(bytes.substr(0, fits ? bytes.size() : room));
    } catch (const std::bad_alloc&) {
        overflowed_ = true;
        return false;
    } catch (const std::length_error&) {
        overflowed_ = true;
        return false;
    }
    if (!fits) overflowed_ = true;
    return fits;
}

std::string too_large_text(size_t cap) {
    // Whole MiB, then whole KiB, else bytes: 3072 gives "3 KiB" and 1536 gives "1536 bytes".
    const std::string size = cap >= (1u << 20) && cap % (1u << 20) == 0 ? std::to_string(cap >> 20) + " MiB"
                             : cap >= 1024 && cap % 1024 == 0          ? std::to_string(cap >> 10) + " KiB"
                                                                       : std::to_string(cap) + " bytes";
    return "Response too large (over " + size + ")";
}

}  // namespace qz
