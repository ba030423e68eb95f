#include "quillo/markdown/parse_memory.hpp"

#include <gtest/gtest.h>
#include <cmark-gfm.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "quillo/markdown/document_parser.hpp"

namespace quillo::md {
namespace {

bool isMapped(const void* address) {
    unsigned char resident = 0;
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~uintptr_t(4095));
    return ::mincore(page, 4096, &resident) == 0 || errno != ENOMEM;
}

// Counts what cmark-gfm takes through its default allocator, which is
// malloc's.
struct DefaultAllocatorCount {
    static inline size_t calls = 0;
    cmark_mem* const memory = cmark_get_default_mem_allocator();
    const cmark_mem saved = *memory;
    static inline cmark_mem forwarded{};

    DefaultAllocatorCount() {
        forwarded = saved;
        calls = 0;
        memory->calloc = [](size_t count, size_t size) { return ++calls, forwarded.calloc(count, size); };
        memory->realloc = [](void* block, size_t size) { return ++calls, forwarded.realloc(block, size); };
    }
    ~DefaultAllocatorCount() { *memory = saved; }
};

// A long answer's parse takes none of its memory from malloc: its nodes and
// buffers would leave holes among the blocks that outlive the parse. The
// parsed document is the same.
TEST(ParseMemory, aParseTakesNothingFromMallocAndItsDocumentIsTheSame) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += "## Step " + std::to_string(i) + "\n\nA paragraph with **bold**, a [link](https://e.com/" +
                std::to_string(i) + ") and `code`.\n\n| a | b |\n|---|---|\n| " + std::to_string(i) +
                " | ~~x~~ |\n\n- [x] done\n- two\n\n```cpp\nint x = " + std::to_string(i) + ";\n```\n\n";
    }
    parse("warm *up*");
    Document document;
    {
        DefaultAllocatorCount count;
        document = parse(text);
        EXPECT_EQ(count.calls, 0u) << "cmark-gfm allocated through malloc";
    }
    ASSERT_EQ(document.blocks().size(), 300u * 5);
    EXPECT_EQ(document.blocks()[0].children[0].literal, "Step 0");
    EXPECT_EQ(document.blocks()[2].kind, NodeKind::table);
    EXPECT_EQ(document.blocks()[5 * 299 + 4].kind, NodeKind::codeBlock);
    EXPECT_EQ(document.blocks()[5 * 299 + 4].literal, "int x = 299;\n");
}

// What cmark-gfm asks of an allocator: zeroed blocks, even where a freed
// block or an earlier parse's was; a grown block keeps its bytes, in place
// or moved. The pages are kept for the next parse and go back to the
// system when released.
TEST(ParseMemory, blocksAreZeroedKeepTheirBytesWhenGrownAndGoBackWhenReleased) {
    ParseMemory::release();
    cmark_mem* allocator = ParseMemory::allocator();
    const void* first = nullptr;
    const void* large = nullptr;
    {
        const ParseMemory memory;
        auto* block = static_cast<char*>(allocator->calloc(1, 100));
        first = block;
        std::memset(block, 'x', 100);
        allocator->free(block);
        auto* again = static_cast<char*>(allocator->calloc(10, 20));
        EXPECT_EQ(std::string(again, 200), std::string(200, '\0')) << "a freed block's bytes were handed out";

        std::memcpy(again, "kept", 4);
        auto* grown = static_cast<char*>(allocator->realloc(again, 300'000));
        EXPECT_EQ(std::string(grown, 4), "kept");
        std::memset(grown + 4, 'y', 300'000 - 4);
        allocator->calloc(1, 8);
        auto* moved = static_cast<char*>(allocator->realloc(grown, 3'000'000));
        EXPECT_NE(moved, grown);
        EXPECT_EQ(std::string(moved, 4), "kept");
        moved[2'999'999] = 'z';
        large = moved;
    }
    EXPECT_GE(ParseMemory::keptBytes(), size_t(3'000'000));
    {
        const ParseMemory memory;
        auto* block = static_cast<char*>(allocator->calloc(1, 300'000));
        EXPECT_EQ(std::string(block, 300'000), std::string(300'000, '\0')) << "an earlier parse's bytes were handed out";
    }
    EXPECT_TRUE(isMapped(first));
    EXPECT_TRUE(isMapped(large));
    ParseMemory::release();
    EXPECT_EQ(ParseMemory::keptBytes(), 0u);
    EXPECT_FALSE(isMapped(first)) << "the parses' pages were kept";
    EXPECT_FALSE(isMapped(large)) << "the parses' pages were kept";
}

}  // namespace
}  // namespace quillo::md
