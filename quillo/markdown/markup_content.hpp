#pragma once
// The content model of a parsed answer: plain immutable values built only by
// MarkdownViewParser and read by the views. Each case is a nested struct;
// the position of a case in its variant is its hash discriminator.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/core/shared_text.hpp"
#include "quillo/markdown/hasher.hpp"

namespace quillo {

struct InlineMarkupContent {
    struct Image {
        std::string title;  // the alternative text
        std::optional<std::string> source;
        bool operator==(const Image&) const = default;
    };
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct LineBreak {
        bool operator==(const LineBreak&) const = default;
    };
    struct SoftBreak {
        bool operator==(const SoftBreak&) const = default;
    };
    struct Link {
        std::optional<std::string> destination;
        std::optional<std::string> title;
        std::vector<InlineMarkupContent> children;
        bool operator==(const Link&) const;
    };
    struct Strong {
        std::vector<InlineMarkupContent> children;
        bool operator==(const Strong&) const;
    };
    struct Strikethrough {
        std::vector<InlineMarkupContent> children;
        bool operator==(const Strikethrough&) const;
    };
    struct Emphasis {
        std::vector<InlineMarkupContent> children;
        bool operator==(const Emphasis&) const;
    };
    struct InlineCode {
        std::string code;
        bool operator==(const InlineCode&) const = default;
    };
    struct InlineHTML {
        std::string html;
        bool operator==(const InlineHTML&) const = default;
    };
    struct SymbolLink {
        std::optional<std::string> destination;
        bool operator==(const SymbolLink&) const = default;
    };
    struct InlineAttributes {
        std::string attributes;
        std::vector<InlineMarkupContent> children;
        bool operator==(const InlineAttributes&) const;
    };

    // An answer holds many thousands of pieces, nearly all text, breaks and
    // emphasis: the rare larger cases are held apart so that every piece is
    // no larger than a text.
    template <class Case>
    class Apart {
    public:
        explicit Apart(Case c) : held_(std::make_unique<Case>(std::move(c))) {}
        Apart(const Apart& other) : held_(std::make_unique<Case>(*other.held_)) {}
        Apart(Apart&&) noexcept = default;
        Apart& operator=(const Apart& other) { return *this = Apart(other); }
        Apart& operator=(Apart&&) noexcept = default;
        const Case& operator*() const { return *held_; }
        bool operator==(const Apart& other) const { return *held_ == *other.held_; }

    private:
        std::unique_ptr<Case> held_;
    };
    template <class Case>
    static constexpr bool kHeldApart = std::is_same_v<Case, Image> || std::is_same_v<Case, Link> ||
                                       std::is_same_v<Case, SymbolLink> || std::is_same_v<Case, InlineAttributes>;
    template <class Case>
    using Stored = std::conditional_t<kHeldApart<Case>, Apart<Case>, Case>;

    using Value = std::variant<Apart<Image>, Text, LineBreak, SoftBreak, Apart<Link>, Strong, Strikethrough, Emphasis,
                               InlineCode, InlineHTML, Apart<SymbolLink>, Apart<InlineAttributes>>;
    Value value;

    template <class Case>
    InlineMarkupContent(Case c) : value(Stored<Case>(std::move(c))) {}

    template <class Case>
    const Case* as() const {
        const auto* stored = std::get_if<Stored<Case>>(&value);
        if constexpr (kHeldApart<Case>) {
            return stored ? &**stored : nullptr;
        } else {
            return stored;
        }
    }
    template <class Case>
    bool is() const { return std::holds_alternative<Stored<Case>>(value); }

    bool operator==(const InlineMarkupContent& other) const;
    void hash(Hasher& hasher) const;
};

struct ListItemContent;

// An aside kind, compared and hashed by its name.
struct AsideKind {
    std::string rawValue;
    bool operator==(const AsideKind&) const = default;
};

struct MarkupContent {
    using Inlines = std::vector<InlineMarkupContent>;
    using Blocks = std::vector<MarkupContent>;

    // Held shared: the text past the rendering cap (megabytes) is a part of
    // the answer's own text, held by the conversion, the view that shows it
    // and what a block last showed.
    struct Text {
        platform::SharedText text;
        bool operator==(const Text&) const = default;
    };
    struct CodeBlock {
        std::optional<std::string> language;
        std::string sourceCode;
        bool operator==(const CodeBlock&) const = default;
    };
    struct Link {
        std::optional<std::string> destination;
        std::optional<std::string> title;
        Inlines children;
        bool operator==(const Link&) const = default;
    };
    struct Heading {
        int64_t level = 1;
        Inlines children;
        bool operator==(const Heading&) const = default;
    };
    struct Paragraph {
        Inlines children;
        bool operator==(const Paragraph&) const = default;
    };
    struct BlockQuote {
        AsideKind kind;
        Blocks children;
        bool operator==(const BlockQuote&) const;
    };
    struct SoftBreak {
        bool operator==(const SoftBreak&) const = default;
    };
    struct OrderedList {
        uint64_t startIndex = 1;
        std::vector<ListItemContent> items;
        bool operator==(const OrderedList&) const;
    };
    struct UnorderedList {
        std::vector<ListItemContent> items;
        bool operator==(const UnorderedList&) const;
    };
    struct Table {
        // Every head cell's inline content, cell after cell: cell
        // boundaries are not kept.
        Inlines head;
        // Rows of cells of inline content.
        std::vector<std::vector<Inlines>> body;
        bool operator==(const Table&) const = default;
    };
    struct HTMLBlock {
        std::string text;
        bool operator==(const HTMLBlock&) const = default;
    };
    struct ThematicBreak {
        bool operator==(const ThematicBreak&) const = default;
    };
    struct BlockDirective {
        std::string name;
        std::vector<std::string> arguments;
        Blocks children;
        bool operator==(const BlockDirective&) const;
    };
    struct DoxygenParameter {
        std::string name;
        Blocks children;
        bool operator==(const DoxygenParameter&) const;
    };
    struct DoxygenReturns {
        Blocks children;
        bool operator==(const DoxygenReturns&) const;
    };
    struct Emphasis {
        Inlines children;
        bool operator==(const Emphasis&) const = default;
    };
    struct Strong {
        Inlines children;
        bool operator==(const Strong&) const = default;
    };
    struct Strikethrough {
        Inlines children;
        bool operator==(const Strikethrough&) const = default;
    };
    struct InlineCode {
        std::string code;
        bool operator==(const InlineCode&) const = default;
    };

    using Value = std::variant<Text, CodeBlock, Link, Heading, Paragraph, BlockQuote, SoftBreak, OrderedList,
                               UnorderedList, Table, HTMLBlock, ThematicBreak, BlockDirective, DoxygenParameter,
                               DoxygenReturns, Emphasis, Strong, Strikethrough, InlineCode>;
    Value value;

    template <class Case>
    MarkupContent(Case c) : value(std::move(c)) {}

    template <class Case>
    const Case* as() const { return std::get_if<Case>(&value); }
    template <class Case>
    bool is() const { return std::holds_alternative<Case>(value); }

    bool operator==(const MarkupContent& other) const;
    void hash(Hasher& hasher) const;
};

struct ListItemContent {
    enum class Checkbox { checked, unchecked };
    std::optional<Checkbox> checkbox;  // absent for a plain item
    std::vector<MarkupContent> children;

    bool operator==(const ListItemContent& other) const;
    void hash(Hasher& hasher) const;
};

// One hash value for any of the three types.
template <class T>
uint64_t hashValue(const T& value) {
    Hasher hasher;
    value.hash(hasher);
    return hasher.finalize();
}

}  // namespace quillo
