#include "quillo/markdown/arena_recycler.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "quillo/markdown/document_parser.hpp"

namespace quillo::md {
namespace {

std::string longAnswer() {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "## Step " + std::to_string(i) + "\n\nA paragraph with **bold** and `code`.\n\n- one\n- two\n\n";
        text += "```cpp\nint x = " + std::to_string(i) + ";\n```\n\n";
    }
    return text;
}

// A freed document's pieces are kept for the next parse, which reuses them
// instead of asking the system again; release gives them all back, and
// parsing goes on as before.
TEST(ArenaRecycler, aFreedTreeIsKeptForTheNextParseAndReleasedWhenAsked) {
    auto& pieces = ArenaRecycler::shared();
    const std::string text = longAnswer();
    pieces.release();
    ASSERT_EQ(pieces.keptBytes(), 0u);

    parse(text);
    const size_t kept = pieces.keptBytes();
    EXPECT_GT(kept, 64u * 1024) << "the tree's pieces were not kept";
    {
        const Document document = parse(text);
        EXPECT_LT(pieces.keptBytes(), kept / 10) << "the second parse did not reuse the kept pieces";
    }
    EXPECT_EQ(pieces.keptBytes(), kept);

    pieces.release();
    EXPECT_EQ(pieces.keptBytes(), 0u);
    const Document again = parse(text);
    EXPECT_EQ(again.blocks().size(), parse(text).blocks().size());
    EXPECT_EQ(again.blocks()[0].children[0].literal, "Step 0");
}

bool isMapped(const void* address) {
    unsigned char resident = 0;
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~uintptr_t(4095));
    return ::mincore(page, 4096, &resident) == 0 || errno != ENOMEM;
}

// A tree's pieces are not taken from malloc, where a long answer's would be
// left as holes among the blocks that outlive it once released; release
// gives back the pages no document holds, and leaves a held document whole.
TEST(ArenaRecycler, piecesLiveInPagesOfTheirOwnThatReleaseGivesBackUnlessHeld) {
    auto& pieces = ArenaRecycler::shared();
    const std::string text = longAnswer();
    pieces.release();
    const size_t usedBefore = pieces.usedBytes();
    const size_t mallocBefore = mallinfo2().uordblks;
    std::optional<Document> freed = parse(text);
    const size_t treeBytes = pieces.usedBytes() - usedBefore;
    const size_t mallocGrowth = mallinfo2().uordblks - mallocBefore;
    ASSERT_GT(treeBytes, 64u * 1024);
    EXPECT_LT(mallocGrowth, treeBytes / 4) << "the tree's pieces came from malloc";

    const Node* freedNode = &freed->blocks()[0];
    freed.reset();
    pieces.release();
    EXPECT_FALSE(isMapped(freedNode)) << "the pages of a freed tree were kept";
    EXPECT_EQ(pieces.keptBytes(), 0u);

    const Document held = parse(text);
    parse(text + "\nMore.\n");
    pieces.release();
    EXPECT_TRUE(isMapped(&held.blocks()[0]));
    EXPECT_EQ(held.blocks()[0].children[0].literal, "Step 0");
    EXPECT_EQ(held.blocks()[held.blocks().size() - 1].literal, "int x = 199;\n");
}

}  // namespace
}  // namespace quillo::md
