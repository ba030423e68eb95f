#pragma once
// The pieces parsed documents keep their nodes in (document_parser.cpp),
// kept when freed for the next parse: handing them back to the system and
// faulting them in again would cost a parse more than building its tree.
// Pieces are cut from pages of their own, never from malloc's arenas: freed
// there, a long answer's pieces would leave thousands of holes among the
// blocks that outlive them, and their pages stay resident.
// What is kept goes back to the system when the chat is idle (release).
// Thread-safe: documents are built on one thread and freed on any.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory_resource>
#include <mutex>
#include <vector>

namespace quillo::md {

class ArenaRecycler final : public std::pmr::memory_resource {
public:
    // The process's pieces, shared by every parse.
    static ArenaRecycler& shared();

    ~ArenaRecycler() override;
    // Gives back the pages of every slab no document holds a piece of; the
    // pieces kept in the others stay kept.
    void release();
    // What is kept now, in bytes.
    size_t keptBytes() const;
    // What documents hold now, in bytes.
    size_t usedBytes() const { return usedBytes_.load(); }

private:
    // Pieces come in sizes of 2^k and 1.5 * 2^k bytes, from 256 (an arena
    // grows by half each time), in size classes.
    static constexpr size_t kSmallestPower = 8;
    static constexpr size_t kClasses = 2 * 40;
    static constexpr size_t kAlignment = 64;
    // Pieces are cut one after the other from slabs of this size, aligned to
    // it so a piece finds its slab; a larger piece has a slab of its own.
    static constexpr size_t kSlabBytes = size_t(1) << 20;
    struct Slab;

    static size_t classOf(size_t bytes);
    static size_t sizeOf(size_t sizeClass);
    static Slab* slabOf(void* piece);
    void* cut(size_t bytes);
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* piece, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    mutable std::mutex mutex_;
    std::array<std::vector<void*>, kClasses> kept_;
    size_t keptBytes_ = 0;
    std::vector<Slab*> slabs_;
    // The slab pieces are cut from, and where its free part starts.
    Slab* cutting_ = nullptr;
    std::atomic<size_t> usedBytes_{0};
};

}  // namespace quillo::md
