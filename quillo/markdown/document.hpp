#pragma once
// The Markdown document model: a typed, immutable tree walked from
// cmark-gfm's parse (document_parser.hpp). Views never see cmark's nodes;
// they read these.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/shared_text.hpp"
#include "quillo/markdown/markup_content.hpp"

namespace quillo::md {

enum class NodeKind : uint8_t {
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

enum class Checkbox : uint8_t { checked, unchecked };

// A value held out of line, or none: copies copy the value. What few nodes
// have is held so, and a node stays small, so a long answer's tree touches
// fewer bytes.
template <class T>
class OutOfLine {
public:
    OutOfLine() = default;
    explicit OutOfLine(T value) : held_(std::make_unique<T>(std::move(value))) {}
    OutOfLine(const OutOfLine& other) : held_(other.held_ ? std::make_unique<T>(*other.held_) : nullptr) {}
    OutOfLine(OutOfLine&&) noexcept = default;
    OutOfLine& operator=(const OutOfLine& other) { return *this = OutOfLine(other); }
    OutOfLine& operator=(OutOfLine&&) noexcept = default;

    explicit operator bool() const { return held_ != nullptr; }
    const T& operator*() const { return *held_; }
    const T* operator->() const { return held_.get(); }

private:
    std::unique_ptr<T> held_;
};

// An optional text that few nodes have (a link's address, a fence's info
// string), held out of line. Reads as a std::optional<std::string>.
class RareText {
public:
    RareText() = default;
    RareText(std::nullopt_t) {}
    RareText(const char* text) : held_(std::string(text)) {}
    RareText(std::string text) : held_(std::move(text)) {}
    RareText(const std::optional<std::string>& text) {
        if (text) held_ = OutOfLine<std::string>(*text);
    }

    bool has_value() const { return bool(held_); }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return *held_; }
    std::optional<std::string> asOptional() const {
        return held_ ? std::optional<std::string>(*held_) : std::nullopt;
    }
    operator std::optional<std::string>() const { return asOptional(); }

    bool operator==(const RareText& other) const { return held_ ? other == std::string_view(*held_) : !other.held_; }
    bool operator==(std::nullopt_t) const { return !held_; }
    bool operator==(std::string_view text) const { return held_ && *held_ == text; }
    bool operator==(const char* text) const { return *this == std::string_view(text); }
    bool operator==(const std::optional<std::string>& text) const {
        return text ? *this == std::string_view(*text) : !held_;
    }

private:
    OutOfLine<std::string> held_;
};

// A list of texts that few nodes have (a directive's argument lines), held
// out of line. Reads as the list, empty when absent.
class RareTextList {
public:
    using List = std::vector<std::string>;

    RareTextList() = default;
    RareTextList(std::initializer_list<std::string> texts) : RareTextList(List(texts)) {}
    RareTextList(List texts) {
        if (!texts.empty()) held_ = OutOfLine<List>(std::move(texts));
    }

    List asList() const { return held_ ? *held_ : List(); }
    // An empty list is held as none.
    bool operator==(const RareTextList& other) const {
        return held_ && other.held_ ? *held_ == *other.held_ : !held_ && !other.held_;
    }

private:
    OutOfLine<List> held_;
};

// A part of the parsed text that few nodes have (what passed a limit, kept
// as written), held out of line. Reads as the text, empty when absent.
class RareSharedText {
public:
    RareSharedText() = default;
    RareSharedText(platform::SharedText text) {
        if (!text.empty()) held_ = OutOfLine<platform::SharedText>(std::move(text));
    }

    // The text itself, shared.
    platform::SharedText shared() const { return held_ ? *held_ : platform::SharedText(); }
    std::string_view view() const { return held_ ? held_->view() : std::string_view(); }
    operator std::string_view() const { return view(); }
    const char* data() const { return view().data(); }
    size_t size() const { return view().size(); }
    bool empty() const { return !held_; }
    std::string str() const { return std::string(view()); }

    bool operator==(const RareSharedText& other) const { return view() == other.view(); }
    bool operator==(std::string_view text) const { return view() == text; }
    friend std::ostream& operator<<(std::ostream& out, const RareSharedText& text) { return out << text.view(); }

private:
    OutOfLine<platform::SharedText> held_;
};

// One node. Which payload fields mean something depends on `kind`; each is
// documented with the kinds that fill it. The parser makes a block's nodes,
// their children and texts in one arena of the block's, so a long answer's
// tree is freed in a few pieces rather than node by node. Each payload
// field has its initial value written out, so a node made with only some
// fields named (makeIn) says what the others start as.
struct Node {
    using Children = std::pmr::vector<Node>;

