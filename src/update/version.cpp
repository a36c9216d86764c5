/*
 * Parses dotted version texts into lists of numbers and orders them, with absent trailing pieces
 * counting as zeros; is_newer_version and same_version both answer false when either text does not
 * parse.
 */
#include "update/version.h"

#include <algorithm>

namespace qz {

namespace {

// Digits only, at most 4294967295; leading zeros are allowed ("1.01").
std::optional<uint32_t> parse_number(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    // Accumulated in 64 bits and checked after every digit, so the largest intermediate,
    // 4294967295 * 10 + 9, still fits; "4294967296" fails on its last digit.
    uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// -1, 0 or 1 as a is earlier than, the same as or later than b.
int compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Shorter lists are padded with 0 here, so [1, 0, 0, 0] and [1, 0, 0] compare equal.
        const uint32_t x = i < a.size() ? a[i] : 0;
        const uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace

std::optional<std::vector<uint32_t>> parse_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    std::vector<uint32_t> numbers;
    for (;;) {
        const size_t dot = text.find('.');
        // With no dot, substr takes the rest of the text; an empty piece, as in "1..2" or a
        // trailing "1.", fails in parse_number.
        auto number = parse_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
        if (dot == std::string_view::npos) return numbers;
        text.remove_prefix(dot + 1);
    }
}

bool is_newer_version(std::string_view remote, std::string_view current) {
    const auto r = parse_version(remote);
    const auto c = parse_version(current);
    return r && c && compare(*r, *c) > 0;
}

bool same_version(std::string_view a, std::string_view b) {
    const auto x = parse_version(a);
    const auto y = parse_version(b);
    return x && y && compare(*x, *y) == 0;
}

}  // namespace qz
