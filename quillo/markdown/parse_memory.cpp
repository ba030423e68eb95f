#include "quillo/markdown/parse_memory.hpp"

#include <cmark-gfm.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

namespace quillo::md {

// Blocks are laid one after the other, each after a header with its size;
// nothing is reused within a parse but the last block, which can grow, or
// shrink back when freed (cmark grows its buffers and frees them in that
// order). Bytes at and above `touched` were never written: fresh pages from
// the system are zero.
struct ParseMemory::Region {
    Region* previous;
    size_t size;
    size_t used;
    size_t touched;
    size_t last;  // the last block's header, or 0

    static constexpr size_t kAlignment = 16;
    static constexpr size_t kStart = 64;
    static constexpr size_t kHeader = kAlignment;

    char* at(size_t offset) { return reinterpret_cast<char*>(this) + offset; }
    bool isLast(void* block) { return last != 0 && at(last + kHeader) == block; }
    static size_t& sizeOf(void* block) { return *reinterpret_cast<size_t*>(static_cast<char*>(block) - kHeader); }
    static size_t footprint(size_t bytes) { return kHeader + ((std::max<size_t>(bytes, 1) + kAlignment - 1) & ~(kAlignment - 1)); }
};

namespace {
thread_local ParseMemory* currentMemory = nullptr;

constexpr size_t kFirstRegion = size_t(1) << 20;

// The regions no parse uses, kept for the next.
std::mutex poolMutex;
std::vector<void*>& pool() {
    static auto* regions = new std::vector<void*>;
    return *regions;
}
}  // namespace

ParseMemory::ParseMemory() : outer_(currentMemory) { currentMemory = this; }

ParseMemory::~ParseMemory() {
    currentMemory = outer_;
    std::lock_guard lock(poolMutex);
    while (region_) {
        Region* previous = region_->previous;
        region_->used = Region::kStart;
        region_->last = 0;
        pool().push_back(region_);
        region_ = previous;
    }
}

void ParseMemory::release() {
    std::vector<void*> regions;
    {
        std::lock_guard lock(poolMutex);
        regions.swap(pool());
    }
    for (void* region : regions) ::munmap(region, static_cast<Region*>(region)->size);
}

size_t ParseMemory::keptBytes() {
    std::lock_guard lock(poolMutex);
    size_t bytes = 0;
    for (void* region : pool()) bytes += static_cast<Region*>(region)->size;
    return bytes;
}

ParseMemory& ParseMemory::current() {
    // A parse without a ParseMemory on its thread is a fault of its caller.
    if (!currentMemory) std::terminate();
    return *currentMemory;
}

void* ParseMemory::allocate(size_t bytes, bool zeroed) {
    const size_t need = Region::footprint(bytes);
    if (!region_ || region_->size - region_->used < need) startRegion(need);
    Region& region = *region_;
    const size_t header = region.used;
    region.used += need;
    region.last = header;
    char* block = region.at(header + Region::kHeader);
    Region::sizeOf(block) = bytes;
    // Below `touched` the bytes may be an earlier block's.
    if (zeroed && header < region.touched)
        std::memset(block, 0, std::min(region.touched, region.used) - header - Region::kHeader);
    region.touched = std::max(region.touched, region.used);
    return block;
}

// Kept out of allocate, which runs for each of cmark-gfm's thousands of
// blocks, so that its short usual path need not set up for this rare one.
void ParseMemory::startRegion(size_t need) {
    const size_t least = std::max(region_ ? region_->size * 2 : kFirstRegion, (Region::kStart + need + 4095) & ~size_t(4095));
    Region* region = nullptr;
    {
        // A kept region large enough, the smallest of them.
        std::lock_guard lock(poolMutex);
        auto& kept = pool();
        auto fit = kept.end();
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            const size_t size = static_cast<Region*>(*it)->size;
            if (size - Region::kStart >= need && (fit == kept.end() || size < static_cast<Region*>(*fit)->size))
                fit = it;
        }
        if (fit != kept.end()) {
            region = static_cast<Region*>(*fit);
            kept.erase(fit);
        }
    }
    if (!region) {
        void* pages = ::mmap(nullptr, least, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        region = new (pages) Region{nullptr, least, Region::kStart, Region::kStart, 0};
    }
    region->previous = region_;
    region_ = region;
}

void* ParseMemory::resize(void* block, size_t bytes) {
    if (!block) return allocate(bytes, false);
    Region& region = *region_;
    const size_t old = Region::sizeOf(block);
    if (region.isLast(block) && region.size - region.last >= Region::footprint(bytes)) {
        region.used = region.last + Region::footprint(bytes);
        region.touched = std::max(region.touched, region.used);
        Region::sizeOf(block) = bytes;
        return block;
    }
    void* moved = allocate(bytes, false);
    std::memcpy(moved, block, std::min(old, bytes));
    return moved;
}

void ParseMemory::free(void* block) {
    if (!block || !region_ || !region_->isLast(block)) return;
    region_->used = region_->last;
    region_->last = 0;
}

cmark_mem* ParseMemory::allocator() {
    static cmark_mem memory{
        [](size_t count, size_t size) -> void* {
            size_t bytes = 0;
            if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
            return current().allocate(bytes, true);
        },
        [](void* block, size_t bytes) { return current().resize(block, bytes); },
        [](void* block) { current().free(block); },
    };
    return &memory;
}

}  // namespace quillo::md
