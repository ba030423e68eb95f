#include "quillo/markdown/heading_view.hpp"

#include <QVBoxLayout>

#include "platform/ui/appearance.hpp"
#include "quillo/markdown/inline_markup_content_view.hpp"
#include "quillo/markdown/qt_text.hpp"

namespace quillo {

HeadingView::HeadingView(QWidget* parent)
    : BlockView(parent), text_(new InlineMarkupContentView(this)), rule_(new QWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(text_);
    rule_->setFixedHeight(1);
    rule_->setAutoFillBackground(true);
    platform::ui::setColorRule(rule_, QPalette::Window, [](bool dark) { return toQColor(Color::secondary(), dark); });
    layout->addWidget(rule_);
}

Font HeadingView::font(int64_t) { return Font::body().bold(); }

void HeadingView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment) {
    const auto& heading = *content.as<MarkupContent::Heading>();
    MarkdownEnvironment inner = environment;
    inner.font = font(heading.level);
    text_->setInlineContents(heading.children, inner);
    rule_->setVisible(hasRule(heading.level));
}

}  // namespace quillo
