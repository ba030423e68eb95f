#include "quillo/markdown/plain_text_view.hpp"

#include <QMimeData>
#include <QTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

#include "quillo/markdown/qt_text.hpp"
#include "quillo/markdown/text_document_view.hpp"

namespace quillo {

namespace {

// A block that continues the line of the one before it.
constexpr int kContinuation = 1;

}  // namespace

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
    const bool grew = shown_ && text.size() > text_.size() && text.compare(0, loaded_, text_, 0, loaded_) == 0;
    if (!grew) {
        clear();
        loaded_ = 0;
    }
    shown_ = true;
    text_ = text;
    loadSlice();
}

void PlainTextView::loadSlice() {
    loadScheduled_ = false;
    size_t end = std::min(text_.size(), loaded_ + kSliceBytes);
    while (end < text_.size() && end > loaded_ && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) --end;
    append(QString::fromUtf8(text_.data() + loaded_, static_cast<int>(end - loaded_)));
    loaded_ = end;
    updateGeometry();
    if (loaded_ < text_.size() && !loadScheduled_) {
        loadScheduled_ = true;
        QTimer::singleShot(0, this, [this] { loadSlice(); });
    }
}

// The new text goes in at the end, its lines cut into pieces; a piece
// starts a block of its own, marked as continuing its line.
void PlainTextView::append(const QString& text) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    int column = cursor.block().length() - 1;
    int from = 0;
    while (from < text.size()) {
        int lineEnd = text.indexOf('\n', from);
        if (lineEnd < 0) lineEnd = text.size();
        while (from < lineEnd) {
            if (column >= kPieceLength) {
                cursor.insertBlock();
                cursor.block().setUserState(kContinuation);
                column = 0;
            }
            int take = std::min(lineEnd - from, kPieceLength - column);
            // A character of two UTF-16 units stays whole.
            if (from + take < lineEnd && text.at(from + take - 1).isHighSurrogate()) --take;
            if (take <= 0) take = 1;
            cursor.insertText(withBreakOpportunities(text.mid(from, take)));
            column += take;
            from += take;
        }
        if (lineEnd < text.size()) {
            cursor.insertBlock();
            column = 0;
        }
        from = lineEnd + 1;
    }
    cursor.endEditBlock();
}

QString PlainTextView::shownText() const {
    QString out;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin() && block.userState() != kContinuation) out += '\n';
        out += block.text();
    }
    return withoutAddedBreaks(out);
}

QMimeData* PlainTextView::createMimeDataFromSelection() const {
    const QTextCursor selection = textCursor();
    QString out;
    const int start = selection.selectionStart(), end = selection.selectionEnd();
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() <= end;
         block = block.next()) {
        const int from = std::max(start, block.position()) - block.position();
        const int to = std::min(end, block.position() + block.length() - 1) - block.position();
        if (block.position() > start && block.userState() != kContinuation) out += '\n';
        if (to > from) out += block.text().mid(from, to - from);
    }
    auto* data = new QMimeData;
    data->setText(withoutAddedBreaks(out));
    return data;
}

// Estimated without laying the text out: its blocks, and as many more as
// its characters fill at the width; past the bound, it scrolls.
int PlainTextView::heightForWidth(int width) const {
    const qint64 wrapped = qint64(document()->characterCount()) * fontMetrics().averageCharWidth() / std::max(1, width);
    const qint64 lines = std::max<qint64>(1, document()->blockCount() + wrapped);
    return int(std::min<qint64>(kMaxHeight, lines * fontMetrics().lineSpacing() + 2 * frameWidth() + 4));
}

QSize PlainTextView::sizeHint() const { return {200, heightForWidth(200)}; }

}  // namespace quillo
