#include "quillo/markdown/aside.hpp"

#include <cctype>
#include <string_view>

namespace quillo::md {

const std::vector<std::string>& labelledAsideKinds() {
    static const std::vector<std::string> kinds = {
        "Tip",       "Important",     "Experiment",         "Warning",       "Attention",
        "Author",    "Authors",       "Bug",                "Complexity",    "Copyright",
        "Date",      "Invariant",     "MutatingVariant",    "NonMutatingVariant",
        "Postcondition", "Precondition", "Remark",          "Requires",      "Since",
        "ToDo",      "Version",       "Throws",             "SeeAlso",
    };
    return kinds;
}

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// The labelled kind the quote's first text starts with and ":" follows;
// none for a plain quote.
const std::string* labelOf(const Node& blockQuote) {
    if (blockQuote.children.empty() || blockQuote.children.front().kind != NodeKind::paragraph) return nullptr;
    const Node& paragraph = blockQuote.children.front();
    if (paragraph.children.empty() || paragraph.children.front().kind != NodeKind::text) return nullptr;
    const std::string_view first = paragraph.children.front().literal;
    for (const std::string& kind : labelledAsideKinds()) {
        if (startsWithIgnoringCase(first, kind) && first.size() > kind.size() && first[kind.size()] == ':')
            return &kind;
    }
    return nullptr;
}

}  // namespace

bool isLabelledAside(const Node& blockQuote) { return labelOf(blockQuote) != nullptr; }

Aside readAside(const Node& blockQuote) {
    const std::string* label = labelOf(blockQuote);
    if (label == nullptr) return {std::string(kNoteAside), blockQuote.children};
    Aside aside{*label, blockQuote.children};
    auto& inlines = aside.content.front().children;
    const std::string_view first = inlines.front().literal;
    size_t rest = label->size() + 1;
    while (rest < first.size() && (first[rest] == ' ' || first[rest] == '\t')) ++rest;
    std::string remaining(first.substr(rest));
    if (remaining.empty()) {
        inlines.erase(inlines.begin());
        // The tag stood alone on its line: the paragraph starts after it.
        if (!inlines.empty() &&
            (inlines.front().kind == NodeKind::softBreak || inlines.front().kind == NodeKind::lineBreak))
            inlines.erase(inlines.begin());
        if (inlines.empty()) aside.content.erase(aside.content.begin());
    } else {
        inlines.front().literal = std::move(remaining);
    }
    return aside;
}

}  // namespace quillo::md
