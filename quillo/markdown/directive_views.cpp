#include "quillo/markdown/directive_views.hpp"

#include <QVBoxLayout>

#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/qt_text.hpp"
#include "quillo/markdown/rich_text_label.hpp"

namespace quillo {

namespace {

QVBoxLayout* tightColumn(QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

Font baseFont(const MarkdownEnvironment& environment) { return environment.font.value_or(Font::body()); }

}  // namespace

BlockDirectiveView::BlockDirectiveView(QWidget* parent)
    : BlockView(parent),
      header_(new RichTextLabel(this)),
      blocks_(new BlockStack(0, this, kIndent)),
      footer_(new RichTextLabel(this)) {
    auto* layout = tightColumn(this);
    layout->addWidget(header_);
    layout->addWidget(blocks_);
    layout->addWidget(footer_);
}

AttributedString BlockDirectiveView::headerText(const std::string& name, const std::vector<std::string>& arguments,
                                                const Font& font) {
    TextAttributes plain;
    plain.font = font;
    TextAttributes bold;
    bold.font = font.bold();
    AttributedString text("@" + name, bold);
    std::string rest = "(";
    for (const auto& argument : arguments) rest += argument;
    rest += ") {";
    text.append(rest, plain);
    return text;
}

void BlockDirectiveView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment) {
    const auto& directive = *content.as<MarkupContent::BlockDirective>();
    Font font = baseFont(environment);
    header_->setAttributedText(headerText(directive.name, directive.arguments, font));
    blocks_->setBlocks(directive.children, environment);
    TextAttributes plain;
    plain.font = font;
    footer_->setAttributedText(AttributedString("}", plain));
}

DoxygenParameterView::DoxygenParameterView(QWidget* parent)
    : BlockView(parent), name_(new RichTextLabel(this)), blocks_(new BlockStack(0, this)) {
    auto* layout = tightColumn(this);
    layout->addWidget(name_);
    layout->addWidget(blocks_);
}

void DoxygenParameterView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment) {
    const auto& parameter = *content.as<MarkupContent::DoxygenParameter>();
    TextAttributes bold;
    bold.font = baseFont(environment).bold();
    name_->setAttributedText(AttributedString(parameter.name, bold));
    blocks_->setBlocks(parameter.children, environment);
}

DoxygenReturnsView::DoxygenReturnsView(QWidget* parent) : BlockView(parent), layout_(tightColumn(this)) {}

void DoxygenReturnsView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment) {
    // The blocks read as items of the container around: its spacing.
    if (!blocks_ || blocks_->spacing() != environment.containerSpacing) {
        delete blocks_;
        blocks_ = new BlockStack(environment.containerSpacing, this);
        layout_->addWidget(blocks_);
    }
    blocks_->setBlocks(content.as<MarkupContent::DoxygenReturns>()->children, environment);
}

}  // namespace quillo
