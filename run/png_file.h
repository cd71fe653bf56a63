#pragma once

#include "base/outcome.h"

#include <cstdint>
#include <span>
#include <string>

namespace qelt {

// Writes an image buffer (width x height pixels of R, G, B, row 0 the bottom row of the
// picture) as an upright PNG file, the top row first. The file appears complete or not at
// all. Returns the reason of a failure, naming the file.
Outcome<> writePngFile(const std::string& path, std::span<const std::uint8_t> buffer, int width, int height);

// Writes a label map of rows x cols values, row 0 the top row (as labelsTopRowFirst gives
// them), as a 16-bit greyscale PNG, each pixel its label; a label beyond 0 to 65535 is
// refused with that reason. The file appears complete or not at all.
Outcome<> writeLabelPngFile(const std::string& path, std::span<const std::int32_t> labels, int rows, int cols);

}  // namespace qelt
