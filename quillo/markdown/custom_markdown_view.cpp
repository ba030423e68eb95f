#include "quillo/markdown/custom_markdown_view.hpp"

#include <QBoxLayout>


namespace quillo {

CustomMarkdownView::CustomMarkdownView(QWidget* parent) : BlockStack(kBlockSpacing, parent) {
    static_cast<QBoxLayout*>(layout())->addStretch(1);  // room beyond the blocks stays below them
    trackChanges();
}

void CustomMarkdownView::setDocument(const md::Document& document) {
    setConverted(MarkdownViewParser::convert(document));
}

void CustomMarkdownView::setConverted(std::shared_ptr<const MarkdownViewParser::Converted> converted) {
    converted_ = std::move(converted);
    render();
}

void CustomMarkdownView::setEnvironment(const MarkdownEnvironment& environment) {
    environment_ = environment;
    environment_.containerSpacing = kBlockSpacing;
    render();
}

void CustomMarkdownView::render() {
    if (!converted_) converted_ = MarkdownViewParser::convert(md::Document());
    setBlocks(converted_->blocks, environment_, converted_->hashes);
}

}  // namespace quillo
