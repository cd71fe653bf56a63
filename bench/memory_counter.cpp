/*
 * Replaces the global new and delete so that the bytes requested through them are kept as a
 * running total and a high-water mark, both atomic because threads share them. Plain and
 * over-aligned blocks have different headers, so each form of delete must lead to the release
 * function that matches its new. Headers and padding are not counted.
 */
#include "memory_counter.h"

#include "base/pixel_array.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Both counters are initialized at compile time, so allocations made by other static initializers
// find them ready.
std::atomic<std::size_t> current{0};
std::atomic<std::size_t> peak{0};

// Pixel arrays carved from a shared slab would hide inside the slab's one allocation, so the
// programs that count allocations give each array its own.
const bool kArraysApart = (qelt::setPixelSlabs(false), true);

// Each block carries its size in a header so that delete can account for it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size)
{
    // A header of one full alignment unit keeps the returned pointer as aligned as malloc's own.
    void* block = std::malloc(size + kHeader);
    if (!block)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = current.fetch_add(size) + size;
    std::size_t seen = peak.load();
    // Raises the peak without a lock. A failed exchange reloads seen: with now at 500, a rival's
    // 450 leads to another try, a rival's 600 ends the loop.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return static_cast<char*>(block) + kHeader;
}

void release(void* pointer)
{
    if (!pointer)
        return;
    void* block = static_cast<char*>(pointer) - kHeader;
    current.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

// Over-aligned blocks keep their size in a header of one alignment unit.
void* allocateAligned(std::size_t size, std::size_t align)
{
    if (align < kHeader)
        align = kHeader;
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects. For 100
    // bytes at 64 this gives 192: 64 for the header and 128 from the user pointer on.
    void* block = std::aligned_alloc(align, (size + align + align - 1) / align * align);
    if (!block)
        throw std::bad_alloc();
    char* user = static_cast<char*>(block) + align;
    reinterpret_cast<std::size_t*>(user)[-1] = size;
    // The alignment is stored too, because releaseAligned needs it to step back to the start of
    // the block.
    reinterpret_cast<std::size_t*>(user)[-2] = align;
    const std::size_t now = current.fetch_add(size) + size;
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return user;
}

void releaseAligned(void* pointer)
{
    if (!pointer)
        return;
    char* user = static_cast<char*>(pointer);
    const std::size_t size = reinterpret_cast<std::size_t*>(user)[-1];
    const std::size_t align = reinterpret_cast<std::size_t*>(user)[-2];
    current.fetch_sub(size);
    std::free(user - align);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocateAligned(size, static_cast<std::size_t>(align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocateAligned(size, static_cast<std::size_t>(align)); }
void operator delete(void* pointer, std::align_val_t) noexcept { releaseAligned(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { releaseAligned(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { releaseAligned(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { releaseAligned(pointer); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }

namespace qelt::bench {

std::size_t allocatedBytes() { return current.load(); }
std::size_t peakAllocatedBytes() { return peak.load(); }
// Starts again from the current total, not from 0, so the peak never lies below what is still
// held.
void resetPeakAllocatedBytes() { peak.store(current.load()); }

}  // namespace qelt::bench
