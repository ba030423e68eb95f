#include "quillo/markdown/document_parser.hpp"

#include "quillo/markdown/arena_recycler.hpp"
#include "quillo/markdown/long_table_rows.hpp"
#include "quillo/markdown/markdown_view_parser.hpp"
#include "quillo/markdown/parse_memory.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory_resource>
#include <new>
#include <optional>
#include <vector>

namespace quillo::md {

namespace {

// The extensions we parse with: table, strikethrough, autolink, tagfilter
// and tasklist, registered and looked up by name once, not at each parse.
const std::vector<cmark_syntax_extension*>& extensions() {
    static const std::vector<cmark_syntax_extension*> found = [] {
        cmark_gfm_core_extensions_ensure_registered();
        std::vector<cmark_syntax_extension*> named;
        for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
            if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) named.push_back(extension);
        }
        return named;
    }();
    return found;
}

RareText nonEmpty(const char* s) {
    if (s == nullptr || *s == '\0') return std::nullopt;
    return s;
}

// A part of the parsed text kept as written, shared with it. A NUL shows as
// U+FFFD, as cmark-gfm reads it in the text it parses (a NUL given to Qt
// clipped the end of its line on screen, and a copy of one ends the text for
// many programs): a part that holds one is a copy with the replacements.
Node writtenText(const platform::SharedText& text, std::string_view part) {
    Node node = Node::makeText({});
    if (part.find('\0') == std::string_view::npos) {
        node.written = text.substr(size_t(part.data() - text.data()), part.size());
        return node;
    }
    std::string replaced;
    for (size_t nul; (nul = part.find('\0')) != std::string_view::npos; part.remove_prefix(nul + 1)) {
        replaced += part.substr(0, nul);
        replaced += "\xEF\xBF\xBD";
    }
    replaced += part;
    node.written = platform::SharedText(std::move(replaced));
    return node;
}

std::string_view literalOf(cmark_node* node) {
    const char* s = cmark_node_get_literal(node);
    return s ? std::string_view(s) : std::string_view();
}

// The lines of a text by their numbers in what cmark-gfm read of it, for
// callers that ask in increasing order (a walk in document order), each
// found from the last.
class Lines {
public:
    Lines(std::string_view text, const TableRowsLeftOut& leftOut) : text_(text), leftOut_(leftOut) {}

    // Line `number` (from 1) without its break.
    std::string_view operator[](int number) { return at(leftOut_.firstLine(number)); }

    // The byte where line `number` starts.
    size_t start(int number) { return size_t((*this)[number].data() - text_.data()); }

    // Lines `first` to `last` as written, without the last one's break.
    std::string_view span(int first, int last) {
        const char* from = (*this)[first].data();
        const std::string_view end = at(leftOut_.lastLine(std::max(first, last)));
        return {from, static_cast<size_t>(end.data() + end.size() - from)};
    }

private:
    // Line `number` of the text.
    std::string_view at(int number) {
        if (number < number_) {
            number_ = 1;
            offset_ = 0;
        }
        for (; number_ < number && offset_ < text_.size(); ++number_) {
            const size_t end = text_.find('\n', offset_);
            offset_ = end == std::string_view::npos ? text_.size() : end + 1;
        }
        std::string_view line = text_.substr(offset_);
        line = line.substr(0, line.find('\n'));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

    std::string_view text_;
    const TableRowsLeftOut& leftOut_;
    int number_ = 1;
    size_t offset_ = 0;
};

// The kind of our node for a cmark node of a core type; nullopt for the
// types of extensions.
std::optional<NodeKind> coreKindOf(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT: return NodeKind::document;
    case CMARK_NODE_BLOCK_QUOTE: return NodeKind::blockQuote;
    case CMARK_NODE_LIST:
        return cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? NodeKind::orderedList
                                                                    : NodeKind::unorderedList;
    case CMARK_NODE_ITEM: return NodeKind::listItem;
    case CMARK_NODE_CODE_BLOCK: return NodeKind::codeBlock;
    case CMARK_NODE_HTML_BLOCK: return NodeKind::htmlBlock;
    case CMARK_NODE_PARAGRAPH: return NodeKind::paragraph;
    case CMARK_NODE_HEADING: return NodeKind::heading;
    case CMARK_NODE_THEMATIC_BREAK: return NodeKind::thematicBreak;
    case CMARK_NODE_TEXT: return NodeKind::text;
    case CMARK_NODE_SOFTBREAK: return NodeKind::softBreak;
    case CMARK_NODE_LINEBREAK: return NodeKind::lineBreak;
    case CMARK_NODE_CODE: return NodeKind::inlineCode;
    case CMARK_NODE_HTML_INLINE: return NodeKind::inlineHTML;
    case CMARK_NODE_EMPH: return NodeKind::emphasis;
    case CMARK_NODE_STRONG: return NodeKind::strong;
    case CMARK_NODE_LINK: return NodeKind::link;
    case CMARK_NODE_IMAGE: return NodeKind::image;
    default: return std::nullopt;
    }
}

