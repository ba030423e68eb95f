#include "quillo/markdown/multi_content.hpp"

#include "quillo/markdown/link_policy.hpp"

namespace quillo {

namespace MultiContentParser {

namespace {

using IMC = InlineMarkupContent;

Font fontOrBody(const TextAttributes& attributes) {
    return attributes.font.value_or(Font::body());
}

void appendRuns(std::vector<MultiContent>& out, std::span<const IMC> contents, const TextAttributes& attributes);

void appendText(std::vector<MultiContent>& out, std::string text, const TextAttributes& attributes) {
    out.emplace_back(AttributedString(std::move(text), attributes));
}

void appendRun(std::vector<MultiContent>& out, const IMC& content, const TextAttributes& attributes) {
    if (const auto* text = content.as<IMC::Text>()) {
        appendText(out, text->text, attributes);
    } else if (const auto* strong = content.as<IMC::Strong>()) {
        TextAttributes changed = attributes;
        changed.font = fontOrBody(attributes).bold();
        appendRuns(out, strong->children, changed);
    } else if (const auto* emphasis = content.as<IMC::Emphasis>()) {
        TextAttributes changed = attributes;
        changed.font = fontOrBody(attributes).italic();
        appendRuns(out, emphasis->children, changed);
    } else if (const auto* strikethrough = content.as<IMC::Strikethrough>()) {
        TextAttributes changed = attributes;
        changed.strikethrough = true;
        appendRuns(out, strikethrough->children, changed);
    } else if (const auto* link = content.as<IMC::Link>()) {
        if (!link->destination) {
            appendRuns(out, link->children, attributes);
            return;
        }
        TextAttributes changed = attributes;
        // An address that does not parse also removes an enclosing link.
        changed.link = LinkPolicy::parseURL(*link->destination);
        changed.alternateDescription = link->title;
        appendRuns(out, link->children, changed);
    } else if (const auto* code = content.as<IMC::InlineCode>()) {
        TextAttributes changed = attributes;
        changed.font = fontOrBody(attributes).bold();
        appendText(out, "`" + code->code + "`", changed);
    } else if (const auto* symbol = content.as<IMC::SymbolLink>()) {
        if (!symbol->destination) return;
        TextAttributes changed = attributes;
        changed.backgroundColor = grayOverlay();
        appendText(out, *symbol->destination, changed);
    } else if (const auto* image = content.as<IMC::Image>()) {
        out.emplace_back(MultiContent::Image{image->title, image->source, attributes.link});
    } else if (const auto* html = content.as<IMC::InlineHTML>()) {
        out.emplace_back(MultiContent::InlineHTML{html->html, attributes.link});
    } else if (const auto* inlineAttributes = content.as<IMC::InlineAttributes>()) {
        appendRuns(out, inlineAttributes->children, attributes);
    }
    // Line and soft breaks: nothing.
}

void appendRuns(std::vector<MultiContent>& out, std::span<const IMC> contents, const TextAttributes& attributes) {
    for (const IMC& content : contents) appendRun(out, content, attributes);
}

}  // namespace

std::vector<MultiContent> parse(std::span<const InlineMarkupContent> contents, TextAttributes attributes) {
    std::vector<MultiContent> out;
    appendRuns(out, contents, attributes);
    return out;
}

std::vector<MultiContent> merge(std::vector<MultiContent> runs) {
    std::vector<MultiContent> out;
    out.reserve(runs.size());
    // Front to back, with the same outcome as joining from the back: every
    // maximal stretch of text runs becomes one run.
    for (MultiContent& run : runs) {
        auto* text = std::get_if<AttributedString>(&run.value);
        auto* last = out.empty() ? nullptr : std::get_if<AttributedString>(&out.back().value);
        if (text && last)
            last->append(*text);
        else
            out.push_back(std::move(run));
    }
    return out;
}

}  // namespace MultiContentParser

}  // namespace quillo
