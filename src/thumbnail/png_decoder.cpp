// PNG through libpng: every colour type and depth is expanded to 8-bit RGBA.
#include <csetjmp>
#include <cstring>
#include <optional>
#include <vector>

#include <png.h>

#include "thumbnail/box_reducer.h"
#include "thumbnail/image_decoders.h"

namespace qz {
namespace {

// Reads the 32-bit big-endian value at p, the byte order PNG uses for its header fields; the
// caller must make sure four bytes are readable.
uint32_t read_be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The whole file in memory, which libpng pulls from through read_from_memory; pos counts the bytes
// already handed out and never passes data.size().
struct PngReader {
    std::string_view data;
    size_t pos = 0;
};

void read_from_memory(png_structp png, png_bytep out, size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // The bytes left are size minus pos, which cannot wrap because pos only grows by lengths
    // already checked here. A read past the end raises a libpng error, which longjmps to run_png's
    // setjmp and ends as Corrupt.
    if (length > reader->data.size() - reader->pos) png_error(png, "truncated");
    std::memcpy(out, reader->data.data() + reader->pos, length);
    reader->pos += length;
}

// libpng's own handlers print to stderr; the decoder stays silent.
[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped; only errors end a decode.
void on_warning(png_structp, png_const_charp) {}

// Owns libpng's structures and the output, outside the setjmp frame.
struct PngJob {
    // Both stay null until decode_png creates them, and the destructor frees only what exists.
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReader reader;
    // One pointer per output row for png_read_image, filled by read_whole.
    std::vector<png_bytep> rows;
    // Scratch row of width * 4 bytes used only by read_reduced.
    std::vector<uint8_t> row;
    // Engaged only on the reduced path.
    std::optional<BoxReducer> reducer;
    DecodedImage out;
    // The result when run_png fails; only the size check in run_png changes it, to TooLarge.
    DecodeError failure = DecodeError::Corrupt;

    PngJob() = default;
    PngJob(const PngJob&) = delete;
    PngJob& operator=(const PngJob&) = delete;
    ~PngJob() {
        // When the info struct was never created, null is passed for it so libpng frees only the
        // read struct.
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// Returns whether the image has an alpha channel of its own (or tRNS).
bool set_rgba_transforms(png_structp png, png_infop info) {
    const int color_type = png_get_color_type(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // The transforms stack so every input ends as four 8-bit channels. For example, 2-bit grey
    // without tRNS is expanded to 8 bits, copied to R, G and B, and given a 0xff filler as alpha.
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (trns) png_set_tRNS_to_alpha(png);
    if (bit_depth == 16) png_set_scale_16(png);  // rounds, unlike strip_16
    if (!(color_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    // An image with tRNS already gets a real alpha channel from png_set_tRNS_to_alpha, so no
    // filler is added for it.
    const bool has_alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    if (!has_alpha) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // With interlacing, png_read_image runs every pass itself, while png_read_row would need each
    // row read once per pass; run_png therefore sends interlaced files only to read_whole.
    png_set_interlace_handling(png);
    // Applies the transforms to info, so png_get_rowbytes in run_png reports the transformed row
    // length.
    png_read_update_info(png, info);
    return has_alpha;
}

// Every row into a full-size bitmap.
void read_whole(PngJob& job, uint32_t width, uint32_t height) {
    // The reservation is kept in out.memory for the full frame of width * height * 4 bytes.
    job.out.memory = decode_budget().reserve(static_cast<size_t>(width) * height * 4);
    RgbaBitmap& bitmap = job.out.bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.pixels.resize(static_cast<size_t>(width) * height * 4);
    job.rows.resize(height);
    for (uint32_t y = 0; y < height; ++y)
        job.rows[y] = bitmap.pixels.data() + static_cast<size_t>(y) * width * 4;
    png_read_image(job.png, job.rows.data());
}

// One row at a time through a box reducer: a full frame never exists.
void read_reduced(PngJob& job, uint32_t width, uint32_t height, uint32_t factor) {
    // Each output side is the input side divided by factor, rounded up: 1000 x 1500 at factor 4
    // gives 250 x 375, so 375000 bytes.
    const size_t out_bytes = static_cast<size_t>((width + factor - 1) / factor) * ((height + factor - 1) / factor) * 4;
    // Three rows of width * 4 bytes are reserved on top of the output.
    job.out.memory = decode_budget().reserve(out_bytes + static_cast<size_t>(width) * 4 * 3);
    // run_png has set out.has_alpha before this path is taken.
    job.reducer.emplace(width, height, factor, job.out.has_alpha);
    job.row.resize(static_cast<size_t>(width) * 4);
    for (uint32_t y = 0; y < height; ++y) {
        // The file is not interlaced here, so each call returns the next finished row in order; a
        // libpng error longjmps out of this loop.
        png_read_row(job.png, job.row.data(), nullptr);
        job.reducer->add_row(job.row.data());
    }
    job.out.bitmap = job.reducer->take();
}

bool run_png(PngJob& job, bool scaled) {
    // The jump target is set before any libpng call that can fail. Everything a failure leaves
    // behind lives in job, so the longjmp loses nothing and run_png returns false with
    // job.failure.
    if (setjmp(png_jmpbuf(job.png))) return false;
    // libpng refuses larger sides itself while it reads the header, a second bound next to
    // image_size_allowed.
    png_set_user_limits(job.png, MAX_IMAGE_SIDE, MAX_IMAGE_SIDE);
    png_set_read_fn(job.png, &job.reader, read_from_memory);
    png_read_info(job.png, job.info);

    const uint32_t width = png_get_image_width(job.png, job.info);
    const uint32_t height = png_get_image_height(job.png, job.info);
    if (!image_size_allowed(width, height)) {
        job.failure = DecodeError::TooLarge;
        return false;
    }
    const bool interlaced = png_get_interlace_type(job.png, job.info) != PNG_INTERLACE_NONE;
    job.out.has_alpha = set_rgba_transforms(job.png, job.info);
    // Both read paths size each row as width * 4 bytes, so a transformed row of any other length
    // is treated as Corrupt.
    if (png_get_rowbytes(job.png, job.info) != static_cast<size_t>(width) * 4) return false;

    const ThumbSize target = thumbnail_size(width, height);
    const uint32_t factor = BoxReducer::factor_for(width, height, target.width, target.height);
    // The reduced path is taken only when scaling is asked for, the file is not interlaced, the
    // factor really shrinks the image and the image has more than LARGE_DECODE_PIXELS; all other
    // images are read whole.
    if (scaled && !interlaced && factor > 1 && uint64_t{width} * height > LARGE_DECODE_PIXELS) {
        read_reduced(job, width, height, factor);
    } else {
        read_whole(job, width, height);
    }
    return true;
}

}  // namespace

// Checks the size declared in the header before libpng sees the file, then sets up libpng's
// structures, decodes through run_png and records the source size.
DecodeResult decode_png(std::string_view data, bool scaled) {
    // The declared size sits at a fixed place in the first chunk; refusing it
    // here keeps even libpng's row buffers from being sized by a hostile file.
    if (data.size() < 24 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) return DecodeError::Corrupt;
    // Width sits at offset 16 and height at offset 20: after 8 signature bytes, a 4-byte chunk
    // length and the 4-byte type "IHDR".
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const uint32_t declared_width = read_be32(bytes + 16);
    const uint32_t declared_height = read_be32(bytes + 20);
    // A zero side is not a valid PNG header.
    if (declared_width == 0 || declared_height == 0) return DecodeError::Corrupt;
    if (!image_size_allowed(declared_width, declared_height)) return DecodeError::TooLarge;

    PngJob job;
    job.reader.data = data;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!job.png) return DecodeError::Corrupt;
    job.info = png_create_info_struct(job.png);
    // If the info struct cannot be made, the job's destructor frees the read struct alone.
    if (!job.info) return DecodeError::Corrupt;
    if (!run_png(job, scaled)) return job.failure;
    // The source size comes from libpng after the decode, not from the pre-check.
    job.out.source_width = png_get_image_width(job.png, job.info);
    job.out.source_height = png_get_image_height(job.png, job.info);
    return std::move(job.out);
}

}  // namespace qz