bool isTable(cmark_node* node) {
    // A node of a core type is told without its name.
    if (coreKindOf(node)) return false;
    const char* name = cmark_node_get_type_string(node);
    return name != nullptr && std::strcmp(name, "table") == 0;
}

// cmark-gfm gives a table the first line of the paragraph its head row was
// taken from, and what stays of that paragraph, before the table, no lines
// (0): both are told from the table's rows, its delimiter row being the
// line above the first body row or its last line.
int headLineOf(cmark_node* table) {
    cmark_node* head = cmark_node_first_child(table);
    cmark_node* firstBody = head ? cmark_node_next(head) : nullptr;
    return (firstBody ? cmark_node_get_start_line(firstBody) : cmark_node_get_end_line(table) + 1) - 2;
}

bool isLeftOfTable(cmark_node* node) {
    cmark_node* next = cmark_node_next(node);
    return cmark_node_get_start_line(node) == 0 && next != nullptr && isTable(next);
}

// The lines a block starts and ends on.
int startLineOf(cmark_node* node) {
    if (isTable(node)) return headLineOf(node);
    if (isLeftOfTable(node)) return cmark_node_get_start_line(cmark_node_next(node));
    return cmark_node_get_start_line(node);
}

int endLineOf(cmark_node* node) {
    if (isLeftOfTable(node)) return headLineOf(cmark_node_next(node)) - 1;
    return cmark_node_get_end_line(node);
}

// The whole info string. cmark-gfm trims its blanks at both ends; those at
// its end are put back from the fence line, since "swift: " names a file with
// an empty label and "swift:" names none.
RareText languageOf(cmark_node* node, std::string_view fenceLine) {
    const char* info = cmark_node_get_fence_info(node);
    if (info == nullptr || *info == '\0') return std::nullopt;
    std::string language(info);
    const size_t lastText = fenceLine.find_last_not_of(" \t");
    if (lastText != std::string_view::npos) language += fenceLine.substr(lastText + 1);
    return language;
}

bool isInlineContainer(NodeKind kind) {
    switch (kind) {
    case NodeKind::emphasis:
    case NodeKind::strong:
    case NodeKind::strikethrough:
    case NodeKind::link:
    case NodeKind::image:
    case NodeKind::inlineAttributes:
        return true;
    default:
        return false;
    }
}

// The kind of our node for an extension's node, told by its name: the
// extensions' types have no public constants. Nullopt for what we skip
// (footnotes cannot occur with the options we pass).
std::optional<NodeKind> extensionKindOf(cmark_node* node) {
    const char* name = cmark_node_get_type_string(node);
    if (name == nullptr) return std::nullopt;
    if (std::strcmp(name, "table") == 0) return NodeKind::table;
    if (std::strcmp(name, "table_header") == 0) return NodeKind::tableHead;
    if (std::strcmp(name, "table_row") == 0) return NodeKind::tableRow;
    if (std::strcmp(name, "table_cell") == 0) return NodeKind::tableCell;
    if (std::strcmp(name, "strikethrough") == 0) return NodeKind::strikethrough;
    return std::nullopt;
}

