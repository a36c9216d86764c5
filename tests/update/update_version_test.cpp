/*
 * Checks the version helpers: parse_version turns text into a list of 32-bit numbers or nullopt,
 * same_version compares two texts, and is_newer_version decides whether a remote version is worth
 * offering over the current one. The table shows that one leading lowercase v is allowed, that
 * trailing zero parts and leading zeros inside a part do not change the value, and that any text
 * failing to parse on either side is never newer.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qz {
namespace {

// remote is the offered version and current is the installed one. newer is the expected result of
// is_newer_version(remote, current).
struct VersionCase {
    std::string remote;
    std::string current;
    bool newer;
};

// Prints both texts and the expected outcome, so a failing row shows at a glance which comparison
// broke.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << '"' << c.remote << "\" vs \"" << c.current << "\" -> " << (c.newer ? "newer" : "not newer");
}

class NewerVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(NewerVersion, Compares) {
    const auto& c = GetParam();
    EXPECT_EQ(is_newer_version(c.remote, c.current), c.newer);
}

// Parts are compared as numbers, so 1.0.10 beats 1.0.9 and 1.01 reads as 1.1. 4294967295 is the
// largest accepted part, and one more makes the whole text unreadable rather than wrapping to 0.
INSTANTIATE_TEST_SUITE_P(
    Update, NewerVersion,
    ::testing::Values(
        // Newer than the built-in 1.0.0.
        VersionCase{"1.0.1", "1.0.0", true}, VersionCase{"v1.0.1", "1.0.0", true}, VersionCase{"1.1", "1.0.0", true},
        VersionCase{"2", "1.0.0", true}, VersionCase{"1.0.0.1", "1.0.0", true}, VersionCase{"1.0.10", "1.0.9", true},
        VersionCase{"1.0.4294967295", "1.0.0", true}, VersionCase{"1.01", "1.0.0", true},
        // Not newer: earlier, or the same build written with more or fewer zeros.
        VersionCase{"1.0.0", "1.0.0", false}, VersionCase{"1.0", "1.0.0", false},
        VersionCase{"1.0.0.0", "1.0.0", false}, VersionCase{"1.0.00000", "1.0.0", false},
        VersionCase{"0.9.9", "1.0.0", false}, VersionCase{"1.0.9", "1.0.10", false},
        VersionCase{"1.0.0", "1.0.0.1", false},
        // Not versions at all: never newer, whatever their numbers.
        VersionCase{"1.x.1", "1.0.0", false}, VersionCase{"vvvv2", "1.0.0", false},
        VersionCase{"1.0.1-beta", "1.0.0", false}, VersionCase{"V1.0.1", "1.0.0", false},
        VersionCase{"+1.+0.+1", "1.0.0", false}, VersionCase{"1..1", "1.0.0", false},
        VersionCase{"2.", "1.0.0", false}, VersionCase{".2", "1.0.0", false}, VersionCase{"", "1.0.0", false},
        VersionCase{"v", "1.0.0", false}, VersionCase{"1.-1", "1.0.0", false}, VersionCase{" 2", "1.0.0", false},
        VersionCase{"2 ", "1.0.0", false}, VersionCase{"1.0.4294967296", "1.0.0", false},
        VersionCase{"1.0.99999999999999999999", "1.0.0", false}, VersionCase{"2\n", "1.0.0", false},
        // Nothing is newer than a current version that does not read.
        VersionCase{"2.0.0", "1.0.0-dev", false}, VersionCase{"", "", false}));

// Leading zeros are dropped per part, as in 007 to 7, and the v is not part of the result.
TEST(VersionText, ParsesToItsNumbers) {
    EXPECT_EQ(parse_version("v1.20.3"), (std::vector<uint32_t>{1, 20, 3}));
    EXPECT_EQ(parse_version("0"), (std::vector<uint32_t>{0}));
    EXPECT_EQ(parse_version("4294967295.007"), (std::vector<uint32_t>{4294967295u, 7}));
    EXPECT_EQ(parse_version("1.x.1"), std::nullopt);
}

// Two texts that both fail to parse are not the same version, even when they are equal byte for
// byte.
TEST(VersionText, SameVersionIgnoresTrailingZerosAndTheV) {
    EXPECT_TRUE(same_version("v1.0.1", "1.0.1.0"));
    EXPECT_FALSE(same_version("1.0.1", "1.0.2"));
    EXPECT_FALSE(same_version("1.0.1-beta", "1.0.1-beta"));
}

}  // namespace
}  // namespace qz
