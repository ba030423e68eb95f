#include "quillo/markdown/document_parser.hpp"
#include "quillo/markdown/markdown_view_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quillo::md::Limits;

// The parse converts each block as it builds it; what the views are given
// must be what converting the document's blocks one by one gives, each with
// its own hash, whichever way a block was made: parsed, kept as written past
// a limit, or shared with the parse of a shorter text.
void expectConvertedAsItsBlocks(const quillo::md::Document& document,
                                const quillo::MarkdownViewParser::Converted* previous, const std::string& name) {
    const auto converted = quillo::MarkdownViewParser::convert(document, previous);
    const std::vector<quillo::MarkupContent> expected = quillo::MarkdownViewParser::parse(document);
    ASSERT_EQ(converted->blocks.size(), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(*converted->blocks[i], expected[i]) << name << " block " << i;
        EXPECT_EQ(converted->hashes[i], quillo::hashValue(expected[i])) << name << " block " << i;
    }
}

}  // namespace

TEST(ConvertedByParse, theViewsGetEachBlockAsConvertingItAloneGives) {
    std::string answer;
    for (int i = 0; i < 12; ++i) {
        answer += "## Step " + std::to_string(i) + "\n\nSome *text* with `code` and [a link](https://e.example/" +
                  std::to_string(i) + ").\n\n| a | b |\n|---|---|\n| 1 | ~~2~~ |\n\n> Tip: quoted\n\n- [x] done\n- two\n\n";
    }
    Limits fewBlocks;
    fewBlocks.maxBlocks = 9;
    Limits fewNodes;
    fewNodes.maxNodes = 40;
    Limits shortInput;
    shortInput.maxInputBytes = 700;
    struct Case {
        const char* name;
        Limits limits;
    };
    const Case cases[] = {
        {"no limit reached", {}},
        {"past the block cap", fewBlocks},
        {"past the node cap", fewNodes},
        {"past the size cap", shortInput},
    };
    for (const Case& c : cases) {
        expectConvertedAsItsBlocks(quillo::md::parse(answer, c.limits), nullptr, c.name);

        // Streamed: the first half, then the whole, sharing what it can.
        const std::string half = answer.substr(0, answer.size() / 2);
        const auto first = quillo::md::parse(half, c.limits);
        const auto firstConverted = quillo::MarkdownViewParser::convert(first);
        expectConvertedAsItsBlocks(quillo::md::parse(answer, first, half, c.limits), firstConverted.get(),
                                   std::string(c.name) + ", grown");
    }
}
