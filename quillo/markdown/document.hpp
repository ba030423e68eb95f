#pragma once
// The Markdown document model: a typed, immutable tree walked once from
// cmark-gfm's parse (document_parser.hpp). Views never see cmark's nodes;
// they read these.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillo::md {

enum class NodeKind {
    // Blocks.
    document,
    blockQuote,
    orderedList,
    unorderedList,
    listItem,
    codeBlock,
    htmlBlock,
    paragraph,
    heading,
    thematicBreak,
    table,
    tableHead,  // the header row's cells, one per column
    tableBody,
    tableRow,
    tableCell,
    // Kinds the parser never produces from text; trees built by hand use them.
    blockDirective,
    doxygenParameter,
    doxygenReturns,
    // Inlines.
    text,
    softBreak,
    lineBreak,
    inlineCode,
    inlineHTML,
    emphasis,
    strong,
    strikethrough,
    link,
    image,
    symbolLink,        // never produced from text
    inlineAttributes,  // never produced from text
};

enum class Checkbox { checked, unchecked };

// One node. Which payload fields mean something depends on `kind`; each is
// documented with the kinds that fill it.
struct Node {
    NodeKind kind = NodeKind::document;
    std::vector<Node> children;

    // text, inlineCode (the code), inlineHTML and htmlBlock (the HTML),
    // codeBlock (the code), inlineAttributes (the attribute text).
    std::string literal;
    // link, image (source), symbolLink. Absent when empty.
    std::optional<std::string> destination;
    // link, image: the title attribute. Absent when empty.
    std::optional<std::string> title;
    // codeBlock: the whole info string of its fence; absent without one.
    std::optional<std::string> language;
    // heading: 1 to 6.
    int64_t level = 0;
    // orderedList: the number of the first item as written.
    uint64_t startIndex = 1;
    // listItem: the task-list state; absent for a plain item.
    std::optional<Checkbox> checkbox;
    // blockDirective, doxygenParameter: the name.
    std::string name;
    // blockDirective: one entry per line of the argument text.
    std::vector<std::string> arguments;

    static Node make(NodeKind kind, std::vector<Node> children = {});
    static Node makeText(std::string text);

    // The concatenated text of every text and code node below (an image's
    // alternative text).
    std::string plainText() const;
    // Whether the tree under this node, the node included, has more nodes
    // than `count` (counts no further).
    bool hasMoreNodesThan(size_t count) const;
};

// A parsed text. Immutable and cheap to copy; may cross threads.
class Document {
public:
    // A tree of more nodes is freed on a worker when the main thread lets
    // go of it last.
    static constexpr size_t kLargeTree = 1000;

    Document();
    explicit Document(Node root);
    const Node& root() const { return *root_; }
    const std::vector<Node>& blocks() const { return root_->children; }
    bool operator==(const Document& other) const { return root_ == other.root_; }

private:
    std::shared_ptr<const Node> root_;
};

}  // namespace quillo::md
