#include "quillo/markdown/document.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace quillo::md {

Node Node::make(NodeKind kind, std::vector<Node> children) {
    Node node;
    node.kind = kind;
    node.children = std::move(children);
    return node;
}

Node Node::makeText(std::string text) {
    Node node;
    node.kind = NodeKind::text;
    node.literal = std::move(text);
    return node;
}

namespace {

void appendPlainText(const Node& node, std::string& out) {
    switch (node.kind) {
    case NodeKind::text:
    case NodeKind::inlineCode:
    case NodeKind::codeBlock:
        out += node.literal;
        return;
    default:
        break;
    }
    for (const Node& child : node.children) appendPlainText(child, out);
}

}  // namespace

std::string Node::plainText() const {
    std::string out;
    appendPlainText(*this, out);
    return out;
}

Document::Document() : root_(std::make_shared<const Node>()) {}

Document::Document(Node root) : root_(std::make_shared<const Node>(std::move(root))) {}

namespace {

// --- Defusing the inputs that make cmark-gfm super-linear -------------------

bool isFenceLine(std::string_view line, char& fenceChar, size_t& fenceLength) {
    size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return false;
    const char c = line[i];
    size_t n = 0;
    while (i + n < line.size() && line[i + n] == c) ++n;
    if (n < 3) return false;
    fenceChar = c;
    fenceLength = n;
    return true;
}

bool isBlankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Adds backslashes (never removes or moves a line) so that a line with a
// huge number of pipes is not a table row and a run with a huge number of
// image openers takes the later ones literally. Lines inside fenced code are
// left alone: cmark-gfm reads neither tables nor images there.
std::string defuse(std::string_view text, const Limits& limits) {
    std::string out;
    out.reserve(text.size());
    bool inFence = false;
    char fenceChar = 0;
    size_t fenceLength = 0;
    size_t imageOpeners = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        const std::string_view lineWithBreak = text.substr(pos, next - pos);
        pos = next;

        char c = 0;
        size_t n = 0;
        if (isFenceLine(line, c, n)) {
            if (!inFence) {
                inFence = true;
                fenceChar = c;
                fenceLength = n;
            } else if (c == fenceChar && n >= fenceLength) {
                inFence = false;
            }
            out += lineWithBreak;
            continue;
        }
        if (inFence) {
            out += lineWithBreak;
            continue;
        }
        if (isBlankLine(line)) imageOpeners = 0;

        const bool tooManyPipes = size_t(std::count(line.begin(), line.end(), '|')) > limits.maxPipesPerLine;
        for (size_t i = 0; i < lineWithBreak.size(); ++i) {
            const char ch = lineWithBreak[i];
            const bool escaped = i > 0 && lineWithBreak[i - 1] == '\\';
            if (ch == '|' && tooManyPipes && !escaped) {
                out += '\\';
            } else if (ch == '[' && i > 0 && lineWithBreak[i - 1] == '!' && !(i > 1 && lineWithBreak[i - 2] == '\\')) {
                if (++imageOpeners > limits.maxImageOpenersPerRun) out += '\\';
            }
            out += ch;
        }
    }
    return out;
}

// Whether any line could be over a limit: most answers are not, and skip
// the copy.
bool needsDefusing(std::string_view text, const Limits& limits) {
    size_t pipes = 0;
    size_t imageOpeners = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            pipes = 0;
        } else if (c == '|') {
            if (++pipes > limits.maxPipesPerLine) return true;
        } else if (c == '[' && i > 0 && text[i - 1] == '!') {
            if (++imageOpeners > limits.maxImageOpenersPerRun) return true;
        }
    }
    return false;
}

// --- Walking cmark-gfm's tree ----------------------------------------------