// Reads what a node of its kind holds from `source`.
void readPayload(cmark_node* source, Node& node) {
    switch (node.kind) {
    case NodeKind::text:
    case NodeKind::inlineCode:
    case NodeKind::inlineHTML:
    case NodeKind::htmlBlock:
        node.literal = literalOf(source);
        break;
    case NodeKind::codeBlock:
        node.literal = literalOf(source);
        break;
    case NodeKind::heading:
        node.level = uint8_t(cmark_node_get_heading_level(source));
        break;
    case NodeKind::orderedList:
        node.startIndex = uint32_t(std::max(0, cmark_node_get_list_start(source)));
        break;
    case NodeKind::listItem:
        if (const char* name = cmark_node_get_type_string(source); name && std::strcmp(name, "tasklist") == 0)
            node.checkbox = cmark_gfm_extensions_get_tasklist_item_checked(source) ? Checkbox::checked
                                                                                    : Checkbox::unchecked;
        break;
    case NodeKind::link:
    case NodeKind::image:
        node.destination = nonEmpty(cmark_node_get_url(source));
        node.title = nonEmpty(cmark_node_get_title(source));
        break;
    default:
        break;
    }
}

// A table arrives as the header row followed by body rows; ours holds a head
// and one body section.
void regroupTable(Node& table) {
    auto* arena = table.children.get_allocator().resource();
    Node body = Node::makeIn(arena, NodeKind::tableBody);
    body.children.reserve(table.children.size());
    Node::Children children(arena);
    children.reserve(2);
    for (Node& child : table.children) {
        if (child.kind == NodeKind::tableRow)
            body.children.push_back(std::move(child));
        else
            children.push_back(std::move(child));
    }
    children.push_back(std::move(body));
    table.children = std::move(children);
}

// The length of the longest beginning the two texts share.
size_t commonPrefix(std::string_view a, std::string_view b) {
    constexpr size_t kStep = 4096;
    const size_t size = std::min(a.size(), b.size());
    size_t same = 0;
    while (same + kStep <= size && std::memcmp(a.data() + same, b.data() + same, kStep) == 0) same += kStep;
    while (same < size && a[same] == b[same]) ++same;
    return same;
}

