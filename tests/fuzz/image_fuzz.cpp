// Poster bytes from the network through the whole thumbnail pipeline: format
// detection, the PNG, JPEG and WebP decoders, scaling. A thumbnail that comes
// out fits the box and has all its pixels.
#include <variant>

#include "fuzz_check.h"
#include "thumbnail/thumbnail_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz;
    const auto [which, text] = fuzz::select(data, size);
    ThumbnailOptions options;
    options.scaled_decode = which % 2 == 0;
    auto result = make_thumbnail(text, options);
    if (auto* bitmap = std::get_if<RgbaBitmap>(&result)) {
        FUZZ_CHECK(bitmap->width >= 1 && bitmap->width <= THUMB_MAX_WIDTH);
        FUZZ_CHECK(bitmap->height >= 1 && bitmap->height <= THUMB_MAX_HEIGHT);
        FUZZ_CHECK(bitmap->pixels.size() == size_t(bitmap->width) * bitmap->height * 4);
    }
    return 0;
}
