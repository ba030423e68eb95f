#include "quillo/markdown/block_quote_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <array>

#include "platform/ui/appearance.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/qt_text.hpp"

namespace quillo {

std::optional<AsideStyle> BlockQuoteView::asideStyle(const AsideKind& kind) {
    struct Row {
        const char* name;
        AsideStyle style;
    };
    using C = ViewColor;
    static const std::array<Row, 23> table = {{
        {"Tip", {"Tip", "lightbulb", C::asideYellow}},
        {"Important", {"Important", "exclamationmark.circle", C::asideOrange}},
        {"Experiment", {"Experiment", "flame", C::asideRed}},
        {"Warning", {"Warning", "exclamationmark.triangle", C::asideOrange}},
        {"Attention", {"Attention", "exclamationmark.circle", C::asideRed}},
        {"Author", {"Author", "pencil", C::asideBlue}},
        {"Authors", {"Authors", "square.and.pencil", C::asideBlue}},
        {"Bug", {"Bug", "hammer", C::asideRed}},
        {"Complexity", {"Complexity", "chart.bar.xaxis", C::asidePurple}},
        {"Copyright", {"Copyright", "info.circle", C::asideGray}},
        {"Date", {"Date", "calendar", C::asideGreen}},
        {"Invariant", {"Invariant", "arrow.up.left.and.arrow.down.right.circle", C::asideBlue}},
        {"MutatingVariant", {"Mutating Variant", "arrow.triangle.turn.up.right.diamond.fill", C::asideRed}},
        {"NonMutatingVariant", {"Non Mutating Variant", "arrow.triangle.turn.up.right.diamond", C::asideGray}},
        {"Postcondition", {"Post Condition", "arrow.right.circle", C::asideGreen}},
        {"Precondition", {"Pre Condition", "arrow.left.circle", C::asideGray}},
        {"Remark", {"Remark", "quote.bubble", C::asideGray}},
        {"Requires", {"Requires", "arrow.right.to.line.alt", C::asideGreen}},
        {"Since", {"Since", "clock", C::asideGreen}},
        {"ToDo", {"ToDo", "checkmark.circle", C::asideGreen}},
        {"Version", {"Version", "square.and.arrow.up", C::asideBlue}},
        {"Throws", {"Throws", "exclamationmark.octagon", C::asideOrange}},
        {"SeeAlso", {"See Also", "arrow.right.doc.on.clipboard", C::asideBlue}},
    }};
    for (const auto& row : table) {
        if (kind.rawValue == row.name) return row.style;
    }
    return std::nullopt;  // "Note" and every kind without a label
}

BlockQuoteView::BlockQuoteView(QWidget* parent)
    : BlockView(parent),
      bar_(new QWidget(this)),
      label_(new QWidget(this)),
      icon_(new QLabel(label_)),
      caption_(new QLabel(label_)),
      blocks_(new BlockStack(kSpacing, this)),
      row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(kSpacing);
    bar_->setFixedWidth(kBarWidth);
    bar_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    bar_->setAutoFillBackground(true);
    row_->addWidget(bar_);

    auto* content = new QVBoxLayout;
    content->setSpacing(kSpacing);
    content->setContentsMargins(0, 0, 0, 0);
    auto* labelLayout = new QHBoxLayout(label_);
    labelLayout->setContentsMargins(0, 0, 0, 0);
    labelLayout->setSpacing(4);
    caption_->setTextFormat(Qt::PlainText);
    labelLayout->addWidget(icon_);
    labelLayout->addWidget(caption_);
    labelLayout->addStretch();
    content->addWidget(label_);
    content->addWidget(blocks_);
    row_->addLayout(content, 1);

    // The quoted text in the secondary colour; the label keeps its own.
    auto secondary = [](bool dark) { return toQColor(Color::secondary(), dark); };
    platform::ui::setColorRule(blocks_, QPalette::Text, secondary);
    platform::ui::setColorRule(blocks_, QPalette::WindowText, secondary);
    platform::ui::onRestyle(icon_, [this] { drawSymbol(); });
}

QColor BlockQuoteView::kindColor(bool dark) const {
    return style_ ? viewColor(style_->color, dark) : toQColor(Color::secondary(), dark);
}

void BlockQuoteView::drawSymbol() {
    if (!style_) return;
    const int size = QFontMetrics(caption_->font()).height();
    icon_->setPixmap(platform::ui::symbolPixmap(style_->symbolName, {size, size},
                                                kindColor(platform::ui::isDarkAppearance()), devicePixelRatioF()));
}

void BlockQuoteView::setContent(const MarkupContent& content, const MarkdownEnvironment& environment) {
    const auto& quote = *content.as<MarkupContent::BlockQuote>();
    style_ = asideStyle(quote.kind);
    label_->setVisible(style_.has_value());
    if (style_) {
        caption_->setFont(environment.font ? toQFont(*environment.font) : this->font());
        caption_->setText(QString::fromStdString(style_->caption));
    }
    // Bar, caption and symbol in the kind's colour, in the appearance's shade.
    auto kind = [this](bool dark) { return kindColor(dark); };
    platform::ui::setColorRule(bar_, QPalette::Window, kind);
    platform::ui::setColorRule(caption_, QPalette::WindowText, kind);
    drawSymbol();
    MarkdownEnvironment inner = environment;
    inner.quoteDepth = environment.quoteDepth + 1;
    const bool deep = inner.quoteDepth > kFullWidthLevels;
    bar_->setFixedWidth(deep ? kDeepBarWidth : kBarWidth);
    row_->setSpacing(deep ? kDeepSpacing : kSpacing);
    blocks_->setBlocks(quote.children, inner);
}

}  // namespace quillo