// The number of top-level blocks, from the first, that `previous` (parsed
// from `previousText`) holds as this parse would build them: each lies in
// the part the two texts share, and so does the whole line that starts the
// block after it, which is what ends it. A block made of what passed a
// limit is never shared.
size_t sharedBlockCount(cmark_node* document, std::string_view text, const TableRowsLeftOut& leftOut,
                        const Document::Blocks& previous, std::string_view previousText) {
    if (previous.empty()) return 0;
    const size_t same = commonPrefix(text, previousText);
    Lines lines(text, leftOut);
    size_t count = 0;
    cmark_node* node = cmark_node_first_child(document);
    for (; node != nullptr && count + 1 < previous.size(); node = cmark_node_next(node), ++count) {
        cmark_node* next = cmark_node_next(node);
        if (next == nullptr) break;
        const size_t start = lines.start(startLineOf(node));
        const size_t nextStart = lines.start(startLineOf(next));
        const size_t nextLineEnd = text.find('\n', nextStart);
        if (nextLineEnd == std::string_view::npos || nextLineEnd >= same) break;
        if (previous.placements[count].start != start || previous.placements[count + 1].start != nextStart) break;
    }
    if (count == 0) return 0;

    // A reference definition changes links in any block: a block left out
    // of the sharing, in either text, that may hold one ("]:" outside code)
    // leaves nothing shared.
    auto mayDefine = [](std::string_view text, std::vector<std::pair<size_t, size_t>> code, size_t from) {
        code.emplace_back(text.size(), text.size());
        for (const auto& [codeStart, codeEnd] : code) {
            if (codeStart > from && text.substr(from, codeStart - from).find("]:") != std::string_view::npos)
                return true;
            from = std::max(from, codeEnd);
        }
        return false;
    };
    std::vector<std::pair<size_t, size_t>> code;
    const size_t from = lines.start(startLineOf(node));
    for (cmark_node* block = node; block != nullptr; block = cmark_node_next(block)) {
        if (cmark_node_get_type(block) != CMARK_NODE_CODE_BLOCK) continue;
        cmark_node* next = cmark_node_next(block);
        code.emplace_back(lines.start(startLineOf(block)),
                          next ? lines.start(startLineOf(next)) : text.size());
    }
    if (mayDefine(text, std::move(code), from)) return 0;
    code.clear();
    for (size_t i = count; i < previous.size(); ++i) {
        const size_t start = previous.placements[i].start;
        if (previous[i].kind != NodeKind::codeBlock || start == Document::Placement::kUnplaced) continue;
        size_t end = previousText.size();
        for (size_t j = i + 1; j < previous.size() && end == previousText.size(); ++j) {
            if (previous.placements[j].start != Document::Placement::kUnplaced) end = previous.placements[j].start;
        }
        code.emplace_back(start, end);
    }
    return mayDefine(previousText, std::move(code), previous.placements[count].start) ? 0 : count;
}

std::pmr::memory_resource* arenaRecycler() { return &ArenaRecycler::shared(); }

// The last block of `blocks` as the views take it, and its hash, in place
// of any it had.
void convertLast(Document::Blocks& blocks) {
    auto content = MarkdownViewParser::convertBlock(*blocks.pointers.back());
    blocks.contents.resize(blocks.pointers.size());
    blocks.hashes.resize(blocks.pointers.size());
    blocks.hashes.back() = content ? hashValue(*content) : 0;
    blocks.contents.back() = content ? std::make_shared<const MarkupContent>(std::move(*content)) : nullptr;
}

// Appends a block and its conversion.
void appendBlock(Document::Blocks& blocks, Document::BlockPointer block, const Document::Placement& placement) {
    blocks.pointers.push_back(std::move(block));
    blocks.placements.push_back(placement);
    convertLast(blocks);
}

// cmark-gfm's parse of a text, with the extensions we read.
class CmarkParse {
public:
    explicit CmarkParse(std::string_view text) {
        parser_ = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, ParseMemory::allocator());
        for (cmark_syntax_extension* extension : extensions()) cmark_parser_attach_syntax_extension(parser_, extension);
        cmark_parser_feed(parser_, text.data(), text.size());
        document_ = cmark_parser_finish(parser_);
    }
    CmarkParse(const CmarkParse&) = delete;
    CmarkParse& operator=(const CmarkParse&) = delete;
    ~CmarkParse() {
        cmark_node_free(document_);
        cmark_parser_free(parser_);
    }

    cmark_node* document() const { return document_; }

private:
    cmark_parser* parser_;
    cmark_node* document_;
};

// A top-level block and the arena its nodes are made in, freed together.
// The nodes' destructors run only when one of them holds memory outside the
// arena (holdsOutside): otherwise they would only hand pieces back to the
// arena, which frees them all at once, and walking a long answer's nodes
// once more, long out of the cache, cost as much as freeing its content.
struct ArenaBlock {
    ArenaBlock() {}
    ArenaBlock(const ArenaBlock&) = delete;
    ArenaBlock& operator=(const ArenaBlock&) = delete;
    ~ArenaBlock() {
        if (built && holdsOutside) node.~Node();
    }

    void take(Node&& block) {
        new (&node) Node(std::move(block));
        built = true;
    }

