/*
 * Helpers around a download item: state names read and written as text, progress share, a new item
 * built from a title's detail and an episode, lookup by episode key, the shared refusal texts, and
 * size formatting for the screens.
 */
#include "download/download_item.h"

#include <algorithm>
#include <cstdio>

namespace qz {

namespace {

// Both tables follow the enum's order, so an enum value used as an index lands on its own name.
constexpr const char* STATE_NAMES[] = {"queued", "downloading", "done", "failed"};
constexpr DownloadState STATES[] = {DownloadState::Queued, DownloadState::Downloading, DownloadState::Done,
                                    DownloadState::Failed};

// One template serves the const and the non-const find_download; the return type follows the
// constness of items, and nullptr is returned when no item matches.
template <class Items>
auto find_in(Items& items, const DownloadKey& key) -> decltype(&items[0]) {
    auto it = std::find_if(items.begin(), items.end(), [&](const DownloadItem& d) {
        return d.episode_number == key.episode_number && d.movie_id == key.movie_id;
    });
    return it == items.end() ? nullptr : &*it;
}

}  // namespace

// Indexes STATE_NAMES by the enum's numeric value.
std::string_view download_state_name(DownloadState state) { return STATE_NAMES[static_cast<size_t>(state)]; }

// Matching is exact and case-sensitive; any other text gives nothing.
std::optional<DownloadState> download_state_from_name(std::string_view name) {
    for (size_t i = 0; i < std::size(STATES); ++i) {
        if (name == STATE_NAMES[i]) return STATES[i];
    }
    return std::nullopt;
}

double download_fraction(const DownloadItem& item) {
    double f = 0.0;
    if (item.segments_total > 0) {
        f = static_cast<double>(item.segments_done) / static_cast<double>(item.segments_total);
    } else if (item.bytes_total > 0) {
        f = static_cast<double>(item.bytes_done) / static_cast<double>(item.bytes_total);
    }
    return std::clamp(f, 0.0, 1.0);
}

DownloadItem new_download(const MediaDetail& title, const EpisodeItem& episode, uint32_t number, uint64_t added_at) {
    DownloadItem item;
    item.movie_id = title.id;
    item.movie_title = title.title;
    item.movie_slug = title.slug;
    item.poster_url = title.thumbnail.value_or("");
    // An episode without a server name is filed under "Server 1"; a title without a thumbnail gets
    // an empty poster URL.
    item.server_name = episode.server_name.value_or("Server 1");
    item.episode_number = number;
    item.episode_title = episode.title;
    item.play_url = episode.url;
    item.added_at = added_at;
    return item;
}

const DownloadItem* find_download(const std::vector<DownloadItem>& items, const DownloadKey& key) {
    return find_in(items, key);
}

DownloadItem* find_download(std::vector<DownloadItem>& items, const DownloadKey& key) { return find_in(items, key); }

DownloadRefusal refusal_not_http() {
    return {"Địa chỉ tải không phải http(s)", "a reference that is not an http(s) URL"};
}

DownloadRefusal refusal_no_space() {
    return {"Thẻ nhớ không đủ chỗ trống", "less than 200 MB would be left free on the card"};
}

DownloadRefusal refusal_too_large() { return {"Tập quá lớn (trên 8 GB)", "the episode is larger than 8 GB"}; }

// Worked values: 3.2 GiB is at least one GB and under ten, so "%.1f GB" gives "3.2 GB"; 21 GiB
// gives "21 GB"; 850 MiB gives "850 MB". Rounding can show "1024 MB" just under a gigabyte and
// "10.0 GB" just under ten.
std::string size_text(uint64_t bytes) {
    constexpr double MB = 1024.0 * 1024.0;
    constexpr double GB = MB * 1024.0;
    const auto b = static_cast<double>(bytes);
    char text[32];
    if (b >= 10 * GB) {
        std::snprintf(text, sizeof text, "%.0f GB", b / GB);
    } else if (b >= GB) {
        std::snprintf(text, sizeof text, "%.1f GB", b / GB);
    } else {
        std::snprintf(text, sizeof text, "%.0f MB", b / MB);
    }
    return text;
}

}  // namespace qz
