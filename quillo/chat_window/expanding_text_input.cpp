#include "quillo/chat_window/expanding_text_input.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QTimer>
#include <cmath>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>

#include "platform/core/main_queue.hpp"
#include "platform/ui/appearance.hpp"
#include "quillo/chat_window/message_composer_view_model.hpp"
#include "quillo/shell/view_colors.hpp"

namespace quillo {

namespace {

// Runs the work on the main queue while the widget still exists.
void later(QWidget* widget, std::function<void()> work) {
    QPointer<QWidget> guard = widget;
    platform::MainQueue::async([guard, work = std::move(work)] {
        if (guard) work();
    });
}

}  // namespace

ExpandingHeight expandingHeight(double contentHeight, double minHeight, double maxHeight) {
    double height = contentHeight > minHeight ? contentHeight : minHeight;
    if (maxHeight < height) height = maxHeight;
    return {height, contentHeight > maxHeight};
}

SuperTextView::SuperTextView(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Qt's own caret is not drawn; ours is, in paintEvent, blinking as a
    // drawing only, at the application's flash time: none (shown, still)
    // when it is 0, as when the user has left the keyboard.
    setCursorWidth(0);
    blink_ = new QTimer(this);
    QObject::connect(blink_, &QTimer::timeout, this, [this] {
        caretShown_ = !caretShown_;
        viewport()->update(caretRect().adjusted(-1, -1, caretWidth, 1));
    });
    QObject::connect(this, &QTextEdit::cursorPositionChanged, this, [this] { restartBlink(); });
    QObject::connect(QGuiApplication::styleHints(), &QStyleHints::cursorFlashTimeChanged, this,
                     [this] { restartBlink(); });
    QFont font = this->font();
    font.setPixelSize(14);
    setFont(font);
    document()->setDefaultFont(font);
    keepLineHeight();
    platform::ui::onRestyle(this, [this] { applyColorScheme(); });
}

void SuperTextView::keepLineHeight() {
    QTextBlockFormat format;
    format.setLineHeight(lineHeight, QTextBlockFormat::FixedHeight);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(format);
}

QRect SuperTextView::caretRect() const {
    QRect rect = cursorRect();
    rect.setWidth(caretWidth);
    return rect;
}

bool SuperTextView::isCaretBlinking() const { return blink_->isActive(); }

void SuperTextView::restartBlink() {
    caretShown_ = true;
    const int flashTime = QApplication::cursorFlashTime();
    if (hasFocus() && flashTime > 0)
        blink_->start(flashTime / 2);
    else
        blink_->stop();
    viewport()->update();
}

void SuperTextView::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    restartBlink();
}

void SuperTextView::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    restartBlink();
}

void SuperTextView::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    if (!hasFocus() || !caretShown_ || isReadOnly()) return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath caret;
    caret.addRoundedRect(QRectF(caretRect()), caretWidth * 0.5, caretWidth * 0.5);
    painter.fillPath(caret, viewColor(ViewColor::primaryText));
}

void SuperTextView::applyColorScheme() {
    QColor color = viewColor(ViewColor::primaryText);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
    setTextColor(color);
    QTextCharFormat format;
    format.setForeground(color);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(format);
}

ExpandingTextInput::ExpandingTextInput(std::shared_ptr<MessageComposerViewModel> model, QString placeholder,
                                       QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    textView_ = new SuperTextView(this);
    placeholder_ = new QLabel(placeholder, this);
    placeholder_->setTextFormat(Qt::PlainText);
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = placeholder_->font();
    font.setPixelSize(14);
    placeholder_->setFont(font);
    placeholder_->setVisible(!placeholder.isEmpty());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    QObject::connect(textView_, &QTextEdit::textChanged, this, [this] {
        if (pushing_) return;
        model_->setComposerText(textView_->toPlainText().toStdString());
        updatePlaceholder();
        later(this, [this] { resizeToContent(); });
    });

    model_->composerText.sink([this](const std::string& text) { pushText(text); }).store(subscriptions_);
    platform::ui::setColorRule(placeholder_, QPalette::WindowText, colorRule(ViewColor::secondaryText));
    later(this, [this] { resizeToContent(); });
}

ExpandingTextInput::~ExpandingTextInput() { subscriptions_.cancelAll(); }

QSize ExpandingTextInput::sizeHint() const { return {200, static_cast<int>(std::ceil(std::max(height_, minHeight)))}; }

void ExpandingTextInput::resizeEvent(QResizeEvent*) {
    textView_->setGeometry(rect());
    placeholder_->setGeometry(0, 0, width(), static_cast<int>(minHeight));
    later(this, [this] { resizeToContent(); });
}

void ExpandingTextInput::pushText(const std::string& text) {
    QString incoming = QString::fromStdString(text);
    if (textView_->toPlainText() == incoming) return;
    pushing_ = true;
    textView_->setPlainText(incoming);
    textView_->keepLineHeight();
    textView_->moveCursor(QTextCursor::End);
    pushing_ = false;
    updatePlaceholder();
    later(this, [this] { resizeAndScrollIfTriggered(); });
}

void ExpandingTextInput::setPlaceholder(const QString& placeholder) {
    placeholder_->setText(placeholder);
    updatePlaceholder();
}

void ExpandingTextInput::updatePlaceholder() {
    placeholder_->setVisible(textView_->document()->isEmpty() && !placeholder_->text().isEmpty());
}

void ExpandingTextInput::resizeToContent() {
    textView_->document()->setTextWidth(textView_->viewport()->width());
    double content = textView_->document()->documentLayout()->documentSize().height();
    auto result = expandingHeight(content, minHeight, maxHeight);
    textView_->setVerticalScrollBarPolicy(result.showsScroller ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (result.height != height_) {
        height_ = result.height;
        setFixedHeight(static_cast<int>(std::ceil(height_)));
        updateGeometry();
    }
}

void ExpandingTextInput::resizeAndScrollIfTriggered() {
    resizeToContent();
    int trigger = model_->triggerScrollToEnd.get();
    if (lastTriggerScrollToEnd_ < trigger) {
        textView_->moveCursor(QTextCursor::End);
        textView_->ensureCursorVisible();
        lastTriggerScrollToEnd_ = trigger;
    }
}

}  // namespace quillo
