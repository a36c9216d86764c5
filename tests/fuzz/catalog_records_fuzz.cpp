// Catalog answers (shelf, detail, search, extraction) and the catalog cache.
// A cache that reads must write back to text that reads the same.
#include <variant>

#include "catalog/catalog_cache.h"
#include "catalog/media_records.h"
#include "catalog/record_reader.h"
#include "fuzz_check.h"

// The first byte picks one of four catalog readers by which % 4 and the rest is the text. Only the
// cache reader's result is checked; the other readers just have to return without fault on any
// bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz;
    const auto [which, text] = fuzz::select(data, size);
    switch (which % 4) {
        case 0: {
            auto items = read_media_items(text);
            if (auto* list = std::get_if<std::vector<MediaItem>>(&items)) {
                for (const MediaItem& m : *list) {
                    (void)year_key(m.year);
                    // year_badge_text takes the year itself, so it is only called for items that
                    // carry one.
                    if (m.year) (void)year_badge_text(*m.year);
                }
                sort_newest_first(*list);
            }
            break;
        }
        case 1:
            (void)read_media_detail(text);
            break;
        case 2:
            (void)read_extract_resp(text);
            break;
        case 3: {
            auto map = read_catalog_map(text);
            if (auto* cache = std::get_if<CatalogMap>(&map)) {
                // The round trip compares the written text with its own rewrite, not with the
                // input, because the input may be laid out in many ways that read as the same map.
                const std::string written = serialize_catalog_cache(*cache);
                auto again = read_catalog_map(written);
                FUZZ_CHECK(std::holds_alternative<CatalogMap>(again));
                FUZZ_CHECK(serialize_catalog_cache(std::get<CatalogMap>(again)) == written);
            }
            break;
        }
    }
    return 0;
}
