#pragma once

#include <string>

namespace qz::test {

// Context switches so far (voluntary and involuntary) of every thread of
// this process except the calling one: how often the threads under test
// woke, while the test itself waits. -1 when there is no such thread.
long other_threads_switches();

// The same for the threads of this process with this name (their comm);
// -1 when none has it.
long named_threads_switches(const std::string& name);

}  // namespace qz::test
