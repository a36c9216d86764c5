/*
 * Turns HLS playlist text into download decisions without any I/O. A variant playlist is parsed
 * into its STREAM-INF variants and the audio groups that have their own rendition file;
 * choose_variant picks the variant that fits a screen height, and variant_url resolves it to an
 * http(s) URL or refuses it. For a media playlist, the Planner walks each line once, giving each
 * distinct segment, key and init URL a local file name and writing a rewritten playlist that names
 * those files. finish then refuses empty or unended playlists. Refusals pair a card text with a
 * log text.
 */
#include "download/hls_plan.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "download/download_paths.h"
#include "player/hls_rewrite.h"

namespace qz {

namespace {

constexpr std::string_view STREAM_INF = "#EXT-X-STREAM-INF:";
constexpr std::string_view MEDIA_TAG = "#EXT-X-MEDIA:";
constexpr std::string_view KEY_TAG = "#EXT-X-KEY:";
constexpr std::string_view MAP_TAG = "#EXT-X-MAP:";
constexpr std::string_view ENDLIST = "#EXT-X-ENDLIST";
constexpr std::string_view URI_ATTRIBUTE = "URI=\"";

// Parses the whole text as a decimal number. A sign, trailing characters, an empty text or
// overflow all give 0, so a missing or malformed BANDWIDTH counts as 0.
uint64_t to_number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// "1280x720" gives 720.
uint32_t resolution_height(std::string_view resolution) {
    // Splits at the first x or X. "1280" with no separator gives 0, and so does a height past
    // UINT32_MAX; choose_variant then treats the variant as naming no resolution.
    const size_t x = resolution.find_first_of("xX");
    if (x == std::string_view::npos) return 0;
    const uint64_t h = to_number(resolution.substr(x + 1));
    return h > UINT32_MAX ? 0 : static_cast<uint32_t>(h);
}

// Requires a letter, then only letters, digits, '+', '-' or '.' before the first colon. So
// "skd:abc" has a scheme, but "a/b:c" does not because '/' breaks the run, and ":x" does not
// because the colon comes first.
bool has_scheme(std::string_view ref) {
    const size_t colon = ref.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const unsigned char first = static_cast<unsigned char>(ref[0]);
    if (!std::isalpha(first)) return false;
    return std::all_of(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '+' || c == '-' || c == '.';
    });
}

// The value of the first URI="..." of a tag line, with where it sits.
struct UriValue {
    size_t start = 0;
    size_t end = 0;
    std::string_view value;
};

// Finds only the first URI=" and the next double quote. For
// '#EXT-X-KEY:METHOD=AES-128,URI="k.bin"', start is the index just past the opening quote and end
// is the closing quote's index. An unclosed quote gives nothing, and Planner::line then copies the
// line unchanged.
std::optional<UriValue> uri_value(std::string_view line) {
    const size_t attr = line.find(URI_ATTRIBUTE);
    if (attr == std::string_view::npos) return std::nullopt;
    const size_t start = attr + URI_ATTRIBUTE.size();
    const size_t end = line.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return UriValue{start, end, line.substr(start, end - start)};
}

// The prefix ends with the opening quote and the suffix starts with the closing one, so only the
// value between them is swapped.
std::string replace_uri(std::string_view line, const UriValue& uri, std::string_view local) {
    std::string out(line.substr(0, uri.start));
    out += local;
    out += line.substr(uri.end);
    return out;
}

bool starts_with_tag(std::string_view line, std::string_view tag) { return line.starts_with(tag); }

DownloadRefusal refusal(const char* card, const char* log) { return {card, log}; }

// Builds a plan line by line; each URL is fetched once under one name.
class Planner {
public:
    // Holds only a view of the URL, so the caller's string must outlive the Planner, as it does in
    // plan_media_playlist.
    explicit Planner(std::string_view playlist_url) : playlist_url_(playlist_url) {}

    // Every line that is not a tag is a segment reference. The ENDLIST and MAP flags are set
    // before the URI check, so they count even on lines without a URI. A KEY line with no URI
    // (such as METHOD=NONE) is copied as is. A MAP line sets has_map_ only for segments that come
    // after it.
    std::optional<DownloadRefusal> line(const std::string& line) {
        if (!line.starts_with('#')) return segment(line);
        if (line == ENDLIST) ended_ = true;
        if (starts_with_tag(line, MAP_TAG)) has_map_ = true;
        const std::optional<UriValue> uri = uri_value(line);
        if (!uri) {
            emit(line);
            return std::nullopt;
        }
        const bool key = starts_with_tag(line, KEY_TAG);
        if (!key && !starts_with_tag(line, MAP_TAG)) return std::nullopt;  // names a file not fetched
        auto url = absolute_http_reference(uri->value, playlist_url_);
        if (!url) return refusal_not_http();
        emit(replace_uri(line, *uri, file_for(key ? HlsFileKind::Key : HlsFileKind::Init, *url)));
        return std::nullopt;
    }