    // The first of the arena's bytes, in the block itself: with its shared
    // count the block is one piece of the recycler, which holds the whole
    // of most blocks' nodes.
    static constexpr size_t kFirstNodesBytes = 1792;
    alignas(std::max_align_t) std::byte firstNodes[kFirstNodesBytes];
    std::pmr::monotonic_buffer_resource arena{firstNodes, sizeof firstNodes, arenaRecycler()};
    union {
        Node node;
    };
    bool built = false;
    // A text kept as written (which shares the answer's text), a flattened
    // subtree (made outside the arena) or a string longer than fits in
    // itself.
    bool holdsOutside = false;
};
// The block and its shared count fit the recycler's 2 KB pieces.
static_assert(sizeof(ArenaBlock) + 32 <= 2048);

// A node's rare texts are held outside its arena.
bool isOnHeap(const RareText& text) { return text.has_value(); }

class TreeBuilder {
public:
    // The kind kindOf gives what has no node of ours: the root's, which no
    // node below it has (an empty optional, asked of every node, cost more).
    static constexpr NodeKind kNoKind = NodeKind::document;

    // `source`: the beginning of `text` that cmark-gfm read, less `leftOut`.
    TreeBuilder(const platform::SharedText& text, std::string_view source, const TableRowsLeftOut& leftOut,
                const Limits& limits)
        : text_(text), source_(source), leftOut_(leftOut), lines_(source, leftOut), limits_(limits) {}

    // The first `shared` top-level blocks are taken from `previous`.
    Document::Blocks build(cmark_node* document, const Document::Blocks& previous, size_t shared) {
        stack_.assign(1, &root_);
        const size_t count = std::min(childCount(document), limits_.maxBlocks + 1);
        blocks_.pointers.reserve(count);
        blocks_.placements.reserve(count);
        blocks_.contents.reserve(count);
        blocks_.hashes.reserve(count);
        cmark_iter* iter = cmark_iter_new(document);
        cmark_event_type event;
        while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            cmark_node* node = cmark_iter_get_node(iter);
            if (node == document) continue;
            if (event == CMARK_EVENT_ENTER && cmark_node_parent(node) == document) {
                if (nodes_ >= limits_.maxNodes || blocks_.pointers.size() >= limits_.maxBlocks) {
                    // Too many nodes or blocks: the rest of the text stays as
                    // it was written.
                    appendRemainder(startLineOf(node));
                    break;
                }
                placement_ = {lines_.start(startLineOf(node)), 0};
                blockStartNodes_ = nodes_;
                if (const size_t i = blocks_.pointers.size(); i < shared) {
                    blocks_.pointers.push_back(previous.pointers[i]);
                    blocks_.placements.push_back(previous.placements[i]);
                    if (i < previous.contents.size()) {
                        blocks_.contents.push_back(previous.contents[i]);
                        blocks_.hashes.push_back(previous.hashes[i]);
                    } else {
                        convertLast(blocks_);
                    }
                    nodes_ += previous.placements[i].nodes;
                    cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
                    continue;
                }
                block_ = std::allocate_shared<ArenaBlock>(std::pmr::polymorphic_allocator<ArenaBlock>(arenaRecycler()));
            }
            visit(iter, node, event);
            takeBlocks();
        }
        cmark_iter_free(iter);
        takeBlocks();
        blocks_.nodes = nodes_;
        return std::move(blocks_);
    }

