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

// The caption is text in this colour: each shade keeps 4.5:1 on the chat's
// backgrounds of its appearance, lighter on dark and deeper on light.
QColor namedColor(NamedColor color, bool darkMode) {
    switch (color) {
        case NamedColor::yellow: return darkMode ? QColor(255, 214, 10) : QColor(130, 95, 0);
        case NamedColor::orange: return darkMode ? QColor(255, 159, 10) : QColor(160, 80, 0);
        case NamedColor::red: return darkMode ? QColor(255, 105, 97) : QColor(200, 30, 30);
        case NamedColor::blue: return darkMode ? QColor(64, 156, 255) : QColor(0, 95, 210);
        case NamedColor::purple: return darkMode ? QColor(205, 125, 250) : QColor(130, 60, 200);
        case NamedColor::gray: return darkMode ? QColor(160, 160, 165) : QColor(100, 100, 104);
        case NamedColor::green: return darkMode ? QColor(48, 209, 88) : QColor(20, 120, 50);
    }
    return {};
}

std::optional<AsideStyle> BlockQuoteView::asideStyle(const AsideKind& kind) {
    struct Row {
        const char* name;
        AsideStyle style;
    };
    using C = NamedColor;
    static const std::array<Row, 23> table = {{
        {"Tip", {"Tip", "lightbulb", C::yellow}},
        {"Important", {"Important", "exclamationmark.circle", C::orange}},
        {"Experiment", {"Experiment", "flame", C::red}},
        {"Warning", {"Warning", "exclamationmark.triangle", C::orange}},
        {"Attention", {"Attention", "exclamationmark.circle", C::red}},
        {"Author", {"Author", "pencil", C::blue}},
        {"Authors", {"Authors", "square.and.pencil", C::blue}},
        {"Bug", {"Bug", "hammer", C::red}},
        {"Complexity", {"Complexity", "chart.bar.xaxis", C::purple}},
        {"Copyright", {"Copyright", "info.circle", C::gray}},
        {"Date", {"Date", "calendar", C::green}},
        {"Invariant", {"Invariant", "arrow.up.left.and.arrow.down.right.circle", C::blue}},
        {"MutatingVariant", {"Mutating Variant", "arrow.triangle.turn.up.right.diamond.fill", C::red}},
        {"NonMutatingVariant", {"Non Mutating Variant", "arrow.triangle.turn.up.right.diamond", C::gray}},
        {"Postcondition", {"Post Condition", "arrow.right.circle", C::green}},
        {"Precondition", {"Pre Condition", "arrow.left.circle", C::gray}},
        {"Remark", {"Remark", "quote.bubble", C::gray}},
        {"Requires", {"Requires", "arrow.right.to.line.alt", C::green}},
        {"Since", {"Since", "clock", C::green}},
        {"ToDo", {"ToDo", "checkmark.circle", C::green}},
        {"Version", {"Version", "square.and.arrow.up", C::blue}},
        {"Throws", {"Throws", "exclamationmark.octagon", C::orange}},
        {"SeeAlso", {"See Also", "arrow.right.doc.on.clipboard", C::blue}},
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
      blocks_(new BlockStack(kSpacing, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    bar_->setFixedWidth(kBarWidth);
    bar_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    bar_->setAutoFillBackground(true);
    layout->addWidget(bar_);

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
    layout->addLayout(content, 1);

    // The quoted text in the secondary colour; the label keeps its own.
    auto secondary = [](bool dark) { return toQColor(Color::secondary(), dark); };
    platform::ui::setColorRule(blocks_, QPalette::Text, secondary);
    platform::ui::setColorRule(blocks_, QPalette::WindowText, secondary);
    platform::ui::onRestyle(icon_, [this] { drawSymbol(); });
}

QColor BlockQuoteView::kindColor(bool dark) const {
    return style_ ? namedColor(style_->color, dark) : toQColor(Color::secondary(), dark);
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
    blocks_->setBlocks(quote.children, environment);
}

}  // namespace quillo
