// The bounded readers and the version parser: a capped body collected in
// pieces of any size, version texts and their order, history entries cut
// to what a full history may hold, catalog answers with broken UTF-8, and
// the mark of a version folder.
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "catalog/record_reader.h"
#include "common/utf8.h"
#include "fuzz_check.h"
#include "history/history.h"
#include "process/capped_text.h"
#include "update/app_folder.h"
#include "update/version.h"

namespace {

using namespace qz;

// The first two bytes give the cap, each next one the size of the next piece.
void capped_in_pieces(std::string_view text) {
    if (text.size() < 2) return;
    const size_t cap = static_cast<unsigned char>(text[0]) * 64 + static_cast<unsigned char>(text[1]);
    text.remove_prefix(2);
    CappedText sink(cap);
    size_t fed = 0;
    bool refused = false;
    while (!text.empty()) {
        const size_t n = std::min<size_t>(text.size(), 1 + static_cast<unsigned char>(text[0]) % 97);
        const bool kept = sink.append(text.substr(0, n));
        FUZZ_CHECK(kept == (!refused && fed + n <= cap));
        refused = refused || !kept;
        fed += n;
        text.remove_prefix(n);
    }
    FUZZ_CHECK(sink.text().size() == std::min(fed, cap));
    FUZZ_CHECK(sink.overflowed() == (fed > cap));
}

// Two version texts, one per line.
void versions(std::string_view text) {
    const size_t split = text.find('\n');
    const std::string_view a = text.substr(0, split);
    const std::string_view b = split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
    const auto pa = parse_version(a);
    FUZZ_CHECK(!is_newer_version(a, a));
    FUZZ_CHECK(!(is_newer_version(a, b) && is_newer_version(b, a)));
    FUZZ_CHECK(same_version(a, b) == same_version(b, a));
    if (!pa) {
        FUZZ_CHECK(!is_newer_version(a, b) && !is_newer_version(b, a) && !same_version(a, b));
        return;
    }
    // Written back as numbers, with a zero more, it is the same version.
    std::string written;
    for (uint32_t n : *pa) written += (written.empty() ? "" : ".") + std::to_string(n);
    FUZZ_CHECK(same_version(a, written) && same_version(a, written + ".0"));
    FUZZ_CHECK(is_newer_version(written + ".1", a));
    if (parse_version(b)) {
        const int order = is_newer_version(a, b) + is_newer_version(b, a) + same_version(a, b);
        FUZZ_CHECK(order == 1);
    }
}

// Each bounded entry takes at most a thirtieth of the read cap, so a full
// history fits; and it reads back as itself.
void bounded_history(std::string_view text) {
    auto items = parse_history(text);
    if (!items) return;
    for (HistoryItem& h : *items) {
        auto kept = bounded_history_item(std::move(h));
        if (!kept) continue;
        FUZZ_CHECK(kept->last_pos_secs >= 0 && kept->last_pos_secs <= HISTORY_MAX_SECS);
        FUZZ_CHECK(kept->duration_secs >= 0 && kept->duration_secs <= HISTORY_MAX_SECS);
        FUZZ_CHECK(utf8::length(kept->movie_title) <= HISTORY_TEXT_MAX_CHARS);
        const std::string one = serialize_history({*kept});
        // "[\n" and "\n]" once for the file, ",\n" between entries.
        FUZZ_CHECK(4 + HISTORY_MAX_ENTRIES * (one.size() - 4 + 2) <= HISTORY_MAX_BYTES);
        auto again = parse_history(one);
        FUZZ_CHECK(again && again->size() == 1 && serialize_history(*again) == one);
    }
}

// Any bytes, once malformed sequences are replaced, read back as a title.
void catalog_utf8(std::string_view text) {
    const std::string valid = utf8::make_valid(text);
    FUZZ_CHECK(utf8::is_valid(valid));
    if (utf8::is_valid(text)) FUZZ_CHECK(valid == text);
    (void)read_media_items(valid);
    const nlohmann::json item = {{"id", "a"}, {"title", valid}, {"slug", "s"}};
    auto items = read_media_items("[" + item.dump() + "]");
    auto* list = std::get_if<std::vector<MediaItem>>(&items);
    FUZZ_CHECK(list && list->size() == 1 && (*list)[0].title == valid);
}

void installed_mark(std::string_view text) {
    if (auto seq = installed_mark_sequence(text)) {
        FUZZ_CHECK(*seq <= 999999999u);
        FUZZ_CHECK(installed_mark_sequence(std::to_string(*seq) + " 1.0.1\n") == seq);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [which, text] = fuzz::select(data, size);
    switch (which % 5) {
        case 0:
            capped_in_pieces(text);
            break;
        case 1:
            versions(text);
            break;
        case 2:
            bounded_history(text);
            break;
        case 3:
            catalog_utf8(text);
            break;
        case 4:
            installed_mark(text);
            break;
    }
    return 0;
}
