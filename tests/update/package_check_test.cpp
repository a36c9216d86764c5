// SHA-256 and Ed25519 checks of update packages, and where an update is
// staged beside its target.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/signing_key.h"
#include "update/package_check.h"
#include "update/app_folder.h"

namespace qz {
namespace {

// Checks the update package helpers through their results alone: SHA-256 hex digests of fixed
// texts, hex decoding that accepts only an exact byte count, Ed25519 verification that fails once
// the bytes, the signature or the key change, and reading the sequence number from a version
// folder's mark text. The tests share no state, so they run in any order.
TEST(PackageCheck, Sha256OfKnownTexts) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("The quick brown fox jumps over the lazy dog"),
              "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
}

// One decoding input: hex is the text, length the number of bytes demanded, and bytes the expected
// result, or nullopt when decoding must fail.
struct HexCase {
    const char* name;
    std::string hex;
    size_t length;
    std::optional<std::string> bytes;
};
// Lets gtest name a failing case by its name instead of dumping every field.
void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class HexDecoding : public ::testing::TestWithParam<HexCase> {};

// Only white space around the digits is tolerated; "00ff" with length 3 fails instead of giving
// two bytes.
TEST_P(HexDecoding, ExactLengthOnly) { EXPECT_EQ(decode_hex(GetParam().hex, GetParam().length), GetParam().bytes); }

// The test names come from each case's name field, so those names must stay unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, HexDecoding,
                         ::testing::Values(HexCase{"Lower", "00ff7a", 3, std::string("\x00\xff\x7a", 3)},
                                           HexCase{"Upper", "00FF7A", 3, std::string("\x00\xff\x7a", 3)},
                                           HexCase{"WhiteSpaceAround", " 00ff7a\n", 3, std::string("\x00\xff\x7a", 3)},
                                           HexCase{"TooShort", "00ff", 3, std::nullopt},
                                           HexCase{"TooLong", "00ff7a00", 3, std::nullopt},
                                           HexCase{"OddDigits", "00ff7", 3, std::nullopt},
                                           HexCase{"NotHex", "00fg7a", 3, std::nullopt},
                                           HexCase{"SpaceInside", "00 ff7a", 3, std::nullopt},
                                           HexCase{"ColonSeparated", "00:ff:7a", 3, std::nullopt},
                                           HexCase{"Empty", "", 3, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackageCheck, SignatureVerifiesOnlyForItsBytesAndKey) {
    const test::SigningKey key(1), other(2);
    const std::string package = "PK\x03\x04 package bytes";
    const std::string sig = key.sign_hex(package);
    EXPECT_TRUE(ed25519_signature_valid(package, sig, key.public_hex()));
    EXPECT_FALSE(ed25519_signature_valid(package + " ", sig, key.public_hex()));
    EXPECT_FALSE(ed25519_signature_valid(package, sig, other.public_hex()));
    EXPECT_FALSE(ed25519_signature_valid(package, other.sign_hex(package), key.public_hex()));
    EXPECT_FALSE(ed25519_signature_valid(package, "", key.public_hex()));
    EXPECT_FALSE(ed25519_signature_valid(package, sig, ""));
    // Cutting the 128-digit signature to 126 digits drops its last byte, so a short signature is
    // refused, not padded.
    EXPECT_FALSE(ed25519_signature_valid(package, sig.substr(0, 126), key.public_hex()));
    // Shifting the key's hex by one byte keeps its 64 digits but moves every byte, so the key no
    // longer matches.
    EXPECT_FALSE(ed25519_signature_valid(package, sig, key.public_hex().substr(2) + "00"));
    // An all-zero key or signature never verifies.
    EXPECT_FALSE(ed25519_signature_valid(package, std::string(128, '0'), std::string(64, '0')));
}

// The mark of a version folder, read as launch.sh reads it.
TEST(InstalledMark, SequenceIsTheFirstWordOfNineDigitsAtMost) {
    // Each pair is a mark text and the sequence expected from it, or nullopt. Spaces and tabs
    // before the number are skipped but a newline is not; leading zeros are allowed, so "007"
    // gives 7; ten digits are too many; and the number must end at the text's end or at white
    // space other than a carriage return, so "7\r\n" and "7x" fail.
    const std::pair<std::string, std::optional<uint64_t>> cases[] = {
        {"1 1.0.1\n", 1},     {"42", 42},          {" \t7\t1.0\n", 7},   {"007 x", 7},
        {"999999999 v", 999999999u}, {"1234567890 v", std::nullopt}, {"x 1", std::nullopt},
        {"7x 1.0", std::nullopt},    {"", std::nullopt},            {"\n9 1.0", std::nullopt},
        {"-1 1.0", std::nullopt},    {"7\r\n", std::nullopt},
    };
    // The text is printed in quotes on a failure so leading or trailing white space shows.
    for (const auto& [text, want] : cases) EXPECT_EQ(installed_mark_sequence(text), want) << '"' << text << '"';
}

}  // namespace
}  // namespace qz
