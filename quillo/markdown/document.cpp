#include "quillo/markdown/document.hpp"

#include "quillo/markdown/freed_off_main.hpp"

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

Document::Document(Blocks blocks) {
    const bool large = blocks.nodes > kLargeTree;
    blocks_ = sharedFreedOffMain(std::move(blocks), large);
}

}  // namespace quillo::md
