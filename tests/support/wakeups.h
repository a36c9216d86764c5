#pragma once

#include <string>

namespace qz::test {

// Context switches so far (voluntary and involuntary) of the threads of this
// process with this name (their comm): how often the threads under test
// woke, apart from a sanitizer's or an emulator's own threads. -1 when no
// thread has the name.
long named_threads_switches(const std::string& name);

}  // namespace qz::test
