#pragma once

namespace qz::test {

// Context switches so far (voluntary and involuntary) of every thread of
// this process except the calling one: how often the threads under test
// woke, while the test itself waits.
long other_threads_switches();

}  // namespace qz::test
