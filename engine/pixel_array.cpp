#include "engine/pixel_array.h"

#include <sys/mman.h>

namespace qelt {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* allocateBlock(std::size_t bytes)
{
    void* block = nullptr;
    if (bytes >= 4 * kHugePage) {
        // Whole huge pages, so the system can back the block with them.
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        block = std::aligned_alloc(kHugePage, rounded);
        if (block)
            madvise(block, rounded, MADV_HUGEPAGE);
    } else {
        block = std::malloc(bytes);
    }
    if (!block)
        throw std::bad_alloc();
    return block;
}

}  // namespace qelt
