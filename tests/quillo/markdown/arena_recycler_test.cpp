#include "quillo/markdown/arena_recycler.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillo::md
