#pragma once

#include <cstddef>
#include <memory>

namespace qelt {

// A fixed-size array of per-pixel values, allocated once and left uninitialised,
// so that the builder that fills it touches the memory only once.
template <typename T>
class PixelArray {
public:
    PixelArray() = default;
    explicit PixelArray(std::size_t count)
        : data_(count ? std::make_unique_for_overwrite<T[]>(count) : nullptr), size_(count) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_.get(); }
    T* end() { return data_.get() + size_; }
    const T* begin() const { return data_.get(); }
    const T* end() const { return data_.get() + size_; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

}  // namespace qelt
