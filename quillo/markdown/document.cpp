#include "quillo/markdown/document.hpp"

namespace quillo::md {

Node Node::make(NodeKind kind, Children children) {
    Node node;
    node.kind = kind;
    node.children = std::move(children);
    return node;
}

Node Node::makeIn(std::pmr::memory_resource* arena, NodeKind kind) {
    return Node(kind, arena);
}

Node Node::makeText(std::string_view text) {
    Node node;
    node.kind = NodeKind::text;
    node.literal = text;
    return node;
}

namespace {

void appendPlainText(const Node& node, std::string& out) {
    switch (node.kind) {
    case NodeKind::text:
    case NodeKind::inlineCode:
    case NodeKind::codeBlock:
        out += node.literal;
        out += node.written;
        return;
    default:
        break;
    }
    for (const Node& child : node.children) appendPlainText(child, out);
}

size_t countNodes(const Node& node) {
    size_t count = 1;
    for (const Node& child : node.children) count += countNodes(child);
    return count;
}

}  // namespace

std::string Node::plainText() const {
    std::string out;
    appendPlainText(*this, out);
    return out;
}

Document::Document() : blocks_(std::make_shared<const Blocks>()) {}

Document::Document(Node root) {
    Blocks blocks;
    for (Node& block : root.children) {
        const size_t nodes = countNodes(block);
        blocks.nodes += nodes;
        blocks.pointers.push_back(std::make_shared<const Node>(std::move(block)));
        blocks.placements.push_back({Placement::kUnplaced, nodes});
    }
    *this = Document(std::move(blocks));
}

// The parser's blocks hold their nodes in arenas of their own: freeing
// even a long answer's tree costs the main thread little.
Document::Document(Blocks blocks) : blocks_(std::make_shared<const Blocks>(std::move(blocks))) {}

}  // namespace quillo::md
