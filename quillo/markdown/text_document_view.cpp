#include "quillo/markdown/text_document_view.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <cmath>

#include "quillo/markdown/accessible_text.hpp"

namespace quillo {

namespace {

constexpr QChar kAddedBreak(0x200B);

}  // namespace

QString withBreakOpportunities(const QString& text) {
    QString out;
    int run = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Between whole characters only: not inside a pair or before a
        // mark; a space breaks by itself.
        if (run >= kBreakEvery && !c.isSpace() && !c.isLowSurrogate() && !c.isMark()) {
            if (out.isEmpty()) out = text.left(i);
            out += kAddedBreak;
            run = 0;
        }
        run = c.isSpace() ? 0 : run + 1;
        if (!out.isEmpty()) out += c;
    }
    return out.isEmpty() ? text : out;
}

QString withoutAddedBreaks(QString text) { return text.remove(kAddedBreak); }

QVariant ResourcelessDocument::loadResource(int, const QUrl&) { return {}; }

namespace {

TextDocumentView& shownView(const QWidget& widget) {
    return const_cast<TextDocumentView&>(static_cast<const TextDocumentView&>(widget));
}

// A screen reader reads the text as shown, and where each character is.
void registerForScreenReaders() {
    static const bool registered = [] {
        registerAccessibleText(
            TextDocumentView::staticMetaObject.className(),
            {[](const QWidget& view) { return withoutAddedBreaks(shownView(view).document().toPlainText()); },
             [](const QWidget& view, const QPoint& point) {
                 return shownView(view).document().documentLayout()->hitTest(point, Qt::FuzzyHit);
             },
             [](const QWidget& view, int offset) {
                 QTextDocument& document = shownView(view).document();
                 const QTextBlock block = document.findBlock(offset);
                 const QRectF bounds = document.documentLayout()->blockBoundingRect(block);  // lays it out
                 if (!block.isValid() || !block.layout()) return QRect();
                 const int at = offset - block.position();
                 const QTextLine line = block.layout()->lineForTextPosition(at);
                 if (!line.isValid()) return QRect();
                 const qreal x = line.cursorToX(at);
                 return QRectF(bounds.left() + x, bounds.top() + line.y(), std::max<qreal>(1, line.cursorToX(at + 1) - x),
                               line.height())
                     .toRect();
             }});
        return true;
    }();
    (void)registered;
}

}  // namespace

TextDocumentView::TextDocumentView(QWidget* parent) : QWidget(parent) {
    registerForScreenReaders();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
}

QTextDocument& TextDocumentView::shownDocument() const {
    if (!document_) {
        document_ = std::make_unique<ResourcelessDocument>();
        document_->setDocumentMargin(0);
        document_->setUndoRedoEnabled(false);
        fillDocument(*document_);
        if (width() > 0) setTextWidth(width());
        document_->size();  // laid out, as one drawn already is
    }
    return *document_;
}

// Setting the text width lays the whole document out again, even to the
// same width: it is set only when it changes, and measurements at other
// widths are kept until the text changes. A document not made yet waits.
void TextDocumentView::setTextWidth(qreal width) const {
    if (unwrapped_) width = -1;
    if (document_ && document_->textWidth() != width) document_->setTextWidth(width);
}

void TextDocumentView::setUnwrapped() {
    unwrapped_ = true;
    setTextWidth(-1);
}

void TextDocumentView::documentChanged() {
    selectionStart_ = selectionEnd_ = -1;
    measuredWidth_ = -1;
    idealWidth_ = -1;
    setTextWidth(width() > 0 ? width() : -1);
    updateGeometry();
    update();
}

int TextDocumentView::heightForWidth(int width) const {
    QTextDocument& document = shownDocument();
    if (unwrapped_ || document.textWidth() == width) return static_cast<int>(std::ceil(document.size().height()));
    if (width != measuredWidth_) {
        qreal previous = document.textWidth();
        document.setTextWidth(width);
        measuredHeight_ = static_cast<int>(std::ceil(document.size().height()));
        measuredWidth_ = width;
        document.setTextWidth(previous);
    }
    return measuredHeight_;
}

