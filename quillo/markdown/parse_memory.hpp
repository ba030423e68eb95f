#pragma once
// The memory of cmark-gfm's parses: their nodes and buffers live in regions
// of pages of their own, never in malloc's arenas, where a long answer's
// parse would leave thousands of holes among the blocks that outlive it and
// keep their pages resident. A parse's regions are kept for the next parse
// when it ends (mapping and unmapping pages at each parse would cost more
// than the parse) and go back to the system when the chat is idle
// (release).
// cmark-gfm's allocator has no context, so a parse allocates in the
// ParseMemory last made on its thread: make one per parse, on the thread
// that parses, and end it after the parser and its nodes are freed.
#include <cstddef>

struct cmark_mem;

namespace quillo::md {

class ParseMemory {
public:
    ParseMemory();
    ~ParseMemory();
    ParseMemory(const ParseMemory&) = delete;
    ParseMemory& operator=(const ParseMemory&) = delete;

    // The allocator to give cmark_parser_new_with_mem.
    static cmark_mem* allocator();
    // Gives the regions no parse uses back to the system.
    static void release();
    // The regions kept for the next parse, in bytes.
    static size_t keptBytes();

private:
    struct Region;
    void* allocate(size_t bytes, bool zeroed);
    // Makes a region with room for `need` bytes the one allocated in.
    [[gnu::noinline]] void startRegion(size_t need);
    void* resize(void* block, size_t bytes);
    void free(void* block);
    static ParseMemory& current();

    // The parse's regions, the one it allocates in first.
    Region* region_ = nullptr;
    ParseMemory* outer_ = nullptr;
};

}  // namespace quillo::md
