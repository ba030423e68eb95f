#include "quillo/markdown/rich_text_label.hpp"

#include <QAbstractTextDocumentLayout>
#include <QHelpEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>

#include "platform/ui/appearance.hpp"
#include "quillo/markdown/link_opening.hpp"
#include "quillo/markdown/qt_text.hpp"

namespace quillo {

RichTextLabel::RichTextLabel(QWidget* parent) : TextDocumentView(parent) {
    // A run with no break opportunity (a long address, a line of one
    // character) wraps anywhere: laying it out as one line costs more than
    // its length.
    QTextOption option = document().defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document().setDefaultTextOption(option);
    setLinkHandler([](const std::string& url) { openLink(url); });
    platform::ui::onRestyle(this, [this] {
        if (built_ && builtDark_ != platform::ui::isDarkAppearance() && hasAppearanceColours(text_)) build();
    });
}

void RichTextLabel::setAttributedText(const AttributedString& text) {
    if (built_ && text == text_ && builtDark_ == platform::ui::isDarkAppearance() && document().defaultFont() == font())
        return;
    text_ = text;
    build();
}

void RichTextLabel::build() {
    built_ = true;
    builtDark_ = platform::ui::isDarkAppearance();
    QTextDocument& doc = document();
    doc.clear();
    doc.setDefaultFont(font());
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();  // one layout for all the runs, not one per run
    for (const auto& run : text_.runs()) {
        cursor.insertText(withBreakOpportunities(QString::fromStdString(run.text)),
                          toTextCharFormat(run.attributes, builtDark_));
    }
    cursor.endEditBlock();
    measuredWidth_ = -1;
    sizeHint_.reset();
    documentChanged();
}

void RichTextLabel::setAttributedText(const AttributedString& text, const MarkdownEnvironment& environment) {
    if (environment.font) setFont(toQFont(*environment.font));
    setAttributedText(environment.strikethrough ? text.withStrikethrough() : text);
}

int RichTextLabel::heightForWidth(int width) const {
    if (width != measuredWidth_) {
        measuredHeight_ = TextDocumentView::heightForWidth(width);
        measuredWidth_ = width;
    }
    return measuredHeight_;
}

QSize RichTextLabel::sizeHint() const {
    if (!sizeHint_) sizeHint_ = TextDocumentView::sizeHint();
    return *sizeHint_;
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
