/*
 * Writes a large PNG by streaming zlib deflate over two prebuilt rows, one for the top half and
 * one for the bottom. Memory stays at a row plus the compressed output. png_header_only supplies
 * the signature and header chunk. The compressed rows then become a single IDAT chunk, followed by
 * IEND, each framed with a big-endian length and a CRC-32.
 */
#include "support/large_png.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "support/image_fixtures.h"

namespace qz::test {
namespace {

void put_be32(std::string& out, uint32_t v) {
    // Most significant byte first: 13 is written as 00 00 00 0D.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(v >> shift));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the four type bytes and the data, but not the length.
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_be32(out, static_cast<uint32_t>(
                      ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Deflates one filtered row (filter byte 0 first) into out.
void deflate_row(z_stream& z, const std::vector<uint8_t>& row, std::string& out, int flush) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    char buffer[65536];
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        if (::deflate(&z, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
}

std::vector<uint8_t> quadrant_row(uint32_t width, bool bottom) {
    static constexpr uint8_t COLOURS[4][4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    // Each row is filter byte 0 (no filtering) followed by four RGBA bytes per pixel.
    std::vector<uint8_t> row(1 + static_cast<size_t>(width) * 4, 0);
    for (uint32_t x = 0; x < width; ++x) {
        // Index 0 is red (top left), 1 green (top right), 2 blue (bottom left) and 3 white (bottom
        // right). For width 5, width/2 is 2, so columns 2 to 4 take the right-hand colour.
        const uint8_t* c = COLOURS[(bottom ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
        std::copy(c, c + 4, row.begin() + 1 + static_cast<std::ptrdiff_t>(x) * 4);
    }
    return row;
}

}  // namespace

std::string large_quadrant_png(uint32_t width, uint32_t height) {
    std::string png = png_header_only(width, height);  // 8-bit RGBA, no interlace

    z_stream z{};
    if (::deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    const std::vector<uint8_t> top = quadrant_row(width, false), bottom = quadrant_row(width, true);
    std::string idat;
    for (uint32_t y = 0; y < height; ++y) {
        // For height 5, height/2 is 2, so rows 0 and 1 use the top row and rows 2 to 4 the bottom
        // row. Only row 4 is deflated with Z_FINISH.
        deflate_row(z, y < height / 2 ? top : bottom, idat, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
    }
    ::deflateEnd(&z);
    put_chunk(png, "IDAT", idat);
    put_chunk(png, "IEND", "");
    return png;
}

}  // namespace qz::test
