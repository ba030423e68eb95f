#include "quillo/markdown/custom_markdown_view.hpp"

#include <QVBoxLayout>

#include "quillo/markdown/markdown_view_parser.hpp"
#include "quillo/markdown/markup_content_view.hpp"

namespace quillo {

CustomMarkdownView::CustomMarkdownView(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kBlockSpacing);
    layout_->addStretch(1);  // room beyond the blocks stays below them
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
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

void CustomMarkdownView::render() {
    const std::vector<MarkupContent> blocks = MarkdownViewParser::parse(document_);
    MarkdownEnvironment environment = environment_;
    environment.containerSpacing = kBlockSpacing;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i == blocks_.size()) {
            blocks_.push_back(new MarkupContentView(this));
            layout_->insertWidget(int(blocks_.size()) - 1, blocks_.back());
        }
        blocks_[i]->setContent(blocks[i], environment);
    }
    while (blocks_.size() > blocks.size()) {
        delete blocks_.back();
        blocks_.pop_back();
    }
}

}  // namespace quillo
