/*
 * Runs parse_ota_manifest over a table of texts, each paired with the OtaManifest it must yield or
 * with nullopt when it must be refused. Valid cases wrap the four required string fields, plus an
 * optional tail, in braces and are compared field by field with a fixture from manifest(). The
 * table fixes how strict the reader is: optional fields need the right JSON type and may not be
 * null, top-level keys may not repeat, and only a single object is accepted, with surrounding
 * whitespace or a leading byte order mark allowed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "update/ota_manifest_reader.h"

namespace qz {
namespace {

// name is also the gtest parameter name, through the generator lambda at the end of the
// instantiation, so it must be unique and use only letters, digits and underscores.
struct ManifestCase {
    const char* name;
    std::string text;
    std::optional<OtaManifest> expected;
};

void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

// The four required values match REQUIRED, and the defaults (empty, 0.0f, empty) are what a case
// expects when it leaves that optional field out.
OtaManifest manifest(std::string sha256 = "", float size_mb = 0.0f, std::string signature = "") {
    return OtaManifest{"1.0.1", "Spring", "Fixes", "http://h/p.zip", std::move(sha256), size_mb, std::move(signature)};
}

const std::string REQUIRED =
    R"("version": "1.0.1", "name": "Spring", "changelog": "Fixes", "download_url": "http://h/p.zip")";

// REQUIRED ends without a comma, so a non-empty extra tail must begin with its own; an empty tail
// gives the required fields alone.
ManifestCase valid(const char* name, const std::string& extra, OtaManifest m) {
    return {name, "{" + REQUIRED + extra + "}", std::move(m)};
}
ManifestCase invalid(const char* name, const std::string& text) { return {name, text, std::nullopt}; }

class ManifestReading : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestReading, ReadsStrictly) {
    const auto& c = GetParam();
    auto got = parse_ota_manifest(c.text);
    // Acceptance must agree first; on a mismatch the text is printed and the test stops before an
    // empty optional is dereferenced.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (!got) return;
    EXPECT_EQ(got->version, c.expected->version);
    EXPECT_EQ(got->name, c.expected->name);
    EXPECT_EQ(got->changelog, c.expected->changelog);
    EXPECT_EQ(got->download_url, c.expected->download_url);
    EXPECT_EQ(got->sha256, c.expected->sha256);
    // Equal within a few units in the last place, so a parsed 12 or -0.25e1 matches 12.0f or
    // -2.5f.
    EXPECT_FLOAT_EQ(got->size_mb, c.expected->size_mb);
    EXPECT_EQ(got->signature, c.expected->signature);
}

// Repeated keys nested inside an unknown key's value are accepted (UnknownKeysSkipped), while a
// repeated top-level key is refused even when both values are equal (SignatureTwice,
// DuplicateUnknownKey).
INSTANTIATE_TEST_SUITE_P(
    Update, ManifestReading,
    ::testing::Values(
        valid("RequiredOnly", "", manifest()),
        valid("AllFields", R"(, "sha256": "AbC", "size_mb": 12.5)", manifest("AbC", 12.5f)),
        valid("Signature", R"(, "signature": "0aF9")", manifest("", 0.0f, "0aF9")),
        valid("IntegerSize", R"(, "size_mb": 12)", manifest("", 12.0f)),
        valid("NegativeSize", R"(, "size_mb": -0.25e1)", manifest("", -2.5f)),
        valid("UnknownKeysSkipped", R"(, "extra": {"a": 1, "a": 2}, "list": [null, {"b": true}])", manifest()),
        ManifestCase{"SurroundingWhiteSpace", " \n\t{" + REQUIRED + "}\r\n ", manifest()},
        ManifestCase{"ByteOrderMark", "\xEF\xBB\xBF{" + REQUIRED + "}", manifest()},
        ManifestCase{"EscapesAndUtf8",
                     R"({"version": "v2", "name": "Bản \"mới\"", "changelog": "a\nb\u00e9", "download_url": ""})",
                     OtaManifest{"v2", "Bản \"mới\"", "a\nbé", "", "", 0.0f}},
        invalid("SizeNull", "{" + REQUIRED + R"(, "size_mb": null})"),
        invalid("SizeString", "{" + REQUIRED + R"(, "size_mb": "12"})"),
        invalid("SizeOutOfRange", "{" + REQUIRED + R"(, "size_mb": 1e400})"),
        invalid("ShaNull", "{" + REQUIRED + R"(, "sha256": null})"),
        invalid("ShaNumber", "{" + REQUIRED + R"(, "sha256": 5})"),
        invalid("SignatureNull", "{" + REQUIRED + R"(, "signature": null})"),
        invalid("SignatureList", "{" + REQUIRED + R"(, "signature": ["ab"]})"),
        invalid("SignatureTwice", "{" + REQUIRED + R"(, "signature": "ab", "signature": "ab"})"),
        invalid("VersionMissing", R"({"name": "n", "changelog": "c", "download_url": "u"})"),
        invalid("NameMissing", R"({"version": "1", "changelog": "c", "download_url": "u"})"),
        invalid("ChangelogMissing", R"({"version": "1", "name": "n", "download_url": "u"})"),
        invalid("DownloadUrlMissing", R"({"version": "1", "name": "n", "changelog": "c"})"),
        invalid("VersionNumber", R"({"version": 1.1, "name": "n", "changelog": "c", "download_url": "u"})"),
        invalid("NameNull", R"({"version": "1", "name": null, "changelog": "c", "download_url": "u"})"),
        invalid("DuplicateVersion", "{" + REQUIRED + R"(, "version": "9.9.9"})"),
        invalid("DuplicateUnknownKey", "{" + REQUIRED + R"(, "x": 1, "x": 1})"),
        invalid("TrailingText", "{" + REQUIRED + "} {}"),
        invalid("TopLevelArray", "[{" + REQUIRED + "}]"),
        invalid("Empty", ""), invalid("HtmlErrorPage", "<html><body>404 Not Found</body></html>"),
        invalid("Truncated", "{" + REQUIRED)),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
