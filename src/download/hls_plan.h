#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "download/download_item.h"

namespace qz {

// The pure half of an HLS download: which variant to take, which files to
// fetch and under what names, and the playlist that names the local copies.

// Against a hostile or broken server.
inline constexpr size_t HLS_MAX_SEGMENTS = 20000;

// The attributes of a tag's list ("BANDWIDTH=1,CODECS=\"a,b\""), quotes
// removed from quoted values.
std::map<std::string, std::string> parse_attribute_list(std::string_view list);

// Whether the text is a playlist at all: "#EXTM3U" first (after a byte order
// mark or white space).
bool is_playlist_text(std::string_view text);

// A variant playlist lists other playlists (#EXT-X-STREAM-INF).
bool is_variant_playlist(std::string_view text);

struct HlsVariant {
    std::string uri;  // as written
    uint64_t bandwidth = 0;
    uint32_t height = 0;  // 0 when the variant names no resolution
    std::string audio_group;
    bool operator==(const HlsVariant&) const = default;
};

struct VariantList {
    std::vector<HlsVariant> variants;
    // Audio groups that have a rendition of their own file (EXT-X-MEDIA with
    // a URI): a variant in one of them plays without sound on its own.
    std::vector<std::string> separate_audio_groups;
};

VariantList parse_variant_playlist(std::string_view text);

// The variant that best fits a screen of that height: the highest
// resolution not above it (the higher bandwidth on a tie), else the lowest
// resolution; variants that name no resolution count only when none does,
// and then the lowest bandwidth is taken. Nothing for an empty list.
std::optional<size_t> choose_variant(const std::vector<HlsVariant>& variants, uint32_t screen_height);

// The variant's playlist URL, or the refusal: a reference that is not
// http(s), or an audio track of its own.
std::variant<std::string, DownloadRefusal> variant_url(const VariantList& list, size_t index,
                                                       std::string_view playlist_url);

// A reference of a playlist made absolute against the playlist's URL, or
// nothing when it names another scheme than http(s) (file:, data:, skd:...).
std::optional<std::string> absolute_http_reference(std::string_view ref, std::string_view playlist_url);

enum class HlsFileKind { Segment, Key, Init };

struct HlsFile {
    HlsFileKind kind = HlsFileKind::Segment;
    std::string url;
    std::string name;  // inside the episode folder
    bool operator==(const HlsFile&) const = default;
};

struct HlsPlan {
    std::vector<HlsFile> files;  // in playlist order, each URL once
    size_t segment_count = 0;    // distinct media files among them
    std::string local_playlist;  // the playlist text naming the local files
};

// The files of a media playlist and its local copy. Refused: not a
// playlist, a live one (no #EXT-X-ENDLIST), no segment, more than
// HLS_MAX_SEGMENTS, a reference that is not http(s). Tags that name a file
// this plan does not fetch are left out of the copy, so it never reaches
// for the network.
std::variant<HlsPlan, DownloadRefusal> plan_media_playlist(std::string_view text, std::string_view playlist_url);

// The number of media references of a media playlist (its URI lines), to
// see whether it changed since it was planned.
size_t count_media_references(std::string_view text);

// The refusals the download worker gives besides the plan's own.
DownloadRefusal refusal_nested_too_deep();
DownloadRefusal refusal_playlist_changed();

}  // namespace qz
