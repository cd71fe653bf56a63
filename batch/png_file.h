#pragma once

#include "base/outcome.h"

#include <cstdint>
#include <span>
#include <string>

namespace qelt::batch {

// Writes an image buffer (width x height pixels of R, G, B, row 0 the bottom row of the
// picture) as an upright PNG file, the top row first. The file appears complete or not at
// all. Returns the reason of a failure, naming the file.
Outcome<> writePngFile(const std::string& path, std::span<const std::uint8_t> buffer, int width, int height);

}  // namespace qelt::batch
