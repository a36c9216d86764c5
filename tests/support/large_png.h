#pragma once

#include <cstdint>
#include <string>

namespace qz::test {

// An 8-bit RGBA PNG of width x height in four quadrants (red, green / blue,
// white), deflated row by row as it is made: a picture of forty megapixels
// comes out at a few hundred kilobytes without its pixels ever being held in
// memory. Not interlaced.
std::string large_quadrant_png(uint32_t width, uint32_t height);

}  // namespace qz::test