private:
    void visit(cmark_iter* iter, cmark_node* node, cmark_event_type event) {
        if (flattening_ != nullptr) {
            flatten(node, event);
            return;
        }
        if (event != CMARK_EVENT_ENTER) {
            exit(node);
            return;
        }
        const NodeKind kind = kindOf(node);
        if (kind != kNoKind && isTooWide(node, kind)) {
            // Shown as written, in one text; its subtree is not walked.
            ++nodes_;
            std::string_view written = lines_.span(startLineOf(node), endLineOf(node));
            while (!written.empty() && (written.back() == '\n' || written.back() == '\r')) written.remove_suffix(1);
            stack_.back()->children.push_back(writtenText(text_, written));
            holdsOutsideArena();
            cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
            return;
        }
        enter(node, kind);
    }

    // Extension types are told by name once per parse, not once per node;
    // the header row and the other rows share one.
    NodeKind kindOf(cmark_node* node) {
        if (auto kind = coreKindOf(node)) return *kind;
        const cmark_node_type type = cmark_node_get_type(node);
        auto known = std::find_if(extensionKinds_.begin(), extensionKinds_.end(),
                                  [type](const auto& entry) { return entry.first == type; });
        if (known == extensionKinds_.end()) known = extensionKinds_.emplace(known, type, extensionKindOf(node));
        if (known->second == NodeKind::tableHead || known->second == NodeKind::tableRow)
            return cmark_gfm_extensions_get_table_row_is_header(node) ? NodeKind::tableHead : NodeKind::tableRow;
        return known->second.value_or(kNoKind);
    }

    // Top-level blocks finished since the last call become the document's.
    void takeBlocks() {
        if (stack_.size() != 1) return;
        for (Node& block : root_.children) {
            placement_.nodes = nodes_ - blockStartNodes_;
            if (block_) {
                // Moved, its parts stay in the arena.
                block_->take(std::move(block));
                const Node* node = &block_->node;
                appendBlock(blocks_, Document::BlockPointer(std::move(block_), node), placement_);
            } else {
                appendBlock(blocks_, std::make_shared<const Node>(std::move(block)), placement_);
            }
        }
        root_.children.clear();
    }

    void holdsOutsideArena() {
        if (block_) block_->holdsOutside = true;
    }

    // Where the nodes of the block being built go.
    std::pmr::memory_resource* arena() const {
        return block_ ? &block_->arena : std::pmr::get_default_resource();
    }

