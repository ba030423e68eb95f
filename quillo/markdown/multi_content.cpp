#include "quillo/markdown/multi_content.hpp"

#include <algorithm>
#include <cctype>

#include "quillo/markdown/html_sanitizer.hpp"
#include "quillo/markdown/link_policy.hpp"

namespace quillo {

namespace MultiContentParser {

namespace {

using IMC = InlineMarkupContent;

Font fontOrBody(const TextAttributes& attributes) {
    return attributes.font.value_or(Font::body());
}

void appendRuns(std::vector<MultiContent>& out, std::span<const IMC> contents, const TextAttributes& attributes);

// A tag of inline HTML drawn as a style of the text it encloses: "<b>",
// "</kbd>" and the like, with no attribute.
struct SimpleTag {
    std::string name;
    bool closing = false;
};

std::optional<SimpleTag> simpleTag(std::string_view html) {
    if (html.size() < 3 || html.front() != '<' || html.back() != '>') return std::nullopt;
    html = html.substr(1, html.size() - 2);
    SimpleTag tag;
    if (html.front() == '/') {
        tag.closing = true;
        html.remove_prefix(1);
    }
    while (!html.empty() && (html.back() == ' ' || html.back() == '\t' || html.back() == '\n')) html.remove_suffix(1);
    for (char c : html) tag.name += char(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kNames[] = {"b", "i", "code", "kbd", "sub", "sup"};
    if (std::find(std::begin(kNames), std::end(kNames), tag.name) == std::end(kNames)) return std::nullopt;
    return tag;
}

TextAttributes styledBy(const std::string& tag, TextAttributes attributes) {
    const Font font = fontOrBody(attributes);
    if (tag == "b") {
        attributes.font = font.bold();
    } else if (tag == "i") {
        attributes.font = font.italic();
    } else if (tag == "code" || tag == "kbd") {
        Font code = Font::monospaced(font.pixelSize);
        code.isBold = font.isBold;
        code.isItalic = font.isItalic;
        attributes.font = code;
    } else if (tag == "sub") {
        attributes.baseline = TextAttributes::Baseline::subscript;
    } else if (tag == "sup") {
        attributes.baseline = TextAttributes::Baseline::superscript;
    }
    return attributes;
}

// Whether inline HTML shows anything once sanitized: a lone tag ("<span>",
// "</a>", "<img ...>") or a comment shows nothing and takes no room.
bool showsText(std::string_view html) {
    const std::string sanitized = sanitizeHtml(html);
    bool inTag = false;
    for (char c : sanitized) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag && !std::isspace(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

void appendText(std::vector<MultiContent>& out, std::string text, const TextAttributes& attributes) {
    if (attributes.link) text = LinkPolicy::showingBidiControls(text);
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

// Simple HTML tags style the siblings between an opening tag and its closing
// one (or the end of the siblings); other inline HTML keeps its own run.
void appendRuns(std::vector<MultiContent>& out, std::span<const IMC> contents, const TextAttributes& attributes) {
    std::vector<std::pair<std::string, TextAttributes>> open;  // a tag, and the attributes before it
    TextAttributes current = attributes;
    for (const IMC& content : contents) {
        if (const auto* html = content.as<IMC::InlineHTML>()) {
            if (auto tag = simpleTag(html->html)) {
                if (!tag->closing) {
                    open.emplace_back(tag->name, current);
                    current = styledBy(tag->name, current);
                } else if (auto it = std::find_if(open.rbegin(), open.rend(),
                                                  [&](const auto& o) { return o.first == tag->name; });
                           it != open.rend()) {
                    current = it->second;
                    open.erase(std::prev(it.base()), open.end());
                }
                continue;
            }
            if (!showsText(html->html)) continue;
        }
        appendRun(out, content, current);
    }
}

}  // namespace

std::vector<MultiContent> parse(std::span<const InlineMarkupContent> contents, TextAttributes attributes) {
    std::vector<MultiContent> out;
    appendRuns(out, contents, attributes);
    return out;
}

bool breaksLine(std::string_view html) {
    std::string name;
    for (char c : html) {
        if (c != '<' && c != '>' && c != '/' && !std::isspace(static_cast<unsigned char>(c)))
            name += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return name == "br";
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
