#pragma once

#include <cstddef>

namespace qz::test {

// How many descriptors this process holds open right now, so a test can see
// that what an object opened is closed again when it goes.
size_t open_descriptor_count();

// While it lives, the process may open no more descriptors (the soft limit
// is lowered to the lowest free one), so the next open fails with EMFILE.
// Single-threaded tests only.
class DescriptorsExhausted {
public:
    DescriptorsExhausted();
    ~DescriptorsExhausted();
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

private:
    unsigned long long saved_soft_limit_;
};

}  // namespace qz::test
