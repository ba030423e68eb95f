#include "quillo/markdown/arena_recycler.hpp"

#include <bit>
#include <new>

namespace quillo::md {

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

void* ArenaRecycler::do_allocate(size_t bytes, size_t alignment) {
    const size_t kind = classOf(bytes);
    if (kind >= kClasses || alignment > kAlignment) throw std::bad_alloc();
    usedBytes_ += sizeOf(kind);
    {
        std::lock_guard lock(mutex_);
        if (auto& kept = kept_[kind]; !kept.empty()) {
            void* piece = kept.back();
            kept.pop_back();
            keptBytes_ -= sizeOf(kind);
            return piece;
        }
    }
    return ::operator new(sizeOf(kind), std::align_val_t(kAlignment));
}

void ArenaRecycler::do_deallocate(void* piece, size_t bytes, size_t) {
    const size_t kind = classOf(bytes);
    usedBytes_ -= sizeOf(kind);
    std::lock_guard lock(mutex_);
    kept_[kind].push_back(piece);
    keptBytes_ += sizeOf(kind);
}

void ArenaRecycler::release() {
    std::array<std::vector<void*>, kClasses> freed;
    {
        std::lock_guard lock(mutex_);
        freed.swap(kept_);
        keptBytes_ = 0;
    }
    for (auto& pieces : freed) {
        for (void* piece : pieces) ::operator delete(piece, std::align_val_t(kAlignment));
    }
}

size_t ArenaRecycler::keptBytes() const {
    std::lock_guard lock(mutex_);
    return keptBytes_;
}

}  // namespace quillo::md
