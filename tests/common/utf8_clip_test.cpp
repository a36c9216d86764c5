// Cutting text from outside to a bounded, valid length.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/utf8.h"

namespace qz {
namespace {

// One row of the clip table: the input text, the limit in characters (not bytes), and the exact
// string the clip must return.
struct ClipCase {
    const char* name;
    std::string text;
    size_t max_chars;
    std::string want;
};
// Prints a failing row by its name alone, so the twenty-million-byte "huge" input is never dumped
// into the test log.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class Clip : public ::testing::TestWithParam<ClipCase> {};

// Besides the exact expected string, each row must come back no longer than its limit in
// characters and as valid UTF-8, even when the input held invalid bytes.
TEST_P(Clip, KeepsAtMostMaxCharacters) {
    const ClipCase& c = GetParam();
    const std::string got = utf8::clip(c.text, c.max_chars);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(utf8::length(got), c.max_chars);
    EXPECT_TRUE(utf8::is_valid(got));
}

// When the text is over the limit, the rows expect limit minus one characters plus "…": 201
// letters at 200 keep 199. A limit of one leaves only "…", and a limit of zero leaves nothing.
// Bytes that are not valid UTF-8 come back as U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Table, Clip,
    ::testing::Values(ClipCase{"short", "abc", 200, "abc"}, ClipCase{"empty", "", 200, ""},
                      ClipCase{"exactly_the_limit", std::string(200, 'a'), 200, std::string(200, 'a')},
                      ClipCase{"one_over", std::string(201, 'a'), 200, std::string(199, 'a') + "…"},
                      ClipCase{"huge", std::string(20'000'000, 'a'), 200, std::string(199, 'a') + "…"},
                      // Characters, not bytes: five two-byte letters fit in five.
                      ClipCase{"multibyte_fits", "ĐĐĐĐĐ", 5, "ĐĐĐĐĐ"}, ClipCase{"multibyte_cut", "ĐĐĐĐĐĐ", 5, "ĐĐĐĐ…"},
                      ClipCase{"invalid_bytes_replaced",
                               "a\xff\xfe"
                               "b",
                               200, "a\uFFFD\uFFFDb"},
                      ClipCase{"split_sequence_at_the_end", "ab\xe1\xbb", 200, "ab\uFFFD\uFFFD"},
                      ClipCase{"limit_one", "ab", 1, "…"}, ClipCase{"limit_zero", "ab", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
