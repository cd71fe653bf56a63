#pragma once

#include <cstddef>

namespace qelt::bench {

// Bytes currently allocated through operator new and the peak since the last reset.
std::size_t allocatedBytes();
std::size_t peakAllocatedBytes();
void resetPeakAllocatedBytes();

}  // namespace qelt::bench
