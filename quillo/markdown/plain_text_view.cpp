#include "quillo/markdown/plain_text_view.hpp"

#include <QScrollBar>
#include <QTextBlock>
#include <algorithm>

#include "quillo/markdown/qt_text.hpp"

namespace quillo {

PlainTextView::PlainTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QPlainTextEdit { background: transparent; }");
    document()->setDocumentMargin(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PlainTextView::setText(const std::string& text, const MarkdownEnvironment& environment) {
    setFont(toQFont(environment.font.value_or(Font::body())));
    if (shown_ && text == text_) return;
    const bool grew = shown_ && text.size() > text_.size() && text.compare(0, text_.size(), text_) == 0;
    if (grew) {
        // A streaming answer: only the new end goes in.
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(QString::fromStdString(text.substr(text_.size())));
    } else {
        setPlainText(QString::fromStdString(text));
    }
    shown_ = true;
    text_ = text;
    updateGeometry();
}

// Estimated without laying the text out: its lines, and as many more as
// its characters fill at the width; past the bound, it scrolls.
int PlainTextView::heightForWidth(int width) const {
    const qint64 wrapped = qint64(document()->characterCount()) * fontMetrics().averageCharWidth() / std::max(1, width);
    const qint64 lines = std::max<qint64>(1, document()->blockCount() + wrapped);
    return int(std::min<qint64>(kMaxHeight, lines * fontMetrics().lineSpacing() + 2 * frameWidth() + 4));
}

QSize PlainTextView::sizeHint() const { return {200, heightForWidth(200)}; }

}  // namespace quillo
