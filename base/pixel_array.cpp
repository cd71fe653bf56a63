#include "base/pixel_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace qelt {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Blocks from this size on are large: huge pages, kept for reuse.
constexpr std::size_t kLargeBlock = std::size_t{64} << 10;

void freeLarge(void* block) noexcept
{
    ::operator delete(block, std::align_val_t{kHugePage});
}

// Released large blocks, waiting for an array of their size.
class BlockCache {
public:
    ~BlockCache()
    {
        for (const Block& b : blocks_)
            freeLarge(b.block);
    }

    void* take(std::size_t bytes)
    {
        const std::lock_guard lock(mutex_);
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
            if (it->bytes == bytes) {
                void* block = it->block;
                cached_ -= bytes;
                blocks_.erase(it);
                return block;
            }
        return nullptr;
    }

    // Keeps a block unless that would hold more than the limit; the oldest go first.
    void give(void* block, std::size_t bytes) noexcept
    {
        std::vector<Block> evicted;
        {
            const std::lock_guard lock(mutex_);
            if (bytes > limit_) {
                freeLarge(block);
            } else {
                evictDownTo(limit_ - bytes, evicted);
                try {
                    blocks_.push_back(Block{block, bytes});
                    cached_ += bytes;
                } catch (...) {
                    freeLarge(block);
                }
            }
        }
        for (const Block& b : evicted)
            freeLarge(b.block);
    }

    void setLimit(std::size_t bytes)
    {
        std::vector<Block> evicted;
        {
            const std::lock_guard lock(mutex_);
            limit_ = bytes;
            evictDownTo(bytes, evicted);
        }
        for (const Block& b : evicted)
            freeLarge(b.block);
    }

private:
    struct Block {
        void* block;
        std::size_t bytes;
    };

    // Moves the oldest blocks out until at most `bytes` stay. The caller holds the lock.
    void evictDownTo(std::size_t bytes, std::vector<Block>& evicted) noexcept
    {
        while (cached_ > bytes && !blocks_.empty()) {
            try {
                evicted.push_back(blocks_.front());
            } catch (...) {
                freeLarge(blocks_.front().block);
            }
            cached_ -= blocks_.front().bytes;
            blocks_.erase(blocks_.begin());
        }
    }

    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::size_t cached_ = 0;
    std::size_t limit_ = defaultBlockCacheLimit();
};

BlockCache& cache()
{
    static BlockCache instance;
    return instance;
}

}  // namespace

std::size_t defaultBlockCacheLimit()
{
    // A quarter of the machine's memory, at most 8 GiB.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const std::size_t physical = pages > 0 && pageSize > 0
                                     ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize)
                                     : std::size_t{1} << 32;
    return std::min(physical / 4, std::size_t{8} << 30);
}

void setBlockCacheLimit(std::size_t bytes)
{
    cache().setLimit(bytes);
}

void* allocateBlock(std::size_t bytes)
{
    if (bytes < kLargeBlock)
        return ::operator new(bytes);
    if (void* block = cache().take(bytes))
        return block;
    void* block = ::operator new(bytes, std::align_val_t{kHugePage});
    madvise(block, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
    return block;
}

void releaseBlock(void* block, std::size_t bytes) noexcept
{
    if (!block)
        return;
    if (bytes < kLargeBlock)
        ::operator delete(block);
    else
        cache().give(block, bytes);
}

}  // namespace qelt
