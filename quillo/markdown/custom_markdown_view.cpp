#include "quillo/markdown/custom_markdown_view.hpp"

#include <QBoxLayout>

#include "quillo/markdown/markdown_view_parser.hpp"

namespace quillo {

CustomMarkdownView::CustomMarkdownView(QWidget* parent) : BlockStack(kBlockSpacing, parent) {
    static_cast<QBoxLayout*>(layout())->addStretch(1);  // room beyond the blocks stays below them
}

void CustomMarkdownView::setDocument(const md::Document& document) {
    document_ = document;
    render();
}

void CustomMarkdownView::setEnvironment(const MarkdownEnvironment& environment) {
    environment_ = environment;
    environment_.containerSpacing = kBlockSpacing;
    render();
}

void CustomMarkdownView::render() { setBlocks(MarkdownViewParser::parse(document_), environment_); }

}  // namespace quillo
