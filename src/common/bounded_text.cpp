#include "common/bounded_text.h"

#include "common/utf8.h"

namespace qz {

namespace {

bool has_control_characters(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

std::string bounded_text(std::string_view text, size_t max_chars) {
    // Cut first: a long text costs no more than its first characters.
    return utf8::prefix(utf8::make_valid(text.substr(0, max_chars * 4)), max_chars);
}

bool keepable_url(std::string_view url, size_t max_bytes) {
    return url.size() <= max_bytes && !has_control_characters(url);
}

bool keepable_key(std::string_view key, size_t max_bytes) {
    return keepable_url(key, max_bytes) && !utf8::trim(key).empty();
}

}  // namespace qz
