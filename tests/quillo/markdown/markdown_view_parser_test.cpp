#include "quillo/markdown/markdown_view_parser.hpp"
#include "quillo/markdown/document_parser.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using quillo::InlineMarkupContent;
using quillo::ListItemContent;
using quillo::MarkupContent;
using IMC = quillo::InlineMarkupContent;
using MC = quillo::MarkupContent;

std::vector<MarkupContent> convert(const std::string& text) {
    return quillo::MarkdownViewParser::parse(quillo::md::parse(text));
}

IMC text(const char* s) { return IMC::Text{s}; }

}  // namespace

TEST(MarkdownViewParser, convertsEveryBlockKindOfAnswers) {
    struct Case {
        const char* markdown;
        std::vector<MarkupContent> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"# Title\n\npara\n\n```swift\nlet a\n```\n",
         {MC::Heading{1, {text("Title")}}, MC::Paragraph{{text("para")}}, MC::CodeBlock{"swift", "let a\n"}}},
        {"a  \nb\nc", {MC::Paragraph{{text("a"), IMC::LineBreak{}, text("b"), IMC::SoftBreak{}, text("c")}}}},
        {"3. x\n4. y",
         {MC::OrderedList{3, {ListItemContent{std::nullopt, {MC::Paragraph{{text("x")}}}},
                              ListItemContent{std::nullopt, {MC::Paragraph{{text("y")}}}}}}}},
        {"- [x] done\n- plain\n  1. nested",
         {MC::UnorderedList{
             {ListItemContent{ListItemContent::Checkbox::checked, {MC::Paragraph{{text("done")}}}},
              ListItemContent{std::nullopt,
                              {MC::Paragraph{{text("plain")}},
                               MC::OrderedList{1, {ListItemContent{std::nullopt, {MC::Paragraph{{text("nested")}}}}}}}}}}}},
        {"| A | B |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |",
         {MC::Table{{text("A"), text("B")}, {{{text("1")}, {text("2")}}, {{text("3")}, {text("4")}}}}}},
        {"|  | B |\n|---|---|\n| 1 | 2 |", {MC::Table{{text("B")}, {{{text("1")}, {text("2")}}}}}},
        {"| A | **B** c |  |\n|---|---|---|\n| 1 | 2 | 3 |",
         {MC::Table{{text("A"), IMC::Strong{{text("B")}}, text(" c")}, {{{text("1")}, {text("2")}, {text("3")}}}}}},
        {"![alt *em* `code`](https://x.example/i.png \"ignored\")",
         {MC::Paragraph{{IMC::Image{"alt em code", "https://x.example/i.png"}}}}},
        {"<div>\n*raw*\n</div>", {MC::HTMLBlock{"<div>\n*raw*\n</div>\n"}}},
        {"a <b>bold</b>", {MC::Paragraph{{text("a "), IMC::InlineHTML{"<b>"}, text("bold"), IMC::InlineHTML{"</b>"}}}}},
        {"---", {MC::ThematicBreak{}}},
        {"[x](https://a.example \"T\") ~~s~~",
         {MC::Paragraph{{IMC::Link{"https://a.example", "T", {text("x")}}, text(" "), IMC::Strikethrough{{text("s")}}}}}},
        {"> Tip: try\n>\n> > inner",
         {MC::BlockQuote{{"Tip"},
                         {MC::Paragraph{{text("try")}},
                          MC::BlockQuote{{"Note"}, {MC::Paragraph{{text("inner")}}}}}}}},
        {"> Note: stays", {MC::BlockQuote{{"Note"}, {MC::Paragraph{{text("Note: stays")}}}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convert(c.markdown), c.expected) << c.markdown;
    }
}

TEST(MarkdownViewParser, convertsHandBuiltKindsThatTextNeverProduces) {
    using quillo::md::Node;
    using quillo::md::NodeKind;
    Node directive = Node::make(NodeKind::blockDirective, {Node::make(NodeKind::thematicBreak)});
    directive.name = "Grid";
    directive.arguments = {"a", "b"};
    Node parameter = Node::make(NodeKind::doxygenParameter, {Node::make(NodeKind::thematicBreak)});
    parameter.name = "x";
    Node symbol = Node::make(NodeKind::symbolLink);
    symbol.destination = "Foo.bar";
    Node attributes = Node::make(NodeKind::inlineAttributes, {Node::makeText("t")});
    attributes.literal = "rainbow";
    Node emphasis = Node::make(NodeKind::emphasis, {symbol, attributes});
    Node root = Node::make(NodeKind::document,
                           {directive, parameter, Node::make(NodeKind::doxygenReturns), emphasis,
                            Node::makeText("plain"), Node::make(NodeKind::softBreak),
                            Node::make(NodeKind::tableRow)});  // out of its table: skipped

    const std::vector<MarkupContent> expected = {
        MC::BlockDirective{"Grid", {"a", "b"}, {MC::ThematicBreak{}}},
        MC::DoxygenParameter{"x", {MC::ThematicBreak{}}},
        MC::DoxygenReturns{{}},
        MC::Emphasis{{IMC::SymbolLink{"Foo.bar"}, IMC::InlineAttributes{"rainbow", {text("t")}}}},
        MC::Text{"plain"},
        MC::SoftBreak{},
    };
    EXPECT_EQ(quillo::MarkdownViewParser::parse(quillo::md::Document(root)), expected);
}

TEST(MarkupContent, equalTextsGiveEqualTreesAndOneCharacterMakesThemDiffer) {
    const std::string markdown =
        "# T\n\n- a\n  - b **c** [d](https://e.example)\n    1. deep `x`\n\n| h |\n|---|\n| v |\n\n> Warning: w\n";
    const auto first = convert(markdown);
    const auto second = convert(markdown);
    EXPECT_EQ(first, second);
    EXPECT_EQ(quillo::hashValue(first.at(1)), quillo::hashValue(second.at(1)));

    std::string changed = markdown;
    changed[changed.find("deep")] = 'D';
    const auto other = convert(changed);
    EXPECT_NE(first, other);
    EXPECT_NE(quillo::hashValue(first.at(1)), quillo::hashValue(other.at(1)));
}

TEST(MarkupContent, hashingKeepsCasesAndFieldsApart) {
    // Same payload, different case; same strings in different fields.
    EXPECT_NE(quillo::hashValue(MarkupContent(MC::Emphasis{{text("a")}})),
              quillo::hashValue(MarkupContent(MC::Strong{{text("a")}})));
    EXPECT_NE(quillo::hashValue(InlineMarkupContent(IMC::Link{"a", std::nullopt, {}})),
              quillo::hashValue(InlineMarkupContent(IMC::Link{std::nullopt, "a", {}})));
    EXPECT_NE(quillo::hashValue(ListItemContent{ListItemContent::Checkbox::checked, {}}),
              quillo::hashValue(ListItemContent{ListItemContent::Checkbox::unchecked, {}}));
    EXPECT_NE(quillo::hashValue(ListItemContent{std::nullopt, {}}),
              quillo::hashValue(ListItemContent{ListItemContent::Checkbox::checked, {}}));
    EXPECT_NE(MarkupContent(MC::BlockQuote{{"Tip"}, {}}), MarkupContent(MC::BlockQuote{{"Note"}, {}}));
}

// An answer's pieces are nearly all text: none is larger than one, and a
// link, image or attribute held apart copies, compares and hashes as itself.
TEST(MarkupContent, everyPieceIsNoLargerThanATextAndTheRareOnesKeepTheirValue) {
    EXPECT_LE(sizeof(InlineMarkupContent), sizeof(IMC::Text) + sizeof(size_t));
    const InlineMarkupContent link(IMC::Link{"https://a.example", "T", {text("x")}});
    InlineMarkupContent copy = link;
    EXPECT_EQ(copy, link);
    ASSERT_TRUE(copy.as<IMC::Link>());
    EXPECT_EQ(copy.as<IMC::Link>()->destination, "https://a.example");
    EXPECT_EQ(quillo::hashValue(copy), quillo::hashValue(link));
    copy = InlineMarkupContent(IMC::Image{"alt", std::nullopt});
    EXPECT_TRUE(copy.is<IMC::Image>());
    EXPECT_FALSE(copy.as<IMC::Link>());
    EXPECT_NE(copy, link);
    EXPECT_NE(quillo::hashValue(InlineMarkupContent(IMC::SymbolLink{"a"})),
              quillo::hashValue(InlineMarkupContent(IMC::InlineCode{"a"})));
}

// A block keeps its id from one conversion to the next only where it is the
// same block: a grown, moved or merely alike-hashing block gets a new one.
TEST(MarkdownViewParser, aBlockKeepsItsIdOnlyWhileItStaysTheSame) {
    using quillo::MarkdownViewParser::convert;
    const auto first = convert(quillo::md::parse("Intro\n\n- a\n- b\n\nTail"));
    ASSERT_EQ(first->ids.size(), 3u);
    EXPECT_EQ(std::set<uint64_t>(first->ids.begin(), first->ids.end()).size(), 3u);

    const auto grown = convert(quillo::md::parse("Intro\n\n- a\n- b\n\nTail grows\n\nNew"), first.get());
    ASSERT_EQ(grown->ids.size(), 4u);
    EXPECT_EQ(grown->ids[0], first->ids[0]);
    EXPECT_EQ(grown->ids[1], first->ids[1]);
    EXPECT_NE(grown->ids[2], first->ids[2]);
    EXPECT_EQ(std::set<uint64_t>(grown->ids.begin(), grown->ids.end()).size(), 4u);

    // Parsed with the document before it, the blocks the growth left alone
    // are taken over as they were converted: the same objects.
    const std::string before = "Intro\n\n- a\n- b\n\nTail\nend", after = before + " grows\n\nNew";
    const auto beforeDocument = quillo::md::parse(before);
    const auto beforeConverted = convert(beforeDocument);
    const auto shared = convert(quillo::md::parse(after, beforeDocument, before), beforeConverted.get());
    ASSERT_EQ(shared->blocks.size(), 4u);
    EXPECT_EQ(shared->blocks[0], beforeConverted->blocks[0]);
    EXPECT_EQ(shared->blocks[1], beforeConverted->blocks[1]);
    EXPECT_NE(shared->blocks[2], beforeConverted->blocks[2]);
    EXPECT_EQ(shared->ids[1], beforeConverted->ids[1]);

    // Moved down by one: compared by position, nothing is the same.
    const auto moved = convert(quillo::md::parse("Above\n\nIntro"), first.get());
    EXPECT_NE(moved->ids[1], first->ids[0]);

    // A block of another content under the same hash (as a crafted answer
    // could make) is not taken for the same.
    quillo::MarkdownViewParser::Converted forged = *first;
    forged.blocks[0] = convert(quillo::md::parse("Other"))->blocks[0];
    const auto again = convert(quillo::md::parse("Intro\n\n- a\n- b\n\nTail"), &forged);
    EXPECT_EQ(again->hashes[0], forged.hashes[0]);
    EXPECT_NE(again->ids[0], forged.ids[0]);
    EXPECT_EQ(again->ids[1], forged.ids[1]);
}