void registerExtensions() {
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

std::optional<std::string> nonEmpty(const char* s) {
    if (s == nullptr || *s == '\0') return std::nullopt;
    return std::string(s);
}

std::string literalOf(cmark_node* node) {
    const char* s = cmark_node_get_literal(node);
    return s ? std::string(s) : std::string();
}

std::optional<std::string> languageOf(cmark_node* node) {
    const char* info = cmark_node_get_fence_info(node);
    if (info == nullptr) return std::nullopt;
    std::string_view v(info);
    const size_t start = v.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    v.remove_prefix(start);
    return std::string(v.substr(0, v.find_first_of(" \t")));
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

// The kind of our node for a cmark node; nullopt for what we skip
// (footnotes cannot occur with the options we pass).
std::optional<NodeKind> kindOf(cmark_node* node) {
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
    default: break;
    }
    // Extension nodes have no public type constants: tell them by name.
    const char* name = cmark_node_get_type_string(node);
    if (name == nullptr) return std::nullopt;
    if (std::strcmp(name, "table") == 0) return NodeKind::table;
    if (std::strcmp(name, "table_header") == 0) return NodeKind::tableHead;
    if (std::strcmp(name, "table_row") == 0) return NodeKind::tableRow;
    if (std::strcmp(name, "table_cell") == 0) return NodeKind::tableCell;
    if (std::strcmp(name, "strikethrough") == 0) return NodeKind::strikethrough;
    return std::nullopt;
}

Node nodeFor(cmark_node* source, NodeKind kind) {
    Node node = Node::make(kind);
    switch (kind) {
    case NodeKind::text:
    case NodeKind::inlineCode:
    case NodeKind::inlineHTML:
    case NodeKind::htmlBlock:
        node.literal = literalOf(source);
        break;
    case NodeKind::codeBlock:
        node.literal = literalOf(source);
        node.language = languageOf(source);
        break;
    case NodeKind::heading:
        node.level = cmark_node_get_heading_level(source);
        break;
    case NodeKind::orderedList:
        node.startIndex = uint64_t(std::max(0, cmark_node_get_list_start(source)));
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
    return node;
}

// A table arrives as the header row followed by body rows; ours holds a head
// and one body section.
void regroupTable(Node& table) {
    Node body = Node::make(NodeKind::tableBody);
    std::vector<Node> children;
    for (Node& child : table.children) {
        if (child.kind == NodeKind::tableRow)
            body.children.push_back(std::move(child));
        else
            children.push_back(std::move(child));
    }
    children.push_back(std::move(body));
    table.children = std::move(children);
}

class TreeBuilder {
public:
    TreeBuilder(std::string_view source, const Limits& limits) : source_(source), limits_(limits) {}

    Node build(cmark_node* document) {
        stack_.push_back(Node::make(NodeKind::document));
        cmark_iter* iter = cmark_iter_new(document);
        cmark_event_type event;
        while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            cmark_node* node = cmark_iter_get_node(iter);
            if (node == document) continue;
            if (event == CMARK_EVENT_ENTER && cmark_node_parent(node) == document && nodes_ >= limits_.maxNodes) {
                // Too many nodes: the rest of the text stays as it was written.
                appendRemainder(cmark_node_get_start_line(node));
                break;
            }
            if (flattening_ != nullptr) {
                flatten(node, event);
                continue;
            }
            if (event == CMARK_EVENT_ENTER)
                enter(node);
            else
                exit(node);
        }
        cmark_iter_free(iter);
        return std::move(stack_.front());
    }

private:
    bool isContainer(cmark_node* node) const {
        // Leaf nodes yield only an enter event.
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_THEMATIC_BREAK:
            return false;
        default:
            return true;
        }
    }

    void enter(cmark_node* source) {
        const auto kind = kindOf(source);
        if (!kind) {
            if (isContainer(source)) skipping_.push_back(source);
            return;
        }
        if (!isContainer(source)) {
            // cmark-gfm leaves an empty text where it strips the spaces of a
            // hard break.
            if (*kind == NodeKind::text) {
                const char* literal = cmark_node_get_literal(source);
                if (literal == nullptr || *literal == '\0') return;
                // cmark-gfm splits text at every character that might have
                // been markup: one text node per run of text.
                auto& siblings = stack_.back().children;
                if (!siblings.empty() && siblings.back().kind == NodeKind::text) {
                    siblings.back().literal += literal;
                    return;
                }
            }
            ++nodes_;
            stack_.back().children.push_back(nodeFor(source, *kind));
            return;
        }
        ++nodes_;
        const bool inlineKind = isInlineContainer(*kind);
        if ((inlineKind && inlineDepth_ >= limits_.maxInlineDepth) ||
            (nests(*kind) && blockDepth_ >= limits_.maxBlockDepth)) {
            // Too deep: the subtree's text is kept as plain text.
            flattening_ = source;
            flattenedKind_ = *kind;
            flattenedText_.clear();
            return;
        }
        (inlineKind ? inlineDepth_ : blockDepth_)++;
        stack_.push_back(nodeFor(source, *kind));
        size_t children = 0;
        for (cmark_node* child = cmark_node_first_child(source); child; child = cmark_node_next(child)) ++children;
        stack_.back().children.reserve(children);
    }

    void exit(cmark_node* source) {
        if (!skipping_.empty() && skipping_.back() == source) {
            skipping_.pop_back();
            return;
        }
        Node& node = stack_.back();
        (isInlineContainer(node.kind) ? inlineDepth_ : blockDepth_)--;
        if (node.kind == NodeKind::table) regroupTable(node);
        stack_[stack_.size() - 2].children.push_back(std::move(node));
        stack_.pop_back();
    }

    void flatten(cmark_node* node, cmark_event_type event) {
        if (node == flattening_) {
            // The subtree ends here.
            Node text = Node::makeText(std::move(flattenedText_));
            if (isInlineContainer(flattenedKind_))
                stack_.back().children.push_back(std::move(text));
            else if (flattenedKind_ == NodeKind::listItem)
                stack_.back().children.push_back(
                    Node::make(NodeKind::listItem, {Node::make(NodeKind::paragraph, {std::move(text)})}));
            else
                stack_.back().children.push_back(Node::make(NodeKind::paragraph, {std::move(text)}));
            ++nodes_;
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
        for (int line = 1; line < startLine && offset < source_.size(); ++line) {
            const size_t end = source_.find('\n', offset);
            offset = end == std::string_view::npos ? source_.size() : end + 1;
        }
        if (offset < source_.size())
            stack_.front().children.push_back(Node::makeText(std::string(source_.substr(offset))));
        stack_.resize(1);
    }

    std::string_view source_;
    const Limits& limits_;
    std::vector<Node> stack_;
    std::vector<cmark_node*> skipping_;
    size_t nodes_ = 0;
    size_t blockDepth_ = 0;
    size_t inlineDepth_ = 0;
    cmark_node* flattening_ = nullptr;
    std::string flattenedText_;
    NodeKind flattenedKind_ = NodeKind::paragraph;
};

// The byte where parsing stops for an input over the size cap: after the
// last line break within the cap, or at a character boundary.
size_t cutForSizeCap(std::string_view text, size_t cap) {
    if (text.size() <= cap) return text.size();
    const size_t newline = text.rfind('\n', cap - 1);
    if (newline != std::string_view::npos) return newline + 1;
    size_t cut = cap;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

Document parse(std::string_view text, const Limits& limits) {
    registerExtensions();
    const size_t cut = cutForSizeCap(text, limits.maxInputBytes);
    const std::string_view head = text.substr(0, cut);
    const std::string defused = needsDefusing(head, limits) ? defuse(head, limits) : std::string();
    const std::string_view input = defused.empty() ? head : std::string_view(defused);

    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, input.data(), input.size());
    cmark_node* document = cmark_parser_finish(parser);

    Node root = TreeBuilder(head, limits).build(document);
    cmark_node_free(document);
    cmark_parser_free(parser);

    if (cut < text.size()) {
        // Past the size cap the text is shown as written.
        if (!root.children.empty() && root.children.back().kind == NodeKind::text)
            root.children.back().literal += text.substr(cut);
        else
            root.children.push_back(Node::makeText(std::string(text.substr(cut))));
    }
    return Document(std::move(root));
}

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

}  // namespace

Aside readAside(const Node& blockQuote) {
    Aside aside{"Note", blockQuote.children};
    if (aside.content.empty() || aside.content.front().kind != NodeKind::paragraph) return aside;
    Node& paragraph = aside.content.front();
    if (paragraph.children.empty() || paragraph.children.front().kind != NodeKind::text) return aside;
    const std::string& first = paragraph.children.front().literal;
    for (const std::string& kind : labelledAsideKinds()) {
        if (!startsWithIgnoringCase(first, kind) || first.size() <= kind.size() || first[kind.size()] != ':')
            continue;
        aside.kind = kind;
        size_t rest = kind.size() + 1;
        while (rest < first.size() && (first[rest] == ' ' || first[rest] == '\t')) ++rest;
        std::string remaining = first.substr(rest);
        auto& inlines = paragraph.children;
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
        break;
    }
    return aside;
}

}  // namespace quillo::md
