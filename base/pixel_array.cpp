#include "base/pixel_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <vector>

namespace qelt {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Blocks from this size on are large: huge pages, kept for reuse.
constexpr std::size_t kLargeBlock = std::size_t{64} << 10;
// Large blocks below this size are carved from shared slabs (see SlabPool).
constexpr std::size_t kSlabbedBelow = std::size_t{4} << 20;
// A slab's size: a few huge pages, enough for every array of a 512 x 512 run.
constexpr std::size_t kSlabBytes = std::size_t{16} << 20;
// Where blocks start in a slab: whole small pages, so that no two blocks share one.
constexpr std::size_t kSlabAlignment = std::size_t{4} << 10;

void* newHugeBlock(std::size_t bytes)
{
    void* block = ::operator new(bytes, std::align_val_t{kHugePage});
    madvise(block, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
    return block;
}

void deleteHugeBlock(void* block) noexcept
{
    ::operator delete(block, std::align_val_t{kHugePage});
}

// Blocks too small for a huge page of their own, carved from slabs that are on huge pages.
// A small picture's arrays would otherwise be faulted in 4 KiB at a time, thousands of
// faults for a 512 x 512 run. Each slab hands out its space first fit and takes released
// blocks back at once, merged with their free neighbours, so a run's arrays that live in
// turn share the same memory as separate blocks would. At most one empty slab is kept.
class SlabPool {
public:
    ~SlabPool()
    {
        for (Slab& slab : slabs_)
            deleteHugeBlock(slab.base);
    }

    void* take(std::size_t bytes)
    {
        const std::size_t size = roundUp(bytes);
        const std::lock_guard lock(mutex_);
        for (Slab& slab : slabs_)
            if (void* block = slab.carve(size))
                return block;
        slabs_.reserve(slabs_.size() + 1);
        void* memory = newHugeBlock(kSlabBytes);
        try {
            Slab slab(memory);
            void* block = slab.carve(size);
            slabs_.push_back(std::move(slab));
            return block;
        } catch (...) {
            deleteHugeBlock(memory);
            throw;
        }
    }

    // Takes the block back if it came from a slab; false otherwise.
    bool give(void* block, std::size_t bytes) noexcept
    {
        std::byte* at = static_cast<std::byte*>(block);
        const std::lock_guard lock(mutex_);
        for (auto it = slabs_.begin(); it != slabs_.end(); ++it) {
            if (at < it->base || at >= it->base + kSlabBytes)
                continue;
            it->release(static_cast<std::size_t>(at - it->base), roundUp(bytes));
            if (it->isEmpty() && emptySlabs() > 1) {
                deleteHugeBlock(it->base);
                slabs_.erase(it);
            }
            return true;
        }
        return false;
    }

private:
    struct Range {
        std::size_t offset;
        std::size_t bytes;
    };

    struct Slab {
        explicit Slab(void* memory) : base(static_cast<std::byte*>(memory)), free{Range{0, kSlabBytes}} {}

        void* carve(std::size_t bytes)
        {
            free.reserve(out + 2);
            ++out;
            for (auto it = free.begin(); it != free.end(); ++it)
                if (it->bytes >= bytes) {
                    std::byte* block = base + it->offset;
                    it->offset += bytes;
                    it->bytes -= bytes;
                    if (it->bytes == 0)
                        free.erase(it);
                    return block;
                }
            --out;
            return nullptr;
        }

        // Puts a range back in the offset-ordered free list, joined to the ranges it touches.
        // The list holds at most one range more than the slab has blocks out, and the
        // reservation made when a block is carved covers that one.
        void release(std::size_t offset, std::size_t bytes) noexcept
        {
            --out;
            auto next = std::lower_bound(free.begin(), free.end(), offset,
                                         [](const Range& r, std::size_t o) { return r.offset < o; });
            if (next != free.begin() && std::prev(next)->offset + std::prev(next)->bytes == offset) {
                auto before = std::prev(next);
                before->bytes += bytes;
                if (next != free.end() && before->offset + before->bytes == next->offset) {
                    before->bytes += next->bytes;
                    free.erase(next);
                }
                return;
            }
            if (next != free.end() && offset + bytes == next->offset) {
                next->offset = offset;
                next->bytes += bytes;
                return;
            }
            free.insert(next, Range{offset, bytes});
        }

        bool isEmpty() const { return out == 0; }

        std::byte* base;
        std::vector<Range> free;
        std::size_t out = 0;  // blocks handed out
    };

    static std::size_t roundUp(std::size_t bytes) { return (bytes + kSlabAlignment - 1) / kSlabAlignment * kSlabAlignment; }

    std::size_t emptySlabs() const
    {
        return static_cast<std::size_t>(std::count_if(slabs_.begin(), slabs_.end(), [](const Slab& s) { return s.isEmpty(); }));
    }

    std::mutex mutex_;
    std::vector<Slab> slabs_;
};

SlabPool& slabs()
{
    static SlabPool instance;
    return instance;
}

std::atomic<bool> slabsOn{true};

void freeLarge(void* block, std::size_t bytes) noexcept
{
    if (bytes < kSlabbedBelow && slabs().give(block, bytes))
        return;
    deleteHugeBlock(block);
}

// Released large blocks, waiting for an array of their size.
class BlockCache {
public:
    // The slabs are made first so that they outlive the cache, which hands blocks back to them.
    BlockCache() { slabs(); }
    ~BlockCache()
    {
        for (const Block& b : blocks_)
            freeLarge(b.block, b.bytes);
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
                freeLarge(block, bytes);
            } else {
                evictDownTo(limit_ - bytes, evicted);
                try {
                    blocks_.push_back(Block{block, bytes});
                    cached_ += bytes;
                } catch (...) {
                    freeLarge(block, bytes);
                }
            }
        }
        for (const Block& b : evicted)
            freeLarge(b.block, b.bytes);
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
            freeLarge(b.block, b.bytes);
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
                freeLarge(blocks_.front().block, blocks_.front().bytes);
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

void setPixelSlabs(bool on)
{
    slabsOn.store(on, std::memory_order_relaxed);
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
    if (bytes < kSlabbedBelow && slabsOn.load(std::memory_order_relaxed))
        return slabs().take(bytes);
    return newHugeBlock(bytes);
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
