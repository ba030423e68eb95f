#pragma once
// Inline content flattened into runs: styled text, inline images and inline
// HTML. Styles of nested inline kinds are carried down in the attributes
// and land on the text they cover.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillo/markdown/attributed_string.hpp"
#include "quillo/markdown/markup_content.hpp"

namespace quillo {

struct MultiContent {
    struct Image {
        std::string title;  // the alternative text
        std::optional<std::string> source;
        std::optional<std::string> link;  // the enclosing link's address
        bool operator==(const Image&) const = default;
    };
    struct InlineHTML {
        std::string html;
        std::optional<std::string> link;
        bool operator==(const InlineHTML&) const = default;
    };

    using Value = std::variant<AttributedString, Image, InlineHTML>;
    Value value;

    template <class Case>
    MultiContent(Case c) : value(std::move(c)) {}
    template <class Case>
    const Case* as() const { return std::get_if<Case>(&value); }

    bool operator==(const MultiContent&) const = default;
};

namespace MultiContentParser {

// The runs of `contents` in order. Line and soft breaks add nothing: the
// caller cuts lines at them first. Inline HTML tags b, i, code, kbd, sub and
// sup style the text up to their closing tag; inline HTML that shows no text
// of its own adds nothing.
std::vector<MultiContent> parse(std::span<const InlineMarkupContent> contents, TextAttributes attributes);

// Inline HTML that breaks the line: "<br>", "<br/>".
bool breaksLine(std::string_view html);

// Joins adjacent text runs; images and HTML keep their place.
std::vector<MultiContent> merge(std::vector<MultiContent> runs);

}  // namespace MultiContentParser

}  // namespace quillo