    // Written out, not defaulted: a defaulted constructor, called as
    // Node(), zero-fills all of a node's bytes before the fields' initial
    // values, which cost the parse about as much as reading its payload.
    Node() {}
    // An empty node whose children and text go to `arena`.
    Node(NodeKind kind, std::pmr::memory_resource* arena) : kind(kind), children(arena), literal(arena) {}
    // The same, with its text.
    Node(NodeKind kind, std::string_view literal, std::pmr::memory_resource* arena)
        : kind(kind), children(arena), literal(literal, arena) {}

    // The small fields first, together: a long answer has thousands of
    // nodes, and each byte of one is written by the parse and read by
    // every walk.
    NodeKind kind = NodeKind::document;
    // heading: 1 to 6.
    uint8_t level = 0;
    // listItem: the task-list state; absent for a plain item.
    std::optional<Checkbox> checkbox{};
    // orderedList: the number of the first item as written (at most nine
    // digits).
    uint32_t startIndex = 1;
    Children children;

    // text, inlineCode (the code), inlineHTML and htmlBlock (the HTML),
    // codeBlock (the code), inlineAttributes (the attribute text).
    std::pmr::string literal;
    // text kept as written (what passed a limit): a part of the parsed text,
    // shared with it instead of copied into `literal`, which stays empty.
    RareSharedText written{};
    // link, image (source), symbolLink. Absent when empty.
    RareText destination{};
    // link, image: the title attribute. Absent when empty.
    RareText title{};
    // codeBlock: the whole info string of its fence; absent without one.
    RareText language{};
    // blockDirective, doxygenParameter: the name.
    RareText name{};
    // blockDirective: one entry per line of the argument text.
    RareTextList arguments{};

    static Node make(NodeKind kind, Children children = {});
    // An empty node whose children and text go to `arena`.
    static Node makeIn(std::pmr::memory_resource* arena, NodeKind kind);
    static Node makeText(std::string_view text);
    bool operator==(const Node&) const = default;

    // The concatenated text of every text and code node below (an image's
    // alternative text).
    std::string plainText() const;
};

// A parsed text. Immutable and cheap to copy; may cross threads. Each
// top-level block is held on its own, so the parse of a text that grew
// shares the blocks the growth left as they were (document_parser.hpp).
class Document {
public:
    // What is made from a tree of more nodes is freed on a worker when the
    // main thread lets go of it last.
    static constexpr size_t kLargeTree = 1000;

    using BlockPointer = std::shared_ptr<const Node>;

    // Where the parser found a block, for a later parse to tell whether it
    // can share it: the byte its first line starts at in the parsed text
    // (kUnplaced for what passed a limit and is kept as written), and the
    // nodes it counts for the node limit.
    struct Placement {
        static constexpr size_t kUnplaced = size_t(-1);
        size_t start = kUnplaced;
        size_t nodes = 1;
    };

    // The top-level blocks, read as nodes.
    class Blocks {
    public:
        class iterator {
        public:
            using iterator_category = std::random_access_iterator_tag;
            using value_type = Node;
            using difference_type = std::ptrdiff_t;
            using pointer = const Node*;
            using reference = const Node&;
            iterator() = default;
            explicit iterator(std::vector<BlockPointer>::const_iterator at) : at_(at) {}
            const Node& operator*() const { return **at_; }
            const Node* operator->() const { return at_->get(); }
            iterator& operator++() { ++at_; return *this; }
            iterator operator++(int) { return iterator(at_++); }
            difference_type operator-(const iterator& other) const { return at_ - other.at_; }
            bool operator==(const iterator&) const = default;

        private:
            std::vector<BlockPointer>::const_iterator at_;
        };

        size_t size() const { return pointers.size(); }
        bool empty() const { return pointers.empty(); }
        const Node& operator[](size_t i) const { return *pointers[i]; }
        const Node& front() const { return *pointers.front(); }
        const Node& back() const { return *pointers.back(); }
        iterator begin() const { return iterator(pointers.begin()); }
        iterator end() const { return iterator(pointers.end()); }

        std::vector<BlockPointer> pointers;
        std::vector<Placement> placements;  // one per block
        size_t nodes = 0;                   // in every block
        // The parser's: each block converted for the views and hashed
        // (MarkdownViewParser::convert) right after its nodes were built,
        // while they are still in the cache; read again later, a long
        // answer's nodes come from memory. None for a block that converts
        // to nothing; empty for a tree built by hand.
        std::vector<std::shared_ptr<const MarkupContent>> contents;
        std::vector<uint64_t> hashes;
    };

    Document();
    // A tree built by hand: the root's children are the blocks.
    explicit Document(Node root);
    // The parser's: `blocks` holds a placement per block and its node count.
    explicit Document(Blocks blocks);

    const Blocks& blocks() const { return *blocks_; }
    bool operator==(const Document& other) const { return blocks_ == other.blocks_; }

private:
    std::shared_ptr<const Blocks> blocks_;
};

}  // namespace quillo::md