private:
    static size_t childCount(cmark_node* node) {
        size_t count = 0;
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) ++count;
        return count;
    }

    bool isTooWide(cmark_node* node, NodeKind kind) {
        switch (kind) {
        case NodeKind::orderedList:
        case NodeKind::unorderedList: return childCount(node) > limits_.maxListItems;
        case NodeKind::paragraph:
            return childCount(node) > limits_.maxParagraphInlines ||
                   lines_.span(startLineOf(node), endLineOf(node)).size() >
                       limits_.maxParagraphBytes;
        case NodeKind::table: {
            // Every row has as many cells as the head.
            cmark_node* head = cmark_node_first_child(node);
            size_t cells = size_t(leftOut_.rowsWithin(startLineOf(node), endLineOf(node))) *
                           (head ? childCount(head) : 0);
            for (cmark_node* row = head; row; row = cmark_node_next(row)) {
                cells += childCount(row);
                if (cells > limits_.maxTableCells) return true;
            }
            return false;
        }
        default: return false;
        }
    }

    // Leaf nodes yield only an enter event. Told by our kind, which the leaf
    // types have their own of, without asking cmark-gfm again.
    static bool isContainer(NodeKind kind) {
        switch (kind) {
        case NodeKind::text:
        case NodeKind::softBreak:
        case NodeKind::lineBreak:
        case NodeKind::inlineCode:
        case NodeKind::inlineHTML:
        case NodeKind::codeBlock:
        case NodeKind::htmlBlock:
        case NodeKind::thematicBreak:
            return false;
        default:
            return true;
        }
    }

    void enter(cmark_node* source, NodeKind kind) {
        if (kind == kNoKind) {
            // A type of ours is a leaf's; any other is a container.
            const std::optional<NodeKind> core = coreKindOf(source);
            if (!core || isContainer(*core)) skipping_.push_back(source);
            return;
        }
        if (!isContainer(kind)) {
            if (kind == NodeKind::text) {
                // cmark-gfm leaves an empty text where it strips the spaces
                // of a hard break.
                const std::string_view literal = literalOf(source);
                if (literal.empty()) return;
                // cmark-gfm splits text at every character that might have
                // been markup: one text node per run of text.
                auto& siblings = stack_.back()->children;
                if (siblings.empty() || siblings.back().kind != NodeKind::text) {
                    ++nodes_;
                    siblings.emplace_back(kind, literal, arena());
                } else {
                    siblings.back().literal += literal;
                }
                return;
            }
            ++nodes_;
            Node& node = add(source, kind);
            if (kind == NodeKind::codeBlock) {
                node.language = languageOf(source, lines_[cmark_node_get_start_line(source)]);
                if (isOnHeap(node.language)) holdsOutsideArena();
            }
            return;
        }
        ++nodes_;
        const bool inlineKind = isInlineContainer(kind);
        if ((inlineKind && inlineDepth_ >= limits_.maxInlineDepth) ||
            (nests(kind) && blockDepth_ >= limits_.maxBlockDepth)) {
            // Too deep: the subtree's text is kept as plain text.
            flattening_ = source;
            flattenedKind_ = kind;
            flattenedText_.clear();
            return;
        }
        (inlineKind ? inlineDepth_ : blockDepth_)++;
        Node& node = add(source, kind);
        node.children.reserve(childCount(source));
        stack_.push_back(&node);
    }

    // A node made in its place among the children of the one being built,
    // in the block's arena: a node is over 100 bytes, and moving each into
    // place, then freeing what it was moved from, was a large part of a
    // parse.
    Node& add(cmark_node* source, NodeKind kind) {
        std::pmr::memory_resource* arena = this->arena();
        Node& node = stack_.back()->children.emplace_back(kind, arena);
        readPayload(source, node);
        if (isOnHeap(node.destination) || isOnHeap(node.title)) holdsOutsideArena();
        return node;
    }

    void exit(cmark_node* source) {
        if (!skipping_.empty() && skipping_.back() == source) {
            skipping_.pop_back();
            return;
        }
        Node& node = *stack_.back();
        (isInlineContainer(node.kind) ? inlineDepth_ : blockDepth_)--;
        if (node.kind == NodeKind::table) regroupTable(node);
        stack_.pop_back();
    }

    void flatten(cmark_node* node, cmark_event_type event) {
        if (node == flattening_) {
            // The subtree ends here.
            Node text = Node::makeText(flattenedText_);
            if (isInlineContainer(flattenedKind_))
                stack_.back()->children.push_back(std::move(text));
            else if (flattenedKind_ == NodeKind::listItem)
                stack_.back()->children.push_back(
                    Node::make(NodeKind::listItem, {Node::make(NodeKind::paragraph, {std::move(text)})}));
            else
                stack_.back()->children.push_back(Node::make(NodeKind::paragraph, {std::move(text)}));
            ++nodes_;
            holdsOutsideArena();
            flattening_ = nullptr;
            return;
        }
        if (event != CMARK_EVENT_ENTER) {
            if (cmark_node_get_type(node) == CMARK_NODE_PARAGRAPH) separate();
            return;
        }
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_HTML_BLOCK:
            flattenedText_ += literalOf(node);
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            separate();
            break;
        default:
            break;
        }
    }

    void separate() {
        if (!flattenedText_.empty() && flattenedText_.back() != '\n') flattenedText_ += '\n';
    }

    // The blocks that can nest without bound. Table parts, paragraphs and
    // headings add at most a few levels below them.
    static bool nests(NodeKind kind) {
        return kind == NodeKind::blockQuote || kind == NodeKind::orderedList || kind == NodeKind::unorderedList ||
               kind == NodeKind::listItem || kind == NodeKind::table;
    }

    void appendRemainder(int startLine) {
        size_t offset = 0;
        const int lineOfSource = leftOut_.firstLine(startLine);
        for (int line = 1; line < lineOfSource && offset < source_.size(); ++line) {
            const size_t end = source_.find('\n', offset);
            offset = end == std::string_view::npos ? source_.size() : end + 1;
        }
        stack_.resize(1);
        block_.reset();
        if (offset < source_.size()) root_.children.push_back(writtenText(text_, source_.substr(offset)));
        placement_.start = Document::Placement::kUnplaced;
        blockStartNodes_ = nodes_;
    }

    const platform::SharedText& text_;
    std::string_view source_;
    const TableRowsLeftOut& leftOut_;
    Lines lines_;
    const Limits& limits_;
    // The top-level blocks not yet taken; the nodes being built, innermost
    // last, each made in its place among its parent's children (add).
    Node root_ = Node::make(NodeKind::document);
    std::vector<Node*> stack_;
    Document::Blocks blocks_;
    // Of the top-level block being built; none for one kept as written.
    std::shared_ptr<ArenaBlock> block_;
    // Of the top-level block being built.
    Document::Placement placement_;
    size_t blockStartNodes_ = 0;
    std::vector<cmark_node*> skipping_;
    std::vector<std::pair<cmark_node_type, std::optional<NodeKind>>> extensionKinds_;
    size_t nodes_ = 0;
    size_t blockDepth_ = 0;
    size_t inlineDepth_ = 0;
    cmark_node* flattening_ = nullptr;
    std::string flattenedText_;
    NodeKind flattenedKind_ = NodeKind::paragraph;
};

}  // namespace

