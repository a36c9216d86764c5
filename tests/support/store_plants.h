#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qz::test {

// Something planted where a store's file belongs, for the tables of files a
// store must read as empty and set aside.
struct StorePlant {
    const char* name;
    std::function<void(const std::string& path)> plant;
};

inline void PrintTo(const StorePlant& c, std::ostream* os) { *os << c.name; }

// One plant per named text, then what no store may read whatever its kind:
// a file one byte past max_bytes, a FIFO, and a link to planted_target(path)
// that holds good_text.
std::vector<StorePlant> store_plants(const std::vector<std::pair<const char*, std::string>>& texts, size_t max_bytes,
                                     const std::string& good_text);

// The file the planted link points to.
std::string planted_target(const std::string& path);

}  // namespace qz::test