QSize TextDocumentView::sizeHint() const {
    if (idealWidth_ < 0 && unwrapped_) {
        idealWidth_ = static_cast<int>(std::ceil(shownDocument().idealWidth()));
    } else if (idealWidth_ < 0) {
        QTextDocument& document = shownDocument();
        qreal previous = document.textWidth();
        document.setTextWidth(-1);
        idealWidth_ = static_cast<int>(std::ceil(document.idealWidth()));
        document.setTextWidth(previous);
    }
    return {idealWidth_, heightForWidth(idealWidth_)};
}

QSize TextDocumentView::minimumSizeHint() const { return {0, 0}; }

std::optional<int> TextDocumentView::firstBaseline() const {
    QTextDocument& document = shownDocument();
    const QTextBlock block = document.firstBlock();
    const QRectF bounds = document.documentLayout()->blockBoundingRect(block);  // lays the block out
    if (!block.layout() || block.layout()->lineCount() == 0) return std::nullopt;
    const QTextLine line = block.layout()->lineAt(0);
    return qRound(bounds.top() + line.y() + line.ascent());
}

void TextDocumentView::resizeEvent(QResizeEvent*) { setTextWidth(width()); }

void TextDocumentView::paintEvent(QPaintEvent* event) {
    QTextDocument& document = shownDocument();
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    // Only the blocks in the part to paint: long code is mostly out of view.
    context.clip = event->rect();
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    if (selectionStart_ >= 0 && selectionStart_ != selectionEnd_) {
        QTextCursor cursor(&document);
        cursor.setPosition(std::min(selectionStart_, selectionEnd_));
        cursor.setPosition(std::max(selectionStart_, selectionEnd_), QTextCursor::KeepAnchor);
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = cursor;
        selection.format.setBackground(palette().highlight());
        selection.format.setForeground(palette().highlightedText());
        context.selections.append(selection);
    }
    document.documentLayout()->draw(&painter, context);
}

int TextDocumentView::positionAt(const QPoint& point) const {
    return shownDocument().documentLayout()->hitTest(point, Qt::FuzzyHit);
}

QString TextDocumentView::anchorAt(const QPoint& point) const {
    return shownDocument().documentLayout()->anchorAt(point);
}

QString TextDocumentView::selectedText() const {
    if (selectionStart_ < 0 || selectionStart_ == selectionEnd_) return {};
    QTextCursor cursor(&shownDocument());
    cursor.setPosition(std::min(selectionStart_, selectionEnd_));
    cursor.setPosition(std::max(selectionStart_, selectionEnd_), QTextCursor::KeepAnchor);
    return withoutAddedBreaks(cursor.selectedText().replace(QChar::ParagraphSeparator, '\n'));
}

void TextDocumentView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressedAnchor_ = anchorAt(event->pos());
    selectionStart_ = selectionEnd_ = positionAt(event->pos());
    update();
}

void TextDocumentView::mouseMoveEvent(QMouseEvent* event) {
    setCursor(anchorAt(event->pos()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    if (!(event->buttons() & Qt::LeftButton) || selectionStart_ < 0) return;
    selectionEnd_ = positionAt(event->pos());
    update();
}

void TextDocumentView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    bool clicked = selectionStart_ == selectionEnd_;
    if (clicked && !pressedAnchor_.isEmpty() && pressedAnchor_ == anchorAt(event->pos())) {
        if (linkHandler_) linkHandler_(pressedAnchor_.toStdString());
    } else if (clicked && pressedAnchor_.isEmpty() && clickHandler_) {
        clickHandler_();
    }
    pressedAnchor_.clear();
}

void TextDocumentView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
        QApplication::clipboard()->setText(selectedText());
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quillo
