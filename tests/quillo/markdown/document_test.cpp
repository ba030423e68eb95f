#include "quillo/markdown/aside.hpp"
#include "quillo/markdown/document_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using quillo::md::Checkbox;
using quillo::md::Node;
using quillo::md::NodeKind;

namespace {

std::string repeat(const std::string& unit, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

Node only(const quillo::md::Document& document) {
    EXPECT_EQ(document.blocks().size(), 1u);
    return document.blocks().empty() ? Node() : document.blocks().front();
}

size_t countNodes(const Node& node) {
    size_t n = 1;
    for (const Node& child : node.children) n += countNodes(child);
    return n;
}

size_t depthOf(const Node& node) {
    size_t deepest = 0;
    for (const Node& child : node.children) deepest = std::max(deepest, depthOf(child));
    return deepest + 1;
}

// How many nodes of the kind lie on the longest path down from the node.
size_t deepestRun(const Node& node, NodeKind kind) {
    size_t deepest = 0;
    for (const Node& child : node.children) deepest = std::max(deepest, deepestRun(child, kind));
    return deepest + (node.kind == kind ? 1 : 0);
}

// The document's blocks under one node.
Node rootOf(const quillo::md::Document& document) {
    return Node::make(NodeKind::document, Node::Children(document.blocks().begin(), document.blocks().end()));
}

// Every character of `text` but the Markdown markers must survive somewhere.
std::string allText(const Node& node) {
    std::string out(node.literal);
    out += node.written;
    for (const Node& child : node.children) out += allText(child);
    return out;
}

}  // namespace

TEST(MarkdownDocument, tableHeadHasOneCellPerColumnAndBodyRowsKeepTheirShape) {
    const auto doc = quillo::md::parse("| A | **B** c |  |\n|---|---|---|\n| 1 |\n| x | y | z | extra |\n");
    const Node table = only(doc);
    ASSERT_EQ(table.kind, NodeKind::table);
    ASSERT_EQ(table.children.size(), 2u);
    const Node& head = table.children[0];
    ASSERT_EQ(head.kind, NodeKind::tableHead);
    ASSERT_EQ(head.children.size(), 3u);
    EXPECT_EQ(head.children[0].children.at(0).literal, "A");
    EXPECT_EQ(head.children[1].children.at(0).kind, NodeKind::strong);
    EXPECT_EQ(head.children[1].children.at(1).literal, " c");
    EXPECT_TRUE(head.children[2].children.empty());

    const Node& body = table.children[1];
    ASSERT_EQ(body.kind, NodeKind::tableBody);
    ASSERT_EQ(body.children.size(), 2u);
    // A short row is filled up to the columns, a long one cut to them.
    for (const Node& row : body.children) {
        EXPECT_EQ(row.kind, NodeKind::tableRow);
        EXPECT_EQ(row.children.size(), 3u);
    }
    EXPECT_EQ(body.children[0].children[0].children.at(0).literal, "1");
    EXPECT_TRUE(body.children[0].children[1].children.empty());
    EXPECT_EQ(allText(body.children[1]), "xyz");
}

TEST(MarkdownDocument, listsKeepTheirStartAndTaskState) {
    const auto doc = quillo::md::parse("7. a\n8. b\n\n- [x] done\n- [ ] open\n- plain\n\n0. zero\n");
    ASSERT_EQ(doc.blocks().size(), 3u);
    EXPECT_EQ(doc.blocks()[0].kind, NodeKind::orderedList);
    EXPECT_EQ(doc.blocks()[0].startIndex, 7u);
    EXPECT_EQ(doc.blocks()[0].children.size(), 2u);
    const Node& tasks = doc.blocks()[1];
    ASSERT_EQ(tasks.kind, NodeKind::unorderedList);
    ASSERT_EQ(tasks.children.size(), 3u);
    EXPECT_EQ(tasks.children[0].checkbox, Checkbox::checked);
    EXPECT_EQ(tasks.children[1].checkbox, Checkbox::unchecked);
    EXPECT_EQ(tasks.children[2].checkbox, std::nullopt);
    EXPECT_EQ(tasks.children[0].children.at(0).kind, NodeKind::paragraph);
    EXPECT_EQ(allText(tasks.children[0]), "done");
    EXPECT_EQ(doc.blocks()[2].startIndex, 0u);
}

TEST(MarkdownDocument, theWholeFenceInfoBecomesTheLanguageAndTheCodeKeepsItsNewline) {
    struct Case {
        const char* text;
        std::optional<std::string> language;
        const char* code;
    };
    const Case cases[] = {
        {"```swift\nlet a = 1\n```\n", "swift", "let a = 1\n"},
        {"```\nplain\n```", std::nullopt, "plain\n"},
        {"```  objc title=x\nint a;\n```\n", "objc title=x", "int a;\n"},
        {"```swift:My File.swift\nlet a = 1\n```\n", "swift:My File.swift", "let a = 1\n"},
        // The blanks after a colon name a file with an empty label.
        {"```swift: \nlet a = 1\n```\n", "swift: ", "let a = 1\n"},
        {"```swift:\t\r\nlet a = 1\n```\n", "swift:\t", "let a = 1\n"},
        {"    indented\n", std::nullopt, "indented\n"},
        {"```python\nunterminated", "python", "unterminated\n"},
    };
    for (const Case& c : cases) {
        const Node block = only(quillo::md::parse(c.text));
        EXPECT_EQ(block.kind, NodeKind::codeBlock) << c.text;
        EXPECT_EQ(block.language, c.language) << c.text;
        EXPECT_EQ(block.literal, c.code) << c.text;
    }
    // Fences further down, and inside a quote, read their own line.
    const auto doc = quillo::md::parse("```a:x \n1\n```\n\ntext\n\n> ```b:y  \n> 2\n> ```\n");
    ASSERT_EQ(doc.blocks().size(), 3u);
    EXPECT_EQ(doc.blocks()[0].language, "a:x ");
    EXPECT_EQ(doc.blocks()[2].children.at(0).language, "b:y  ");
}

TEST(MarkdownDocument, inlineKindsAndEmptyDestinationsAreAbsent) {
    const auto doc = quillo::md::parse(
        "~~gone~~ *em* **strong** `code` <b>x</b> see https://example.com and www.example.org\n"
        "[empty]() ![alt *text*]() [titled](https://a.example \"T\")  \nnext");
    const Node paragraph = only(doc);
    std::vector<NodeKind> kinds;
    for (const Node& n : paragraph.children) kinds.push_back(n.kind);
    const std::vector<NodeKind> expected = {
        NodeKind::strikethrough, NodeKind::text, NodeKind::emphasis, NodeKind::text,
        NodeKind::strong,        NodeKind::text, NodeKind::inlineCode, NodeKind::text,
        NodeKind::inlineHTML,    NodeKind::text, NodeKind::inlineHTML, NodeKind::text,
        NodeKind::link,          NodeKind::text, NodeKind::link,       NodeKind::softBreak,
        NodeKind::link,          NodeKind::text, NodeKind::image,      NodeKind::text,
        NodeKind::link,          NodeKind::lineBreak, NodeKind::text,
    };
    ASSERT_EQ(kinds, expected);
    EXPECT_EQ(paragraph.children[12].destination, "https://example.com");
    EXPECT_EQ(paragraph.children[14].destination, "http://www.example.org");
    EXPECT_EQ(paragraph.children[16].destination, std::nullopt);
    EXPECT_EQ(paragraph.children[16].title, std::nullopt);
    EXPECT_EQ(paragraph.children[18].destination, std::nullopt);
    EXPECT_EQ(paragraph.children[18].plainText(), "alt text");
    EXPECT_EQ(paragraph.children[20].title, "T");
    EXPECT_EQ(paragraph.children[6].literal, "code");
}

TEST(MarkdownDocument, tagfilterLeavesRawHtmlInTheTree) {
    const Node block = only(quillo::md::parse("<script>alert(1)</script>\n"));
    EXPECT_EQ(block.kind, NodeKind::htmlBlock);
    EXPECT_EQ(block.literal, "<script>alert(1)</script>\n");
}

TEST(MarkdownDocument, footnoteSyntaxStaysText) {
    const auto doc = quillo::md::parse("A claim[^1].\n\n[^1]: The source.\n");
    EXPECT_EQ(allText(rootOf(doc)), "A claim[^1].[^1]: The source.");
}

TEST(MarkdownDocument, emptyTextGivesAnEmptyDocument) {
    EXPECT_TRUE(quillo::md::parse("").blocks().empty());
    EXPECT_TRUE(quillo::md::parse("\n\n  \n").blocks().empty());
}

TEST(MarkdownDocument, deepQuotesAreCappedAndTheirTextKept) {
    const std::string text = repeat(">", 50'000) + " deep";
    const auto doc = quillo::md::parse(text);
    EXPECT_LE(depthOf(rootOf(doc)), 40u);
    EXPECT_NE(allText(rootOf(doc)).find("deep"), std::string::npos);
}

TEST(MarkdownDocument, deepListsAndEmphasisAreCappedAndTheirTextKept) {
    std::string lists;
    for (int i = 0; i < 200; ++i) lists += std::string(size_t(i) * 2, ' ') + "- item" + std::to_string(i) + "\n";
    const auto listDoc = quillo::md::parse(lists);
    EXPECT_LE(depthOf(rootOf(listDoc)), 40u);
    EXPECT_NE(allText(rootOf(listDoc)).find("item199"), std::string::npos);

    std::string emphasis;
    for (int i = 0; i < 200; ++i) emphasis += i % 2 ? "_a " : "*b ";
    emphasis += "core";
    for (int i = 199; i >= 0; --i) emphasis += i % 2 ? "_" : "*";
    const auto emphasisDoc = quillo::md::parse(emphasis);
    EXPECT_LE(depthOf(rootOf(emphasisDoc)), 40u);
    EXPECT_NE(allText(rootOf(emphasisDoc)).find("core"), std::string::npos);
}

TEST(MarkdownDocument, pathologicalInputsKeepTheirText) {
    // A line of stars is a thematic break, however long.
    EXPECT_EQ(only(quillo::md::parse(repeat("*", 100'000))).kind, NodeKind::thematicBreak);
    const std::string starred = repeat("*a", 100'000);
    const std::string starredText = allText(rootOf(quillo::md::parse(starred)));
    EXPECT_EQ(std::count(starredText.begin(), starredText.end(), 'a'), 50'000);

    // Past a few hundred image openers in a run, the rest are literal text.
    const std::string images = repeat("![[]()", 234'000);
    const std::string kept = allText(rootOf(quillo::md::parse(images)));
    EXPECT_EQ(size_t(std::count(kept.begin(), kept.end(), '!')), images.size() / 6);
}

TEST(MarkdownDocument, aLineWithThousandsOfPipesIsNoTable) {
    const std::string header = repeat("|a", 117'000) + "|\n" + repeat("|-", 117'000) + "|\n";  // 234 KB
    const auto oneRow = quillo::md::parse(header);
    ASSERT_FALSE(oneRow.blocks().empty());
    EXPECT_NE(oneRow.blocks().front().kind, NodeKind::table);
    const std::string kept = allText(rootOf(oneRow));
    EXPECT_EQ(size_t(std::count(kept.begin(), kept.end(), '|')), 2 * 58'501u);

    // A body row of 40,000 cells.
    const std::string wideBody = "| a | b |\n|---|---|\n" + repeat("|x", 80'000) + "|\nafter\n";
    const auto body = quillo::md::parse(wideBody);
    ASSERT_FALSE(body.blocks().empty());
    const Node& table = body.blocks().front();
    ASSERT_EQ(table.kind, NodeKind::table);
    // The wide line is one cell of text, not 40,000 cells.
    const Node& wideRow = table.children[1].children.at(0);
    ASSERT_EQ(wideRow.children.size(), 2u);
    EXPECT_TRUE(allText(wideRow.children[0]) == repeat("|x", 80'000) + "|");
    EXPECT_NE(allText(rootOf(body)).find("after"), std::string::npos);
}

TEST(MarkdownDocument, pipesInsideFencedCodeStayCode) {
    const std::string line = repeat("|", 2000);
    const Node block = only(quillo::md::parse("```\n" + line + "\n```\n"));
    EXPECT_EQ(std::string(block.literal), line + "\n");
}

TEST(MarkdownDocument, textPastTheSizeCapIsKeptAsWritten) {
    quillo::md::Limits limits;
    limits.maxInputBytes = 64;
    const std::string text = "# Title\n\n" + repeat("word ", 100) + "\n\n**tail** stays *raw*\n";
    const auto doc = quillo::md::parse(text, limits);
    ASSERT_GE(doc.blocks().size(), 2u);
    EXPECT_EQ(doc.blocks().front().kind, NodeKind::heading);
    EXPECT_EQ(doc.blocks().back().kind, NodeKind::text);
    EXPECT_NE(doc.blocks().back().written.view().find("**tail** stays *raw*"), std::string::npos);
}

TEST(MarkdownDocument, blocksPastTheNodeCapAreKeptAsWritten) {
    quillo::md::Limits limits;
    limits.maxNodes = 10;
    std::string text;
    for (int i = 0; i < 20; ++i) text += "para *" + std::to_string(i) + "*\n\n";
    const auto doc = quillo::md::parse(text, limits);
    EXPECT_LT(countNodes(rootOf(doc)), 30u);
    EXPECT_EQ(doc.blocks().back().kind, NodeKind::text);
    EXPECT_NE(doc.blocks().back().written.view().find("para *19*"), std::string::npos);
}

// Block and inline depth are capped at 32: a list level is two blocks, the
// list and its item.
TEST(MarkdownDocument, nestingIsKeptToTheDepthLimitAndFlattenedOnePast) {
    struct Case {
        const char* name;
        NodeKind kind;
        size_t levelsKept;
        std::string (*nested)(size_t levels);
    };
    const Case cases[] = {
        {"quotes", NodeKind::blockQuote, 32, [](size_t n) { return std::string(n, '>') + " core"; }},
        {"lists", NodeKind::unorderedList, 16,
         [](size_t n) {
             std::string text;
             for (size_t i = 0; i < n; ++i) text += std::string(2 * i, ' ') + "- level\n";
             return text + std::string(2 * n, ' ') + "core\n";
         }},
        {"emphasis", NodeKind::emphasis, 32,
         [](size_t n) {
             std::string open, close;
             for (size_t i = 0; i < n; ++i) {
                 open += i % 2 ? "_a " : "*b ";
                 close.insert(close.begin(), i % 2 ? '_' : '*');
             }
             return open + "core" + close;
         }},
    };
    for (const Case& c : cases) {
        for (size_t levels : {c.levelsKept - 1, c.levelsKept, c.levelsKept + 1, c.levelsKept + 2}) {
            const auto doc = quillo::md::parse(c.nested(levels));
            EXPECT_EQ(deepestRun(rootOf(doc), c.kind), std::min(levels, c.levelsKept)) << c.name << " " << levels;
            EXPECT_NE(allText(rootOf(doc)).find("core"), std::string::npos) << c.name << " " << levels;
        }
    }
}

// The cap is checked before each top-level block: a paragraph of text is two
// nodes.
TEST(MarkdownDocument, theNodeCapKeepsWholeBlocksUpToItAndTheRestAsWritten) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "p" + std::to_string(i) + "\n\n";
    for (const auto& [cap, kept] : std::vector<std::pair<size_t, size_t>>{{9, 5}, {10, 5}, {11, 6}, {12, 6}}) {
        quillo::md::Limits limits;
        limits.maxNodes = cap;
        const auto doc = quillo::md::parse(text, limits);
        ASSERT_EQ(doc.blocks().size(), kept + 1) << cap;
        for (size_t i = 0; i < kept; ++i) EXPECT_EQ(doc.blocks()[i].kind, NodeKind::paragraph) << cap;
        EXPECT_EQ(doc.blocks().back().kind, NodeKind::text) << cap;
        EXPECT_EQ(doc.blocks().back().written.view().rfind("p" + std::to_string(kept) + "\n", 0), 0u) << cap;
    }
}

// An answer of many short blocks: past the block cap the rest is one text
// as written, not a view per block.
TEST(MarkdownDocument, theBlockCapKeepsBlocksUpToItAndTheRestAsWritten) {
    const quillo::md::Limits limits;
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += "Paragraph " + std::to_string(i) + ".\n\n";
    const auto doc = quillo::md::parse(text);
    ASSERT_EQ(doc.blocks().size(), limits.maxBlocks + 1);
    EXPECT_EQ(doc.blocks()[limits.maxBlocks - 1].kind, NodeKind::paragraph);
    const std::string_view rest = doc.blocks().back().written;
    EXPECT_EQ(doc.blocks().back().kind, NodeKind::text);
    EXPECT_EQ(rest.rfind("Paragraph " + std::to_string(limits.maxBlocks) + ".\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - rest.size()), rest);
}

TEST(MarkdownDocument, asideReadingTakesLabelledKindsOnly) {
    struct Case {
        const char* text;
        const char* kind;
        const char* content;
    };
    const Case cases[] = {
        {"> Tip: use it", "Tip", "use it"},
        {"> warning:   careful", "Warning", "careful"},
        {"> SeeAlso: docs", "SeeAlso", "docs"},
        {"> Note: kept", "Note", "Note: kept"},
        {"> Plain quote", "Note", "Plain quote"},
        {"> Tipping: no", "Note", "Tipping: no"},
        {"> Bug:\n> on the next line", "Bug", "on the next line"},
        {"> Tip:", "Tip", ""},
    };
    for (const Case& c : cases) {
        const Node quote = only(quillo::md::parse(c.text));
        ASSERT_EQ(quote.kind, NodeKind::blockQuote) << c.text;
        const auto aside = quillo::md::readAside(quote);
        EXPECT_EQ(aside.kind, c.kind) << c.text;
        std::string content;
        for (const Node& block : aside.content) content += allText(block);
        EXPECT_EQ(content, c.content) << c.text;
    }
}

TEST(MarkdownDocument, documentsAreSharedNotCopied) {
    const auto doc = quillo::md::parse("# a\n\ntext\n");
    const auto copy = doc;
    EXPECT_EQ(&copy.blocks(), &doc.blocks());
    EXPECT_TRUE(copy == doc);
}

// A list, table or paragraph over its size limit is one text as written
// (what follows it is read as usual); at the limit it keeps its shape.
TEST(MarkdownDocument, blocksOverTheirWidthLimitAreOneTextAsWritten) {
    const quillo::md::Limits limits;
    auto list = [](size_t items) {
        std::string text;
        for (size_t i = 0; i < items; ++i) text += "- item " + std::to_string(i) + "\n";
        return text;
    };
    auto table = [](size_t cells) {  // four rows
        std::string row = "|";
        for (size_t i = 0; i < cells / 4; ++i) row += " c |";
        std::string rule = "|";
        for (size_t i = 0; i < cells / 4; ++i) rule += "---|";
        return row + "\n" + rule + "\n" + row + "\n" + row + "\n" + row + "\n";
    };
    auto paragraph = [](size_t inlines) {
        std::string text;
        for (size_t i = 0; i < inlines / 2; ++i) text += "*a* ";
        return text + "\n";
    };
    struct Case {
        const char* name;
        NodeKind kind;
        size_t limit;
        std::function<std::string(size_t)> make;
    };
    auto longParagraph = [](size_t bytes) { return std::string(bytes, 'x') + "\n"; };
    const Case cases[] = {
        {"long paragraph", NodeKind::paragraph, limits.maxParagraphBytes, longParagraph},
        {"list", NodeKind::unorderedList, limits.maxListItems, list},
        {"table", NodeKind::table, limits.maxTableCells, table},
        {"paragraph", NodeKind::paragraph, limits.maxParagraphInlines, paragraph},
    };
    for (const Case& c : cases) {
        for (size_t size : {c.limit, c.limit + 4}) {
            const std::string block = c.make(size);
            const auto doc = quillo::md::parse("Intro\n\n" + block + "\nAfter *this*\n");
            ASSERT_EQ(doc.blocks().size(), 3u) << c.name << " " << size;
            EXPECT_EQ(doc.blocks()[0].kind, NodeKind::paragraph);
            const Node& middle = doc.blocks()[1];
            if (size <= c.limit) {
                EXPECT_EQ(middle.kind, c.kind) << c.name;
            } else {
                EXPECT_EQ(middle.kind, NodeKind::text) << c.name;
                EXPECT_EQ(middle.written.str() + "\n", block) << c.name;
            }
            EXPECT_EQ(doc.blocks()[2].kind, NodeKind::paragraph) << c.name;
        }
    }
}

// The rendering cap: a long answer is read up to 256 KB (at a line end) and
// the rest shows as written.
TEST(MarkdownDocument, theRenderingCapIs256KB) {
    // Paragraphs long enough that the block cap is not reached first.
    const std::string line = repeat("Some *words* here. ", 100) + "\n\n";
    const std::string text = repeat(line, 300 * 1024);
    const auto doc = quillo::md::parse(text);
    ASSERT_EQ(doc.blocks().back().kind, NodeKind::text);
    const std::string_view rest = doc.blocks().back().written;
    EXPECT_GT(rest.size(), text.size() - 256 * 1024 - line.size());
    EXPECT_LE(rest.size(), text.size() - 256 * 1024 + line.size());
    EXPECT_EQ(text.substr(text.size() - rest.size()), rest);
}

// Text kept as written is a part of the parsed text itself, not a copy: the
// rest of a long answer is held once. What passes the block cap and the
// size cap is one text.
TEST(MarkdownDocument, textKeptAsWrittenIsAPartOfTheParsedText) {
    using quillo::md::Limits;
    struct Case {
        const char* name;
        std::string text;
        void (*limit)(Limits&);
        std::string written;
    };
    const Case cases[] = {
        {"past the size cap", "Intro\n\nsecond *line*\n", [](Limits& l) { l.maxInputBytes = 8; }, "second *line*\n"},
        {"past the block cap", "Intro\n\nnext\n\nlast\n", [](Limits& l) { l.maxBlocks = 1; }, "next\n\nlast\n"},
        {"past the node cap", "Intro\n\nnext *one*\n", [](Limits& l) { l.maxNodes = 2; }, "next *one*\n"},
        {"a paragraph too long", "Hi\n\nlong paragraph\n\nOk\n", [](Limits& l) { l.maxParagraphBytes = 4; },
         "long paragraph"},
        {"past the block cap and the size cap", "Intro\n\nnext\n\nlast words\n",
         [](Limits& l) { l.maxBlocks = 1, l.maxInputBytes = 14; }, "next\n\nlast words\n"},
    };
    for (const Case& c : cases) {
        Limits limits;
        c.limit(limits);
        const platform::SharedText text(c.text);
        const auto doc = quillo::md::parse(text, limits);
        const auto kept = std::find_if(doc.blocks().begin(), doc.blocks().end(),
                                       [](const Node& block) { return block.kind == NodeKind::text; });
        ASSERT_NE(kept, doc.blocks().end()) << c.name;
        EXPECT_EQ(kept->written, c.written) << c.name;
        EXPECT_TRUE(kept->literal.empty()) << c.name;
        const char* start = kept->written.data();
        EXPECT_TRUE(start >= text.data() && start + kept->written.size() <= text.data() + text.size()) << c.name;
        EXPECT_EQ(std::count_if(doc.blocks().begin(), doc.blocks().end(),
                                [](const Node& block) { return block.kind == NodeKind::text; }),
                  1)
            << c.name;
    }
}

// A text that grew (or changed) parses, with the document of the text before
// it, to the document a whole parse gives; the blocks the change left alone
// are the earlier document's own. The cases are those where a later line
// changes how the lines before it read.
TEST(MarkdownDocument, aChangedTextParsesAsAWholeParseAndSharesTheBlocksLeftAlone) {
    using quillo::md::Limits;
    struct Case {
        const char* name;
        std::string before, after;
        size_t shared;  // blocks of `after` that are `before`'s own
        Limits limits = {};
    };
    Limits small;
    small.maxInputBytes = 40;
    Limits fewNodes;
    fewNodes.maxNodes = 6;
    const Case cases[] = {
        {"grown last block", "Intro\n\n- a\n- b\n\nTail", "Intro\n\n- a\n- b\n\nTail grows\n\nNew", 1},
        {"grown block of many lines", "Intro\n\n- a\n- b\n\nTail\nmore", "Intro\n\n- a\n- b\n\nTail\nmore and more", 2},
        {"a dash under a paragraph, then a list", "a\n\npara\n-", "a\n\npara\n- x\n", 1},
        {"a setext underline", "a\n\npara\n", "a\n\npara\n===\n", 1},
        {"a fence closed", "a\n\n```\ncode", "a\n\n```\ncode\n```\n\nb", 1},
        {"a list made loose", "a\n\n- x\n- y\n", "a\n\n- x\n- y\n\n- z\n", 1},
        {"a lazy line in a quote", "a\n\n> q\nlazy", "a\n\n> q\nlazy\n\nc", 1},
        {"a table row", "a\n\n| h |\n|---|\n| 1 |\n", "a\n\n| h |\n|---|\n| 1 |\n| 2 |\n", 1},
        {"a reference defined later", "[x]\n\ntext\n\nmore", "[x]\n\ntext\n\nmore\n\n[x]: https://e.com\n", 0},
        {"a reference dropped", "[x]\n\ntext\n\n[x]: https://e.com\n", "[x]\n\ntext\n\n[y]: https://e.com\n", 0},
        {"]: in code only", "[x]\n\ntext\n\n```py\nd[1]: int\n", "[x]\n\ntext\n\n```py\nd[1]: int\nm[2]: str\n", 2},
        {"an edit at the start", "a\n\nb\n\nc\n\nd", "A\n\nb\n\nc\n\nd", 0},
        {"a text that shrank", "a\n\nbb\n\nc\n\nd", "a\n\nb", 0},
        {"past the size cap", "one\n\ntwo\n\nthree\n\nfour\n\nfive\n\nsix", "one\n\ntwo\n\nthree\n\nfour\n\nfive\n\nsix *more*\n",
         4, small},
        {"past the node limit", "a *b*\n\nc *d*\n\ne *f*\n\ng", "a *b*\n\nc *d*\n\ne *f*\n\ng *h*\n\ni", 1, fewNodes},
    };
    for (const Case& c : cases) {
        const auto before = quillo::md::parse(c.before, c.limits);
        const auto after = quillo::md::parse(c.after, before, c.before, c.limits);
        const auto whole = quillo::md::parse(c.after, c.limits);
        EXPECT_EQ(rootOf(after), rootOf(whole)) << c.name;
        size_t shared = 0;
        while (shared < after.blocks().size() && shared < before.blocks().size() &&
               after.blocks().pointers[shared] == before.blocks().pointers[shared])
            ++shared;
        EXPECT_EQ(shared, c.shared) << c.name;
    }

    // An answer streamed a few bytes at a time, each parse sharing with the
    // one before.
    const std::string answer =
        "# Plan\n\nSee [the notes][n] and *this*.\nlazy line\n\n- one\n- two\n\n  two's paragraph\n- three\n"
        "Setext\n---\n\n> quote\ncontinued\n\n```swift\nlet a = [1]\nlet b: [Int]: x\n```\n\n    indented\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\n<div>\nhtml\n</div>\n\n1. [ ] task\n2. [x] done\n\n[n]: https://e.com \"T\"\n"
        "After the definition, [n].\n";
    std::string previousText;
    auto previous = quillo::md::parse(previousText);
    for (size_t end = 1; end <= answer.size(); end += 3) {
        const std::string text = answer.substr(0, end);
        const auto grown = quillo::md::parse(text, previous, previousText);
        ASSERT_EQ(rootOf(grown), rootOf(quillo::md::parse(text))) << end;
        previous = grown;
        previousText = text;
    }
}

// Past its cell limit a table shows as written whatever its rows hold, so
// cmark-gfm reads only its first lines: the document is the one a read of
// every row gives, for tables of every size near the limit and whatever
// follows or holds them. A streamed table, each parse sharing with the one
// before, reads the same at every update.
TEST(MarkdownDocument, aTablePastItsCellLimitParsesAsAReadOfEveryRow) {
    using quillo::md::Limits;
    Limits few;  // two columns: seven rows are past the limit
    few.maxTableCells = 12;
    Limits everyRow = few;
    everyRow.readEveryTableRow = true;
    auto rows = [](size_t count, size_t first = 0) {
        std::string out;
        for (size_t i = first; i < first + count; ++i) out += "| " + std::to_string(i) + " | *x* `a|b` |\n";
        return out;
    };
    const std::string table = "| n | name |\n|---|:---:|\n";
    // Rows of two cells each.
    auto pairs = [](size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) out += "| " + std::to_string(i) + " | a |\n";
        return out;
    };
    struct Case {
        std::string name, text;
    };
    std::vector<Case> cases;
    for (size_t count : {4, 5, 6, 7, 8, 12})
        cases.push_back({"table of " + std::to_string(count) + " rows, then prose after a blank line",
                         "Intro\n\n" + table + rows(count) + "\nAfter *this*\n"});
    const std::pair<const char*, std::string> endings[] = {
        {"prose", "After *this*\n"},
        {"a lone pipe", "|\nAfter\n"},
        {"a pipe and a space", "| \nAfter\n"},
        {"a pipe, a space and a pipe", "| |\nAfter\n"},
        {"pipes and a tab", "|\t|\n"},
        {"an escaped pipe", "|\\|\n"},
        {"a list", "- item | one\n"},
        {"an ordered list", "1. item | one\n2. item | two\n"},
        {"an ordered list of one item", "3) item | three\n"},
        {"prose starting with a number", "2024 was | a year\n"},
        {"a heading", "# Head | one\n"},
        {"a quote", "> | quoted |\n"},
        {"a thematic break", "___\n"},
        {"an indented row", " | 9 | nine |\n| 10 | ten |\n"},
        {"indented code", "    | code |\n"},
        {"a code fence with pipes", "```\n| a | b |\n| c | d |\n```\n"},
        {"an open code fence with pipes", "~~~md\n| a | b |\n| c | d |\n"},
        {"html", "<div>\n| a |\n</div>\n"},
        {"a reference definition", "[r]: https://e.com\n\nSee [r].\n"},
        {"a second long table", "\n" + table + rows(9, 100) + "\nEnd\n"},
        {"no line end", "| 99 | last"},
        {"a partial row", "| 99 |"},
        {"a blank line only", "\n"},
    };
    for (const auto& [name, ending] : endings)
        cases.push_back({std::string("table ended by ") + name, "Intro\n\n" + table + rows(8) + ending});
    const std::string fence = "```\n" + table + rows(9) + "```\n";
    cases.insert(cases.end(), {
        {"table in a code fence", "Intro\n\n" + fence + "After\n"},
        {"table in an open code fence", "Intro\n\n```\n" + table + rows(9)},
        {"table in a list item", "- item\n\n" + table + rows(9)},
        {"rows under a list item", "- item\n" + table + rows(9)},
        {"table in a quote", "> " + table + "> | 1 | a |\n" + rows(9)},
        {"pipes in a paragraph", "Intro\n" + rows(9) + "After\n"},
        {"table after a paragraph's lines", "one\ntwo\n" + table + rows(9) + "After\n"},
        {"header without pipes", "n | name\n--|--\n" + rows(9) + "after\n"},
        {"delimiter without pipes first", "| n | name |\n--|--\n" + rows(9) + "after\n"},
        {"one column", "| n |\n|---|\n| 1 |\n| 2 |\n| 3 |\n| 4 |\n| 5 |\n| 6 |\n| 7 |\n| 8 |\n| 9 |\n| 10 |\n| 11 |\n| 12 |\n| 13 |\n"},
        {"ragged rows", table + "| 1 |\n| 2 | b | c | d |\n" + rows(9)},
        {"rows without pipes", table + rows(2) + "plain words\nmore words | here\n" + rows(6)},
        {"crlf line ends", "| n | name |\r\n|---|---|\r\n| 1 | a |\r\n| 2 | b |\r\n| 3 | c |\r\n| 4 | d |\r\n"
                           "| 5 | e |\r\n| 6 | f |\r\n| 7 | g |\r\n\r\nAfter\r\n"},
        {"a NUL in a row", table + rows(3) + std::string("| 3 | a\0b |\n", 12) + rows(5)},
        {"a lone carriage return in a row", table + rows(3) + "| 3 | a |\r- item\n" + rows(5)},
        {"a head like a delimiter", "|---|---|\n" + table.substr(table.find('\n') + 1) + rows(9)},
        // Under a delimiter-like first line, the rows go on with its
        // paragraph; only the last becomes the head of a delimiter row that
        // does not start with a pipe.
        {"rows of a paragraph, then a delimiter", "|---|---|\n" + pairs(9) + "---|---\n| x | y |\n"},
        {"rows of a paragraph, then an indented delimiter", "|---|---|\n" + pairs(9) + " |---|---|\n| x | y |\n"},
        {"not a delimiter", "| n | name |\n| a | b |\n" + rows(9)},
        {"a delimiter of another width", "| n | name |\n|---|---|---|\n" + rows(9)},
    });
    for (const Case& c : cases) {
        const platform::SharedText text(c.text);
        EXPECT_EQ(rootOf(quillo::md::parse(text, few)), rootOf(quillo::md::parse(text, everyRow))) << c.name;
    }

    // At the limits an answer has, with the size cap and the block cap near.
    Limits capped;
    capped.maxInputBytes = 16 * 1024;
    Limits fewBlocks;
    fewBlocks.maxBlocks = 2;
    const std::string wide = "| a | b | c | d |\n|---|---|---|---|\n";
    auto wideRows = [](size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) out += "| " + std::to_string(i) + " | item | **7** | `note` |\n";
        return out;
    };
    for (const Limits& limits : {Limits(), capped, fewBlocks}) {
        Limits whole = limits;
        whole.readEveryTableRow = true;
        for (size_t count : {498, 499, 500, 1000}) {
            const platform::SharedText text("Here:\n\n" + wide + wideRows(count) + "\nAfter\n");
            EXPECT_EQ(rootOf(quillo::md::parse(text, limits)), rootOf(quillo::md::parse(text, whole))) << count;
        }
    }

    // Streamed a few bytes at a time.
    const std::string answer =
        "Rows:\n\n" + table + rows(12) + "| |\n" + rows(3) + "\nMore\nlines\n" + table + rows(9) + "\nEnd\n";
    std::string previousText;
    auto previous = quillo::md::parse(previousText, few);
    for (size_t end = 1; end <= answer.size(); end += 5) {
        const std::string text = answer.substr(0, end);
        const auto grown = quillo::md::parse(text, previous, previousText, few);
        ASSERT_EQ(rootOf(grown), rootOf(quillo::md::parse(text, everyRow))) << end;
        previous = grown;
        previousText = text;
    }
}

// cmark-gfm takes a table's head row from the paragraph above it: the
// paragraph keeps its other lines and the table starts at its head, where
// the two are placed and, past the cell limit, shown as written.
TEST(MarkdownDocument, aTableUnderAParagraphsLinesTakesOnlyItsOwnLines) {
    quillo::md::Limits few;
    few.maxTableCells = 12;
    const std::string intro = "Intro\n\n", paragraph = "one\ntwo\n";
    for (size_t rows : {2, 9}) {
        std::string table = "| n | name |\n|---|---|\n";
        for (size_t i = 0; i < rows; ++i) table += "| " + std::to_string(i) + " | x |\n";
        const auto doc = quillo::md::parse(intro + paragraph + table + "\nAfter\n", few);
        ASSERT_EQ(doc.blocks().size(), 4u) << rows;
        EXPECT_EQ(doc.blocks()[1].kind, NodeKind::paragraph) << rows;
        EXPECT_EQ(doc.blocks().placements[1].start, intro.size()) << rows;
        EXPECT_EQ(doc.blocks().placements[2].start, intro.size() + paragraph.size()) << rows;
        if (rows == 2) {
            EXPECT_EQ(doc.blocks()[2].kind, NodeKind::table);
        } else {
            EXPECT_EQ(doc.blocks()[2].written.str() + "\n", table);
        }
    }
}
