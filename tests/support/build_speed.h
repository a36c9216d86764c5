#pragma once

// How many times longer the code under test may take in this build than in
// a release build: ThreadSanitizer's instrumented code parses, rewrites and
// draws tens of times slower, and black-box tests run its build of the
// program too. Waits for work of a known size scale by it.
namespace qz::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr int SLOW_BUILD_FACTOR = 6;
#else
inline constexpr int SLOW_BUILD_FACTOR = 1;
#endif

// Whether a bound of a few hundred milliseconds on one pass of the program's
// own code means anything in this build.
inline constexpr bool SHORT_TIMINGS_HOLD = SLOW_BUILD_FACTOR == 1;

}  // namespace qz::test
