#include "quillo/markdown/link_view.hpp"

#include <QVBoxLayout>

#include "quillo/markdown/inline_markup_content_view.hpp"

namespace quillo {

LinkView::LinkView(QWidget* parent) : BlockView(parent), text_(new InlineMarkupContentView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
}

// The text goes through the inline runs as a link around the children, so
// block and inline links share one way to parse, draw and open an address.
void LinkView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment) {
    const auto& link = *content.as<MarkupContent::Link>();
    std::vector<InlineMarkupContent> inlines;
    inlines.emplace_back(InlineMarkupContent::Link{link.destination, link.title, link.children});
    text_->setInlineContents(inlines, environment);
    setAccessibleName(link.title ? QString::fromStdString(*link.title) : QString());
}

}  // namespace quillo
