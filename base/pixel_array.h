#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace qelt {

// Memory for pixel arrays. Large blocks sit on huge pages where the system offers them,
// and released large blocks are kept for the next array of the same size: a run's arrays
// span hundreds of megabytes, and having the system fault them in afresh on every run costs
// more than filling them. Thread-safe.
void* allocateBlock(std::size_t bytes);
void releaseBlock(void* block, std::size_t bytes) noexcept;

// How many bytes of released blocks may be kept (by default a quarter of the machine's
// memory, at most 8 GiB); 0 releases every block at once, as a memory measurement needs.
void setBlockCacheLimit(std::size_t bytes);
std::size_t defaultBlockCacheLimit();

// Whether blocks too small for a huge page of their own are carved from shared slabs on huge
// pages (the default). A count of allocations that must see each array apart turns it off.
void setPixelSlabs(bool on);

// A fixed-size array of per-pixel values, allocated once and left uninitialised, so that
// the builder that fills it touches the memory only once.
template <typename T>
class PixelArray {
    static_assert(std::is_trivial_v<T>, "pixel arrays hold plain values");

public:
    PixelArray() = default;
    explicit PixelArray(std::size_t count) : data_(allocate(count), Release{count * sizeof(T)}), size_(count) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_.get()[i]; }
    const T& operator[](std::size_t i) const { return data_.get()[i]; }
    T* begin() { return data_.get(); }
    T* end() { return data_.get() + size_; }
    const T* begin() const { return data_.get(); }
    const T* end() const { return data_.get() + size_; }

private:
    struct Release {
        std::size_t bytes = 0;
        void operator()(T* p) const noexcept { releaseBlock(p, bytes); }
    };

    static T* allocate(std::size_t count)
    {
        if (count == 0)
            return nullptr;
        if (count > static_cast<std::size_t>(-1) / sizeof(T) / 2)
            throw std::bad_alloc();
        return static_cast<T*>(allocateBlock(count * sizeof(T)));
    }

    std::unique_ptr<T, Release> data_;
    std::size_t size_ = 0;
};

// An allocator that gives standard containers the pixel arrays' memory, so that a picture's
// buffers are faulted in a huge page at a time and reused from run to run as the arrays are.
template <typename T>
struct PixelAllocator {
    using value_type = T;

    PixelAllocator() = default;
    template <typename U>
    PixelAllocator(const PixelAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        if (count > static_cast<std::size_t>(-1) / sizeof(T) / 2)
            throw std::bad_alloc();
        return static_cast<T*>(allocateBlock(count * sizeof(T)));
    }
    void deallocate(T* p, std::size_t count) noexcept { releaseBlock(p, count * sizeof(T)); }

    template <typename U>
    friend bool operator==(const PixelAllocator&, const PixelAllocator<U>&) noexcept
    {
        return true;
    }
};

// A growable array of per-pixel values on the pixel arrays' memory.
template <typename T>
using PixelVector = std::vector<T, PixelAllocator<T>>;

}  // namespace qelt
