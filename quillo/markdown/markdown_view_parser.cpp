#include "quillo/markdown/markdown_view_parser.hpp"

#include <atomic>

#include "quillo/markdown/aside.hpp"
#include "quillo/markdown/freed_off_main.hpp"

namespace quillo::MarkdownViewParser {

using md::Node;
using md::NodeKind;
using MC = MarkupContent;
using IMC = InlineMarkupContent;

namespace {

std::string nameOf(const Node& node) { return node.name ? *node.name : std::string(); }

MC::Inlines inlineChildren(const Node& node) {
    MC::Inlines out;
    out.reserve(node.children.size());
    for (const Node& child : node.children) {
        if (auto converted = convertInline(child)) out.push_back(std::move(*converted));
    }
    return out;
}

MC::Blocks blockChildren(const Node::Children& children) {
    MC::Blocks out;
    out.reserve(children.size());
    for (const Node& child : children) {
        if (auto converted = convertBlock(child)) out.push_back(std::move(*converted));
    }
    return out;
}

std::vector<ListItemContent> listItems(const Node& list) {
    std::vector<ListItemContent> items;
    items.reserve(list.children.size());
    for (const Node& child : list.children) {
        if (child.kind == NodeKind::listItem) items.push_back(convertListItem(child));
    }
    return items;
}

MC::Table convertTable(const Node& table) {
    MC::Table out;
    bool headSeen = false;
    for (const Node& part : table.children) {
        if (part.kind == NodeKind::tableHead && !headSeen) {
            headSeen = true;
            for (const Node& cell : part.children) {
                for (IMC& content : inlineChildren(cell)) out.head.push_back(std::move(content));
            }
        } else if (part.kind == NodeKind::tableBody) {
            convertTableBody(out.body, part);
        }
    }
    return out;
}

}  // namespace

std::vector<MarkupContent> parse(const md::Document& document) {
    MC::Blocks out;
    out.reserve(document.blocks().size());
    for (const Node& block : document.blocks()) {
        if (auto converted = convertBlock(block)) out.push_back(std::move(*converted));
    }
    return out;
}

std::shared_ptr<const Converted> convert(const md::Document& document, const Converted* previous) {
    static std::atomic<uint64_t> lastId{0};
    const auto& blocks = document.blocks();
    Converted converted;
    converted.blocks.reserve(blocks.size());
    converted.hashes.reserve(blocks.size());
    converted.ids.reserve(blocks.size());
    converted.sources.reserve(blocks.size());
    for (const auto& source : blocks.pointers) {
        const size_t i = converted.blocks.size();
        const bool before = previous && i < previous->blocks.size();
        if (before && previous->sources[i] == source) {
            converted.blocks.push_back(previous->blocks[i]);
            converted.hashes.push_back(previous->hashes[i]);
            converted.ids.push_back(previous->ids[i]);
            converted.sources.push_back(source);
            continue;
        }
        std::shared_ptr<const MarkupContent> block;
        uint64_t hash = 0;
        if (const size_t at = size_t(&source - blocks.pointers.data()); at < blocks.contents.size()) {
            // Converted by the parse.
            block = blocks.contents[at];
            hash = blocks.hashes[at];
        } else if (auto made = convertBlock(*source)) {
            hash = hashValue(*made);
            block = std::make_shared<const MarkupContent>(std::move(*made));
        }
        if (!block) continue;
        // Equal hashes are confirmed by the content: a crafted answer may
        // make two blocks hash alike.
        const bool same = before && previous->hashes[i] == hash && *previous->blocks[i] == *block;
        converted.blocks.push_back(std::move(block));
        converted.hashes.push_back(hash);
        converted.ids.push_back(same ? previous->ids[i] : ++lastId);
        converted.sources.push_back(source);
    }
    converted.nodes = blocks.nodes;
    return sharedFreedOffMain(std::move(converted), blocks.nodes > md::Document::kLargeTree);
}

std::shared_ptr<const Converted> withoutSources(const Converted& converted) {
    Converted kept{converted.blocks, converted.hashes, converted.ids, {}, converted.nodes};
    return sharedFreedOffMain(std::move(kept), converted.nodes > md::Document::kLargeTree);
}

std::optional<MarkupContent> convertBlock(const Node& node) {
    switch (node.kind) {
    case NodeKind::inlineCode: return MC::InlineCode{std::string(node.literal)};
    case NodeKind::strong: return MC::Strong{inlineChildren(node)};
    case NodeKind::strikethrough: return MC::Strikethrough{inlineChildren(node)};
    case NodeKind::emphasis: return MC::Emphasis{inlineChildren(node)};
    case NodeKind::link: return MC::Link{node.destination, node.title, inlineChildren(node)};
    case NodeKind::doxygenParameter: return MC::DoxygenParameter{nameOf(node), blockChildren(node.children)};
    case NodeKind::doxygenReturns: return MC::DoxygenReturns{blockChildren(node.children)};
    case NodeKind::blockDirective:
        return MC::BlockDirective{nameOf(node), node.arguments.asList(), blockChildren(node.children)};
    case NodeKind::thematicBreak: return MC::ThematicBreak{};
    case NodeKind::heading: return MC::Heading{node.level, inlineChildren(node)};
    case NodeKind::blockQuote: {
        if (!md::isLabelledAside(node))
            return MC::BlockQuote{AsideKind{std::string(md::kNoteAside)}, blockChildren(node.children)};
        md::Aside aside = md::readAside(node);
        return MC::BlockQuote{AsideKind{std::move(aside.kind)}, blockChildren(aside.content)};
    }
    case NodeKind::paragraph: return MC::Paragraph{inlineChildren(node)};
    case NodeKind::text:
        // Text kept as written stays a part of the answer's own text.
        return MC::Text{node.written.empty() ? platform::SharedText(std::string(node.literal))
                                             : node.written.shared()};
    case NodeKind::softBreak: return MC::SoftBreak{};
    case NodeKind::orderedList: return MC::OrderedList{node.startIndex, listItems(node)};
    case NodeKind::unorderedList: return MC::UnorderedList{listItems(node)};
    case NodeKind::table: return convertTable(node);
    case NodeKind::codeBlock: return MC::CodeBlock{node.language, std::string(node.literal)};
    case NodeKind::htmlBlock: return MC::HTMLBlock{std::string(node.literal)};
    default: return std::nullopt;
    }
}

std::optional<InlineMarkupContent> convertInline(const Node& node) {
    switch (node.kind) {
    case NodeKind::image: return IMC::Image{node.plainText(), node.destination};
    case NodeKind::text: return IMC::Text{std::string(node.literal)};
    case NodeKind::inlineAttributes: return IMC::InlineAttributes{std::string(node.literal), inlineChildren(node)};
    case NodeKind::symbolLink: return IMC::SymbolLink{node.destination};
    case NodeKind::inlineHTML: return IMC::InlineHTML{std::string(node.literal)};
    case NodeKind::softBreak: return IMC::SoftBreak{};
    case NodeKind::lineBreak: return IMC::LineBreak{};
    case NodeKind::link: return IMC::Link{node.destination, node.title, inlineChildren(node)};
    case NodeKind::strong: return IMC::Strong{inlineChildren(node)};
    case NodeKind::strikethrough: return IMC::Strikethrough{inlineChildren(node)};
    case NodeKind::emphasis: return IMC::Emphasis{inlineChildren(node)};
    case NodeKind::inlineCode: return IMC::InlineCode{std::string(node.literal)};
    default: return std::nullopt;
    }
}

ListItemContent convertListItem(const Node& item) {
    ListItemContent out;
    if (item.checkbox)
        out.checkbox = *item.checkbox == md::Checkbox::checked ? ListItemContent::Checkbox::checked
                                                                : ListItemContent::Checkbox::unchecked;
    out.children = blockChildren(item.children);
    return out;
}

void convertTableBody(std::vector<std::vector<MarkupContent::Inlines>>& rows, const Node& body) {
    rows.reserve(rows.size() + body.children.size());
    for (const Node& row : body.children) {
        if (row.kind != NodeKind::tableRow) continue;
        std::vector<MC::Inlines> cells;
        cells.reserve(row.children.size());
        for (const Node& cell : row.children) cells.push_back(inlineChildren(cell));
        rows.push_back(std::move(cells));
    }
}

}  // namespace quillo::MarkdownViewParser