    // The empty check comes first, so an empty live playlist is reported as empty. plan_ is moved
    // out, so the Planner is spent afterwards.
    std::variant<HlsPlan, DownloadRefusal> finish() {
        if (plan_.segment_count == 0) return refusal("Danh sách phát trống", "playlist lists no segment");
        if (!ended_) return refusal("Không tải được phát trực tiếp", "live playlist (no #EXT-X-ENDLIST)");
        return std::move(plan_);
    }

private:
    // The file is added before the count check, so the refusal comes on the 20001st distinct
    // segment URL. A repeated URL reuses its existing name and never raises segment_count.
    std::optional<DownloadRefusal> segment(const std::string& ref) {
        auto url = absolute_http_reference(ref, playlist_url_);
        if (!url) return refusal_not_http();
        emit(file_for(HlsFileKind::Segment, *url));
        if (plan_.segment_count > HLS_MAX_SEGMENTS) {
            return refusal("Quá nhiều đoạn (trên 20000)", "playlist lists more than 20000 segments");
        }
        return std::nullopt;
    }

    // Keyed on kind plus URL, so one URL used both as a key and as a segment gets two files. The
    // index stored is the position push_back is about to fill. Example: segments a, b, a get
    // numbers 0 and 1, the third reuses a's name, and segment_count ends at 2.
    std::string file_for(HlsFileKind kind, const std::string& url) {
        // An index, not a search of the list: 20,000 segments would take
        // 200 million comparisons.
        const auto [known, added] = index_.try_emplace({kind, url}, plan_.files.size());
        if (!added) return plan_.files[known->second].name;
        std::string name;
        switch (kind) {
            case HlsFileKind::Segment:
                name = segment_file_name(plan_.segment_count++, segment_extension(url));
                break;
            case HlsFileKind::Key:
                name = key_file_name(keys_++);
                break;
            case HlsFileKind::Init:
                name = init_file_name(inits_++);
                break;
        }
        plan_.files.push_back({kind, url, name});
        return name;
    }

    // The URL's own media extension when it has one ffmpeg's HLS reader
    // accepts for a local file, else what the stream's container suggests.
    std::string segment_extension(const std::string& url) const {
        // The extension must match one of these exactly, so "TS" in capitals falls back. With a
        // MAP seen, the fallback is m4s rather than ts.
        const std::string ext = url_extension(url);
        for (const char* known : {"ts", "m4s", "mp4", "m4v", "aac", "m4a", "mp3", "ac3"}) {
            if (ext == known) return ext;
        }
        return has_map_ ? "m4s" : "ts";
    }

    void emit(std::string_view line) {
        plan_.local_playlist += line;
        plan_.local_playlist += '\n';
    }

    std::string_view playlist_url_;
    HlsPlan plan_;
    std::map<std::pair<HlsFileKind, std::string>, size_t> index_;  // of plan_.files
    size_t keys_ = 0;
    size_t inits_ = 0;
    bool ended_ = false;
    bool has_map_ = false;
};

}  // namespace

// Walks NAME=VALUE pairs split by commas. A quoted value may hold commas and loses its quotes, and
// anything after the closing quote up to the next comma is dropped. Example: for
// 'BANDWIDTH=1,CODECS="a,b"', BANDWIDTH is "1" (i then moves to 12), and CODECS is read from index
// 20 up to the quote at 23, giving "a,b". Names are not trimmed, a later duplicate overwrites an
// earlier one, and parsing stops at the first piece without '='.
std::map<std::string, std::string> parse_attribute_list(std::string_view list) {
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i < list.size()) {
        const size_t eq = list.find('=', i);
        if (eq == std::string_view::npos) break;
        std::string name(list.substr(i, eq - i));
        size_t j = eq + 1;
        std::string value;
        if (j < list.size() && list[j] == '"') {
            const size_t close = list.find('"', j + 1);
            const size_t stop = close == std::string_view::npos ? list.size() : close;
            value = list.substr(j + 1, stop - j - 1);
            j = close == std::string_view::npos ? list.size() : close + 1;
            const size_t comma = list.find(',', j);
            j = comma == std::string_view::npos ? list.size() : comma;
        } else {
            const size_t comma = list.find(',', j);
            const size_t stop = comma == std::string_view::npos ? list.size() : comma;
            value = list.substr(j, stop - j);
            j = stop;
        }
        out[std::move(name)] = std::move(value);
        i = j + 1;
    }
    return out;
}

bool is_playlist_text(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Spaces, tabs and line breaks before the tag are skipped. An empty or all-blank text is not a
    // playlist.
    const size_t start = text.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && text.substr(start).starts_with("#EXTM3U");
}

// A plain substring search, so the tag counts wherever it appears in the text.
bool is_variant_playlist(std::string_view text) { return text.find(STREAM_INF) != std::string_view::npos; }