Document parse(const platform::SharedText& text, const Limits& limits) {
    return parse(text, Document(), {}, limits);
}

Document parse(const platform::SharedText& text, const Document& previous, std::string_view previousText,
               const Limits& limits) {
    const std::string_view whole = text;
    const size_t cut = cutForSizeCap(whole, limits.maxInputBytes);
    const std::string_view head = whole.substr(0, cut);
    const std::string defused = needsDefusing(head, limits) ? defuse(head, limits) : std::string();
    const std::string_view input = defused.empty() ? head : std::string_view(defused);

    const ParseMemory memory;
    // The rows of long tables are left out when cmark-gfm's parse without
    // them shows they change nothing but the number of rows.
    TableRowsLeftOut leftOut = TableRowsLeftOut::find(input, limits);
    std::optional<CmarkParse> read;
    if (!leftOut.empty()) {
        read.emplace(leftOut.leftOutOf(input));
        if (!leftOut.holdsIn(read->document(), limits)) {
            read.reset();
            leftOut = {};
        }
    }
    if (!read) read.emplace(input);
    cmark_node* document = read->document();

    // Defusing adds to lines but never moves one: the blocks of the head
    // and of the text cmark read start on the same lines.
    const size_t shared = sharedBlockCount(document, head, leftOut, previous.blocks(), previousText);
    Document::Blocks blocks = TreeBuilder(text, head, leftOut, limits).build(document, previous.blocks(), shared);
    read.reset();

    if (cut < whole.size()) {
        // Past the size cap the text is shown as written, together with a
        // text kept as written that ends the head.
        std::string_view before;
        if (!blocks.pointers.empty() && blocks.pointers.back()->kind == NodeKind::text)
            before = blocks.pointers.back()->written;
        if (!before.empty() && std::less_equal<>()(whole.data(), before.data()) &&
            std::less<>()(before.data(), whole.data() + cut)) {
            const size_t from = size_t(before.data() - whole.data());
            blocks.pointers.back() = std::make_shared<const Node>(writtenText(text, whole.substr(from)));
            blocks.placements.back().start = Document::Placement::kUnplaced;
            convertLast(blocks);
        } else {
            appendBlock(blocks, std::make_shared<const Node>(writtenText(text, whole.substr(cut))), {});
            ++blocks.nodes;
        }
    }
    return Document(std::move(blocks));
}

}  // namespace quillo::md
