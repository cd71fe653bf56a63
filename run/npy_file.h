#pragma once

#include "base/outcome.h"

#include <cstdint>
#include <span>
#include <string>

namespace qelt {

// The header of a NumPy .npy file (format version 1.0) for a C-ordered little-endian int32
// array of rows x cols: magic, version, header length and the padded dictionary.
std::string npyHeader(int rows, int cols);

// Writes rows x cols int32 values, row 0 first, as a .npy file. The file appears complete
// or not at all: it is written under a temporary name and renamed into place. Returns the
// reason of a failure, naming the file.
Outcome<> writeNpyFile(const std::string& path, std::span<const std::int32_t> values, int rows, int cols);

}  // namespace qelt
