#pragma once
// Which kind of aside a block quote is, and its blocks without the tag.
#include <string>
#include <string_view>
#include <vector>

#include "quillo/markdown/document.hpp"

namespace quillo::md {

// The aside reading of a block quote: a quote whose first paragraph starts
// with the name of a labelled kind and ":" ("Tip: ...", case ignored) is that
// kind, with the tag, the colon and the spaces after it removed. Any other
// quote is "Note" with its blocks untouched.
struct Aside {
    std::string kind;
    Node::Children content;
};
Aside readAside(const Node& blockQuote);
// Whether readAside changes anything of the quote: a plain quote is a note
// with its own blocks, which a reader can take without a copy.
bool isLabelledAside(const Node& blockQuote);
inline constexpr std::string_view kNoteAside = "Note";

// The labelled aside kinds, the ones that show a caption.
const std::vector<std::string>& labelledAsideKinds();

}  // namespace quillo::md
