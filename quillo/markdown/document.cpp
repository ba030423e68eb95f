#include "quillo/markdown/document.hpp"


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

}  // namespace quillo::md
