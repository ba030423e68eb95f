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

}  // namespace

std::string Node::plainText() const {
    std::string out;
    appendPlainText(*this, out);
    return out;
}

Document::Document() : root_(std::make_shared<const Node>()) {}

bool Node::hasMoreNodesThan(size_t count) const {
    size_t seen = 0;
    auto visit = [&](const Node& node, auto& self) -> bool {
        if (++seen > count) return true;
        for (const Node& child : node.children) {
            if (self(child, self)) return true;
        }
        return false;
    };
    return visit(*this, visit);
}

Document::Document(Node root) {
    const bool large = root.hasMoreNodesThan(kLargeTree);
    root_ = sharedFreedOffMain(std::move(root), large);
}

}  // namespace quillo::md
