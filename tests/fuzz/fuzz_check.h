#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A property every input must keep; a broken one is a crash libFuzzer saves.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace qz::fuzz {

inline std::string_view text_of(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The first byte picks what to exercise; the rest is the input.
struct Selected {
    uint8_t which = 0;
    std::string_view text;
};

inline Selected select(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    return {data[0], text_of(data + 1, size - 1)};
}

}  // namespace qz::fuzz