// A STREAM-INF line opens a pending variant that takes the next non-tag line as its URI. A second
// STREAM-INF before any URI replaces the first, and a trailing one with no URI is dropped.
// operator[] supplies empty values for missing attributes, which become 0 or "". MEDIA lines may
// appear before or after the variants, since variant_url checks the groups only later.
VariantList parse_variant_playlist(std::string_view text) {
    VariantList list;
    std::optional<HlsVariant> pending;
    for (const std::string& line : playlist_lines(text)) {
        if (line.starts_with(STREAM_INF)) {
            auto attributes = parse_attribute_list(std::string_view(line).substr(STREAM_INF.size()));
            pending = HlsVariant{{}, to_number(attributes["BANDWIDTH"]), resolution_height(attributes["RESOLUTION"]),
                                 attributes["AUDIO"]};
        } else if (line.starts_with(MEDIA_TAG)) {
            auto attributes = parse_attribute_list(std::string_view(line).substr(MEDIA_TAG.size()));
            if (attributes["TYPE"] == "AUDIO" && attributes.contains("URI")) {
                list.separate_audio_groups.push_back(attributes["GROUP-ID"]);
            }
        } else if (!line.starts_with('#') && pending) {
            pending->uri = line;
            list.variants.push_back(std::move(*pending));
            pending.reset();
        }
    }
    return list;
}

// Example: with heights 360, 720 and 1080 and a screen of 800, fit is 720. With a screen of 240
// nothing fits, so the lowest, 360, is taken. If every height is 0, both fit and lowest stay empty
// and thinnest is returned. Strict comparisons keep the earlier index on an exact tie.
std::optional<size_t> choose_variant(const std::vector<HlsVariant>& variants, uint32_t screen_height) {
    std::optional<size_t> fit;
    std::optional<size_t> lowest;
    std::optional<size_t> thinnest;  // lowest bandwidth, when no variant names a resolution
    for (size_t i = 0; i < variants.size(); ++i) {
        const HlsVariant& v = variants[i];
        if (!thinnest || v.bandwidth < variants[*thinnest].bandwidth) thinnest = i;
        if (v.height == 0) continue;
        if (v.height <= screen_height) {
            const HlsVariant* best = fit ? &variants[*fit] : nullptr;
            if (!best || v.height > best->height || (v.height == best->height && v.bandwidth > best->bandwidth)) {
                fit = i;
            }
        }
        const HlsVariant* low = lowest ? &variants[*lowest] : nullptr;
        if (!low || v.height < low->height || (v.height == low->height && v.bandwidth < low->bandwidth)) lowest = i;
    }
    if (fit) return fit;
    if (lowest) return lowest;
    return thinnest;
}

// at() throws std::out_of_range for a bad index. The audio check runs before resolving, and a
// variant whose audio group has no URI rendition is accepted.
std::variant<std::string, DownloadRefusal> variant_url(const VariantList& list, size_t index,
                                                       std::string_view playlist_url) {
    const HlsVariant& v = list.variants.at(index);
    const auto& groups = list.separate_audio_groups;
    if (!v.audio_group.empty() && std::find(groups.begin(), groups.end(), v.audio_group) != groups.end()) {
        return refusal("Không hỗ trợ âm thanh tách riêng", "the variant's audio is a rendition of its own");
    }
    auto url = absolute_http_reference(v.uri, playlist_url);
    if (!url) return refusal_not_http();
    return std::move(*url);
}

std::optional<std::string> absolute_http_reference(std::string_view ref, std::string_view playlist_url) {
    if (ref.starts_with("//")) {
        const size_t scheme = playlist_url.find("://");
        if (scheme == std::string_view::npos) return std::nullopt;
        return std::string(playlist_url.substr(0, scheme + 1)) + std::string(ref);
    }
    if (has_scheme(ref) && !ref.starts_with("http://") && !ref.starts_with("https://")) return std::nullopt;
    std::string url = resolve_playlist_reference(ref, playlist_url);
    if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;
    return url;
}

std::variant<HlsPlan, DownloadRefusal> plan_media_playlist(std::string_view text, std::string_view playlist_url) {
    if (!is_playlist_text(text)) return refusal("Danh sách phát không hợp lệ", "not an HLS playlist");
    Planner planner(playlist_url);
    for (const std::string& line : playlist_lines(text)) {
        if (auto refused = planner.line(line)) return std::move(*refused);
    }
    return planner.finish();
}

// Counts every non-tag line, repeats included, so it can exceed a plan's segment_count when URLs
// repeat; key and map references are not counted.
size_t count_media_references(std::string_view text) {
    size_t n = 0;
    for (const std::string& line : playlist_lines(text))
        n += !line.starts_with('#');
    return n;
}

DownloadRefusal refusal_nested_too_deep() {
    return refusal("Danh sách phát lồng quá 3 lớp", "variant playlists nested more than 3 deep");
}

DownloadRefusal refusal_playlist_changed() {
    return refusal("Danh sách phát thay đổi khi đang tải", "the playlist changed while downloading");
}

}  // namespace qz
