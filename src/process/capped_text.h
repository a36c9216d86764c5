#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qz {

// Bytes collected up to a cap: what a reader of a child's output or a
// network body keeps. Past the cap nothing more is kept.
class CappedText {
public:
    explicit CappedText(size_t cap) : cap_(cap) {}

    // Adds bytes; false once they do not all fit (the part that fits is kept)
    // or memory runs out (then nothing of this call is kept). Never throws.
    bool append(std::string_view bytes);

    bool overflowed() const { return overflowed_; }
    size_t cap() const { return cap_; }
    std::string& text() { return text_; }
    const std::string& text() const { return text_; }

private:
    size_t cap_;
    std::string text_;
    bool overflowed_ = false;
};

// The error text of a body that passed its cap: "Response too large (over 2 MiB)".
std::string too_large_text(size_t cap);

}  // namespace qz
