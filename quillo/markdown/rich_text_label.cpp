#include "quillo/markdown/rich_text_label.hpp"

#include <QAbstractTextDocumentLayout>
#include <QHelpEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QPainter>
#include <QToolTip>
#include <cmath>
#include <limits>

#include "platform/ui/appearance.hpp"
#include "quillo/markdown/link_opening.hpp"
#include "quillo/markdown/qt_text.hpp"

namespace quillo {

namespace {

// A run with no break opportunity (a long address, a line of one character)
// wraps anywhere: laying it out as one line costs more than its length.
QTextOption wrapping() {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

}  // namespace

RichTextLabel::RichTextLabel(QWidget* parent) : TextDocumentView(parent) {
    setLinkHandler([](const std::string& url) { openLink(url); });
    platform::ui::onRestyle(this, [this] {
        if (built_ && builtDark_ != platform::ui::isDarkAppearance() && hasAppearanceColours(text_)) build();
    });
}

void RichTextLabel::setAttributedText(const AttributedString& text) {
    if (built_ && text == text_ && builtDark_ == platform::ui::isDarkAppearance() && measure_->font() == font())
        return;
    text_ = text;
    build();
}

void RichTextLabel::build() {
    built_ = true;
    builtDark_ = platform::ui::isDarkAppearance();
    QString shown;
    QVector<QTextLayout::FormatRange> formats;
    for (const auto& run : text_.runs()) {
        const QString piece = withBreakOpportunities(QString::fromStdString(run.text));
        formats.append({int(shown.size()), int(piece.size()), toTextCharFormat(run.attributes, builtDark_)});
        shown += piece;
    }
    // A line break starts a paragraph in the document; one line in the layout.
    measure_ = std::make_unique<QTextLayout>(shown.replace('\n', QChar::LineSeparator), font());
    measure_->setTextOption(wrapping());
    // Its shaped glyphs are let go after each measure: a long answer's
    // labels would hold megabytes of them, mostly for text out of view.
    measure_->setFormats(formats);
    laidOutWidth_ = -2;
    if (hasDocument()) {
        document().clear();
        fillDocument(document());
    }
    measuredWidth_ = -1;
    sizeHint_.reset();
    documentChanged();
}

void RichTextLabel::fillDocument(QTextDocument& document) const {
    document.setDefaultTextOption(wrapping());
    // The font it was measured in.
    document.setDefaultFont(measure_ ? measure_->font() : font());
    QTextCursor cursor(&document);
    cursor.beginEditBlock();  // one layout for all the runs, not one per run
    for (const auto& run : text_.runs()) {
        cursor.insertText(withBreakOpportunities(QString::fromStdString(run.text)),
                          toTextCharFormat(run.attributes, builtDark_));
    }
    cursor.endEditBlock();
}

int RichTextLabel::layOut(qreal width) const {
    if (width == laidOutWidth_) return laidOutHeight_;
    laidOutWidth_ = width;
    const QString& text = measure_->text();
    qreal y = 0;
    measure_->beginLayout();
    for (QTextLine line = measure_->createLine(); line.isValid(); line = measure_->createLine()) {
        if (width >= 0)
            line.setLineWidth(width);
        else
            line.setNumColumns(std::numeric_limits<int>::max());
        line.setPosition({0, y});
        // As the document spaces them: the lines of a paragraph by their
        // height and leading (often negative), the last one by its height.
        const int end = line.textStart() + line.textLength();
        const bool endsParagraph = end >= text.size() || text.at(end - 1) == QChar::LineSeparator;
        y += line.height() + (endsParagraph ? 0 : line.leading());
    }
    measure_->endLayout();
    laidOutHeight_ = int(std::ceil(y));
    return laidOutHeight_;
}

void RichTextLabel::setAttributedText(const AttributedString& text, const MarkdownEnvironment& environment) {
    if (environment.font) setFont(toQFont(*environment.font));
    setAttributedText(environment.strikethrough ? text.withStrikethrough() : text);
}

// A label given no text yet measures as its (empty) document does.
int RichTextLabel::heightForWidth(int width) const {
    if (!measure_) return TextDocumentView::heightForWidth(width);
    if (width != measuredWidth_) {
        measuredHeight_ = layOut(width);
        measuredWidth_ = width;
    }
    return measuredHeight_;
}

QSize RichTextLabel::sizeHint() const {
    if (!measure_) return TextDocumentView::sizeHint();
    if (!sizeHint_) {
        layOut(-1);
        qreal ideal = 0;
        for (int i = 0; i < measure_->lineCount(); ++i)
            ideal = std::max(ideal, measure_->lineAt(i).naturalTextWidth());
        const int width = int(std::ceil(ideal));
        sizeHint_ = QSize(width, heightForWidth(width));
    }
    return *sizeHint_;
}

std::optional<int> RichTextLabel::firstBaseline() const {
    if (!measure_) return TextDocumentView::firstBaseline();
    layOut(width());
    if (measure_->lineCount() == 0) return std::nullopt;
    const QTextLine line = measure_->lineAt(0);
    return qRound(line.y() + line.ascent());
}

// Drawn as the document would draw it; a selection needs the document.
void RichTextLabel::paintEvent(QPaintEvent* event) {
    if (hasDocument() || !measure_) return TextDocumentView::paintEvent(event);
    layOut(width());
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    measure_->draw(&painter, QPointF());
}

bool RichTextLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int position = document().documentLayout()->hitTest(help->pos(), Qt::ExactHit);
        QString tip;
        if (position >= 0) {
            QTextCursor cursor(&document());
            cursor.setPosition(position + 1);  // the format of the character under the pointer
            tip = cursor.charFormat().toolTip();
        }
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    return TextDocumentView::event(event);
}

}  // namespace quillo
