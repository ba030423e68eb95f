#pragma once
// What flows down the Markdown view tree: the base font, the strikethrough
// flag, the list and quote depths and the spacing of the container the
// view's rows stand in. Each container hands a changed copy to its children.
#include <cstdint>
#include <optional>

#include "quillo/markdown/attributed_string.hpp"

namespace quillo {

class ImageLoader;

struct MarkdownEnvironment {
    // The font around the view; absent when none is set.
    std::optional<Font> font = Font::body();
    bool strikethrough = false;
    uint64_t listDepth = 0;
    // The block quotes around the view.
    uint64_t quoteDepth = 0;
    // A view that contributes several rows to its container (a paragraph
    // cut into lines) spaces them as the container spaces its children.
    int containerSpacing = 12;
    ImageLoader* imageLoader = nullptr;  // null: the shared loader

    bool operator==(const MarkdownEnvironment&) const = default;
};

}  // namespace quillo
