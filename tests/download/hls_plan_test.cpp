// The pure half of an HLS download: which variant fits the screen, which
// files a media playlist needs under which names, the local playlist that
// names them, and the refusals against a hostile or broken origin.
#include "download/hls_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace qz {
namespace {

const std::string BASE = "http://cdn.test/show/ep1/index.m3u8";

// Plans a media playlist the test expects to be accepted. A refusal is recorded as a test failure
// with its log text, and an empty HlsPlan is returned so the calling test fails on its own
// expectations instead of on a bad std::get.
HlsPlan plan_of(const std::string& text) {
    auto planned = plan_media_playlist(text, BASE);
    if (auto* refused = std::get_if<DownloadRefusal>(&planned)) {
        ADD_FAILURE() << "refused: " << refused->log_text;
        return {};
    }
    return std::get<HlsPlan>(planned);
}

// One row of the variant table. The name becomes the test suffix, and chosen is the index into
// variants that the chooser must return, or nullopt when nothing can be chosen; each HlsVariant is
// braced as uri, bandwidth, height, audio group.
struct VariantCase {
    const char* name;
    std::vector<HlsVariant> variants;
    uint32_t screen_height;
    std::optional<size_t> chosen;
};

class ChooseVariant : public ::testing::TestWithParam<VariantCase> {};

// The chooser's result is compared as a std::optional, so an empty result and index 0 stay
// distinct.
TEST_P(ChooseVariant, PicksTheBestFitForTheScreen) {
    const VariantCase& c = GetParam();
    EXPECT_EQ(choose_variant(c.variants, c.screen_height), c.chosen);
}

// Worked rows: heights 360, 1080 and 720 on a 720 screen give index 2; 2160 and 1080 on a 720
// screen both overshoot, so the lower one, index 1, is taken; two 720 variants tie and the 3000000
// one wins; height 0 means no resolution was given, and among those the thinner bandwidth wins,
// while a variant with a height beats one without.
INSTANTIATE_TEST_SUITE_P(
    Table, ChooseVariant,
    ::testing::Values(
        VariantCase{"HighestNotAboveTheScreen",
                    {{"a", 800000, 360, ""}, {"b", 5000000, 1080, ""}, {"c", 2500000, 720, ""}},
                    720,
                    2},
        VariantCase{"BrickTakesTheHighestBelow768",
                    {{"a", 800000, 480, ""}, {"b", 2500000, 720, ""}, {"c", 5000000, 1080, ""}},
                    768,
                    1},
        VariantCase{"EveryVariantTooHighTakesTheLowest",
                    {{"a", 9000000, 2160, ""}, {"b", 5000000, 1080, ""}},
                    720,
                    1},
        VariantCase{"TieOnHeightTakesTheHigherBandwidth",
                    {{"a", 1000000, 720, ""}, {"b", 3000000, 720, ""}, {"c", 500000, 360, ""}},
                    720,
                    1},
        VariantCase{"NoResolutionsTakeTheThinnest", {{"a", 3000000, 0, ""}, {"b", 900000, 0, ""}}, 720, 1},
        VariantCase{"ResolutionsWinOverUnnamedOnes",
                    {{"a", 100000, 0, ""}, {"b", 2000000, 540, ""}},
                    720,
                    1},
        VariantCase{"EmptyListChoosesNothing", {}, 720, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The first variant's quoted CODECS holds a comma, yet BANDWIDTH and RESOLUTION still parse, and
// 640x360 is kept as the height 360 alone; the second keeps its AUDIO group name "aud".
TEST(VariantPlaylist, ReadsAttributesAndUrisAndRefusesSeparateAudio) {
    const std::string text =
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"vi\",URI=\"audio/vi.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\"\n"
        "low/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,AUDIO=\"aud\"\n"
        "hd/index.m3u8\n";
    ASSERT_TRUE(is_variant_playlist(text));
    const VariantList list = parse_variant_playlist(text);
    ASSERT_EQ(list.variants.size(), 2u);
    EXPECT_EQ(list.variants[0], (HlsVariant{"low/index.m3u8", 800000, 360, ""}));
    EXPECT_EQ(list.variants[1], (HlsVariant{"hd/index.m3u8", 2500000, 720, "aud"}));
    EXPECT_EQ(std::get<std::string>(variant_url(list, 0, BASE)), "http://cdn.test/show/ep1/low/index.m3u8");
    // The 720p variant plays its sound from a file of its own: not a copy
    // that plays whole.
    EXPECT_TRUE(std::holds_alternative<DownloadRefusal>(variant_url(list, 1, BASE)));
}

// A comma inside quotes does not split the list, and the quotes are dropped from the stored value.
TEST(AttributeList, QuotedValuesKeepTheirCommas) {
    const auto attributes = parse_attribute_list("BANDWIDTH=1,CODECS=\"a,b\",RESOLUTION=2x3,NAME=\"x\"");
    EXPECT_EQ(attributes.at("BANDWIDTH"), "1");
    EXPECT_EQ(attributes.at("CODECS"), "a,b");
    EXPECT_EQ(attributes.at("RESOLUTION"), "2x3");
    EXPECT_EQ(attributes.at("NAME"), "x");
}

// An absolute of nullopt marks a reference that must be refused.
struct ReferenceCase {
    const char* ref;
    std::optional<std::string> absolute;
};

// Relative, root-relative and scheme-relative references take what they lack from BASE; only http
// and https results survive, so the file, data, skd and ftp rows all yield nullopt.
TEST(AbsoluteHttpReference, ResolvesRelativeOnesAndRefusesOtherSchemes) {
    const ReferenceCase cases[] = {
        {"seg0.ts", "http://cdn.test/show/ep1/seg0.ts"},
        {"/abs/seg0.ts", "http://cdn.test/abs/seg0.ts"},
        {"//other.test/seg0.ts", "http://other.test/seg0.ts"},
        {"https://secure.test/k.bin", "https://secure.test/k.bin"},
        {"file:///etc/passwd", std::nullopt},
        {"data:text/plain,abc", std::nullopt},
        {"skd://key-id", std::nullopt},
        {"ftp://cdn.test/seg0.ts", std::nullopt},
    };
    for (const ReferenceCase& c : cases) {
        EXPECT_EQ(absolute_http_reference(c.ref, BASE), c.absolute) << c.ref;
    }
}

// The tag must come first, after an optional UTF-8 byte order mark and leading whitespace; a tag
// inside other text, or an empty body, does not count.
TEST(PlaylistText, StartsWithTheTagAfterAByteOrderMarkOrSpace) {
    EXPECT_TRUE(is_playlist_text("#EXTM3U\n"));
    EXPECT_TRUE(is_playlist_text("\xEF\xBB\xBF#EXTM3U\n"));
    EXPECT_TRUE(is_playlist_text("\r\n  #EXTM3U\n"));
    EXPECT_FALSE(is_playlist_text("<html>#EXTM3U</html>"));
    EXPECT_FALSE(is_playlist_text(""));
}

// AES key and init section fetched once each, segments in order with their
// own extensions, and the local copy naming only local files.
TEST(MediaPlaylist, PlansKeysInitAndSegmentsAndWritesALocalCopy) {
    // The same key URI appears twice, the second time without IV: the plan fetches it once as
    // key0.m4s, and both local KEY lines name that file. Query strings stay in the fetch URLs but
    // never reach local names, the extensionless segment is still named seg00002.m4s, and CRLF
    // endings become LF in the local copy.
    const std::string text =
        "#EXTM3U\r\n#EXT-X-VERSION:7\r\n#EXT-X-TARGETDURATION:4\r\n"
        "#EXT-X-MAP:URI=\"init.mp4\"\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.test/k1?t=9\",IV=0x000102030405060708090a0b0c0d0e0f\r\n"
        "#EXTINF:4.0,\r\nchunk-1.m4s?sig=a\r\n"
        "#EXTINF:4.0,\r\nchunk-2.m4s\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.test/k1?t=9\"\r\n"
        "#EXTINF:4.0,\r\nhttp://other.test/noext\r\n"
        "#EXT-X-ENDLIST\r\n";
    const HlsPlan plan = plan_of(text);
    // Files are listed in the order their tags appear: the MAP, then the first KEY, then the
    // segments by position with five-digit numbers.
    const std::vector<HlsFile> expected = {
        {HlsFileKind::Init, "http://cdn.test/show/ep1/init.mp4", "init0.mp4"},
        {HlsFileKind::Key, "https://keys.test/k1?t=9", "key0.m4s"},
        {HlsFileKind::Segment, "http://cdn.test/show/ep1/chunk-1.m4s?sig=a", "seg00000.m4s"},
        {HlsFileKind::Segment, "http://cdn.test/show/ep1/chunk-2.m4s", "seg00001.m4s"},
        {HlsFileKind::Segment, "http://other.test/noext", "seg00002.m4s"},
    };
    EXPECT_EQ(plan.files, expected);
    EXPECT_EQ(plan.segment_count, 3u);
    EXPECT_EQ(plan.local_playlist,
              "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:4\n"
              "#EXT-X-MAP:URI=\"init0.mp4\"\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"key0.m4s\",IV=0x000102030405060708090a0b0c0d0e0f\n"
              "#EXTINF:4.0,\nseg00000.m4s\n#EXTINF:4.0,\nseg00001.m4s\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"key0.m4s\"\n"
              "#EXTINF:4.0,\nseg00002.m4s\n#EXT-X-ENDLIST\n");
    // The count is 3, matching the three EXTINF entries rather than the five planned files.
    EXPECT_EQ(count_media_references(text), 3u);
}

// Byte ranges of one file: the file is fetched once and the ranges stay.
TEST(MediaPlaylist, ByteRangesOfOneFileFetchItOnce) {
    // Both ranges name all.ts, so it is one download named seg00000.ts and segment_count is 1;
    // both BYTERANGE tags are copied unchanged above the renamed file.
    const HlsPlan plan = plan_of(
        "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:1000@1000\nall.ts\n"
        "#EXT-X-ENDLIST\n");
    ASSERT_EQ(plan.files.size(), 1u);
    EXPECT_EQ(plan.files[0].name, "seg00000.ts");
    EXPECT_EQ(plan.segment_count, 1u);
    EXPECT_EQ(plan.local_playlist,
              "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:1000@0\nseg00000.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:1000@1000\n"
              "seg00000.ts\n#EXT-X-ENDLIST\n");
}

// Tags naming files the plan does not fetch (other renditions, previews)
// are left out, so the copy never reaches for the network.
TEST(MediaPlaylist, TagsNamingFilesNotFetchedAreLeftOut) {
    // The I-frame stream and preload hint lines are dropped whole, not rewritten, and s0.ts
    // becomes seg00000.ts.
    const HlsPlan plan = plan_of(
        "#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"iframes.m3u8\"\n"
        "#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"next.ts\"\n#EXTINF:2,\ns0.ts\n#EXT-X-ENDLIST\n");
    EXPECT_EQ(plan.local_playlist, "#EXTM3U\n#EXTINF:2,\nseg00000.ts\n#EXT-X-ENDLIST\n");
}

// card_text is the exact message the episode shows; log_text is not compared in this table.
struct RefusalCase {
    const char* name;
    std::string text;
    std::string card_text;
};

class MediaPlaylistRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MediaPlaylistRefusal, SaysWhyOnTheCard) {
    auto planned = plan_media_playlist(GetParam().text, BASE);
    ASSERT_TRUE(std::holds_alternative<DownloadRefusal>(planned));
    EXPECT_EQ(std::get<DownloadRefusal>(planned).card_text, GetParam().card_text);
}

// Builds a complete VOD playlist of n one-second segments s0.ts, s1.ts and so on, closed with
// EXT-X-ENDLIST so that only the count can cause a refusal.
std::string many_segments(size_t n) {
    std::string text = "#EXTM3U\n";
    for (size_t i = 0; i < n; ++i)
        text += "#EXTINF:1,\ns" + std::to_string(i) + ".ts\n";
    return text + "#EXT-X-ENDLIST\n";
}

// Without EXT-X-ENDLIST a playlist counts as live and is refused. A file: segment and a data: key
// get the same scheme message, and HLS_MAX_SEGMENTS + 1 segments goes over the limit.
INSTANTIATE_TEST_SUITE_P(
    Table, MediaPlaylistRefusal,
    ::testing::Values(
        RefusalCase{"NotAPlaylist", "<html>404</html>", "Danh sách phát không hợp lệ"},
        RefusalCase{"Live", "#EXTM3U\n#EXTINF:2,\ns0.ts\n", "Không tải được phát trực tiếp"},
        RefusalCase{"NoSegment", "#EXTM3U\n#EXT-X-ENDLIST\n", "Danh sách phát trống"},
        RefusalCase{"FileSegment", "#EXTM3U\n#EXTINF:2,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n",
                    "Địa chỉ tải không phải http(s)"},
        RefusalCase{"DataKey",
                    "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"data:;base64,AAAA\"\n#EXTINF:2,\ns0.ts\n"
                    "#EXT-X-ENDLIST\n",
                    "Địa chỉ tải không phải http(s)"},
        RefusalCase{"OverTwentyThousandSegments", many_segments(HLS_MAX_SEGMENTS + 1), "Quá nhiều đoạn (trên 20000)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is inclusive: exactly HLS_MAX_SEGMENTS segments still plan, and the last index fits
// the five-digit name seg19999.ts.
TEST(MediaPlaylist, TwentyThousandSegmentsAreStillPlanned) {
    const HlsPlan plan = plan_of(many_segments(HLS_MAX_SEGMENTS));
    EXPECT_EQ(plan.segment_count, HLS_MAX_SEGMENTS);
    EXPECT_EQ(plan.files.back().name, "seg19999.ts");
}

}  // namespace
}  // namespace qz
