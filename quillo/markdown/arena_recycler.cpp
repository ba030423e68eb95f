#include "quillo/markdown/arena_recycler.hpp"

#include <sys/mman.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>

namespace quillo::md {

// At the start of a slab's pages; its pieces follow.
struct ArenaRecycler::Slab {
    size_t bytes;
    size_t cut;    // where the next piece is cut
    size_t inUse;  // pieces held by documents
};

namespace {
constexpr size_t kPieceStart = 64;

// `bytes` of fresh pages aligned to `alignment`.
void* mapAligned(size_t bytes, size_t alignment) {
    const size_t mapped = bytes + alignment;
    void* pages = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(pages);
    const uintptr_t aligned = (start + alignment - 1) & ~(alignment - 1);
    if (aligned > start) ::munmap(pages, aligned - start);
    if (const size_t tail = start + mapped - (aligned + bytes); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
#if defined(__SANITIZE_ADDRESS__)
    // Nodes keep malloc's blocks (link addresses, languages): the leak
    // checker must see them held.
    __lsan_register_root_region(reinterpret_cast<void*>(aligned), bytes);
#endif
    return reinterpret_cast<void*>(aligned);
}

void unmap(void* pages, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_unregister_root_region(pages, bytes);
#endif
    ::munmap(pages, bytes);
}
}  // namespace

ArenaRecycler& ArenaRecycler::shared() {
    // Never destroyed: a document may be freed on a worker at exit.
    static auto* pieces = new ArenaRecycler;
    return *pieces;
}

ArenaRecycler::~ArenaRecycler() { release(); }

size_t ArenaRecycler::classOf(size_t bytes) {
    if (bytes <= (size_t(1) << kSmallestPower)) return 0;
    // The power of two at or above, and the size half-way below it.
    const size_t power = std::bit_width(bytes - 1);
    const size_t sizeClass = 2 * (power - kSmallestPower);
    return bytes <= (size_t(3) << (power - 2)) ? sizeClass - 1 : sizeClass;
}

size_t ArenaRecycler::sizeOf(size_t sizeClass) {
    const size_t power = kSmallestPower + (sizeClass + 1) / 2;
    return sizeClass % 2 == 0 ? size_t(1) << power : size_t(3) << (power - 2);
}

ArenaRecycler::Slab* ArenaRecycler::slabOf(void* piece) {
    return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(piece) & ~(kSlabBytes - 1));
}

void* ArenaRecycler::cut(size_t bytes) {
    if (!cutting_ || cutting_->bytes - cutting_->cut < bytes) {
        // A piece larger than a slab starts a slab of its own, which is
        // never cut again.
        const size_t slabBytes = std::max(kSlabBytes, (kPieceStart + bytes + kSlabBytes - 1) & ~(kSlabBytes - 1));
        auto* slab = new (mapAligned(slabBytes, kSlabBytes)) Slab{slabBytes, kPieceStart, 0};
        slabs_.push_back(slab);
        if (slabBytes == kSlabBytes || !cutting_) cutting_ = slab;
        if (slab != cutting_) {
            slab->cut = slab->bytes;
            return reinterpret_cast<char*>(slab) + kPieceStart;
        }
    }
    void* piece = reinterpret_cast<char*>(cutting_) + cutting_->cut;
    cutting_->cut += bytes;
    return piece;
}

void* ArenaRecycler::do_allocate(size_t bytes, size_t alignment) {
    const size_t kind = classOf(bytes);
    if (kind >= kClasses || alignment > kAlignment) throw std::bad_alloc();
    usedBytes_ += sizeOf(kind);
    std::lock_guard lock(mutex_);
    void* piece;
    if (auto& kept = kept_[kind]; !kept.empty()) {
        piece = kept.back();
        kept.pop_back();
        keptBytes_ -= sizeOf(kind);
    } else {
        piece = cut(sizeOf(kind));
    }
    ++slabOf(piece)->inUse;
    return piece;
}

void ArenaRecycler::do_deallocate(void* piece, size_t bytes, size_t) {
    const size_t kind = classOf(bytes);
    usedBytes_ -= sizeOf(kind);
    std::lock_guard lock(mutex_);
    --slabOf(piece)->inUse;
    kept_[kind].push_back(piece);
    keptBytes_ += sizeOf(kind);
}

void ArenaRecycler::release() {
    std::vector<Slab*> freed;
    {
        std::lock_guard lock(mutex_);
        const auto unused = std::partition(slabs_.begin(), slabs_.end(), [](Slab* slab) { return slab->inUse > 0; });
        freed.assign(unused, slabs_.end());
        slabs_.erase(unused, slabs_.end());
        if (std::find(freed.begin(), freed.end(), cutting_) != freed.end()) cutting_ = nullptr;
        for (size_t kind = 0; kind < kClasses; ++kind) {
            auto& kept = kept_[kind];
            const auto gone = std::remove_if(kept.begin(), kept.end(), [&](void* piece) {
                return std::find(freed.begin(), freed.end(), slabOf(piece)) != freed.end();
            });
            keptBytes_ -= sizeOf(kind) * size_t(kept.end() - gone);
            kept.erase(gone, kept.end());
            if (kept.empty()) kept.shrink_to_fit();
        }
    }
    for (Slab* slab : freed) unmap(slab, slab->bytes);
}

size_t ArenaRecycler::keptBytes() const {
    std::lock_guard lock(mutex_);
    return keptBytes_;
}

}  // namespace quillo::md
