// SHA-256 and Ed25519 checks of update packages, and where an update is
// staged beside its target.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/signing_key.h"
#include "update/package_check.h"
#include "update/update_staging.h"

namespace qz {
namespace {

TEST(PackageCheck, Sha256OfKnownTexts) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("The quick brown fox jumps over the lazy dog"),
              "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
}

struct HexCase {
    const char* name;
    std::string hex;
    size_t length;
    std::optional<std::string> bytes;
};
void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class HexDecoding : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexDecoding, ExactLengthOnly) { EXPECT_EQ(decode_hex(GetParam().hex, GetParam().length), GetParam().bytes); }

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
    EXPECT_FALSE(ed25519_signature_valid(package, sig.substr(0, 126), key.public_hex()));
    EXPECT_FALSE(ed25519_signature_valid(package, sig, key.public_hex().substr(2) + "00"));
    // An all-zero key or signature never verifies.
    EXPECT_FALSE(ed25519_signature_valid(package, std::string(128, '0'), std::string(64, '0')));
}

struct StagingCase {
    const char* name;
    std::string target;
    std::optional<StagingPaths> expected;
};
void PrintTo(const StagingCase& c, std::ostream* os) { *os << c.name; }

class Staging : public ::testing::TestWithParam<StagingCase> {};

TEST_P(Staging, BesideTheTarget) {
    const auto got = staging_paths_for(GetParam().target);
    ASSERT_EQ(got.has_value(), GetParam().expected.has_value());
    if (!got) return;
    EXPECT_EQ(got->target, GetParam().expected->target);
    EXPECT_EQ(got->staging, GetParam().expected->staging);
    EXPECT_EQ(got->old, GetParam().expected->old);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Staging,
    ::testing::Values(
        StagingCase{"AppFolder", "/mnt/SDCARD/Apps/qz-nuvalto",
                    StagingPaths{"/mnt/SDCARD/Apps/qz-nuvalto", "/mnt/SDCARD/Apps/.qz-nuvalto.update",
                                 "/mnt/SDCARD/Apps/.qz-nuvalto.old"}},
        StagingCase{"TrailingSlash", "/opt/x/", StagingPaths{"/opt/x", "/opt/.x.update", "/opt/.x.old"}},
        StagingCase{"DotDotResolved", "/opt/y/../x", StagingPaths{"/opt/x", "/opt/.x.update", "/opt/.x.old"}},
        StagingCase{"Relative", "x", std::nullopt}, StagingCase{"Root", "/", std::nullopt},
        StagingCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
