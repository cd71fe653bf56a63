#pragma once

#include "run/settings.h"

#include <cstddef>
#include <cstdint>

namespace qelt::fuzz {

// Hands out the bytes of a fuzz input one at a time; past the end it gives 0.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    std::size_t left() const { return size_ - at_; }
    const std::uint8_t* rest() const { return data_ + at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Settings of a run chosen by three bytes: every connexity, occlusion mode and noise, Q from
// a table that includes 0 and negative values, amounts from 0 to beyond 100, below 0 and at
// both ends of the int range. Region export stays off: the targets write no files.
SegmentationSettings settingsFrom(ByteReader& bytes);

// Which region the region buffer shows: none (-1), the largest, a middling one or one beyond the last.
int chosenRegionFrom(std::uint8_t byte);

}  // namespace qelt::fuzz
