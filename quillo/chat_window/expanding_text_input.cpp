#include "quillo/chat_window/expanding_text_input.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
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

// The document's characters as the view's plain text gives them: a line
// feed for the end of a line and for a line separator, a plain space for a
// no-break one.
QString asShown(QString text) {
    for (QChar lineBreak : {QChar(QChar::ParagraphSeparator), QChar(QChar::LineSeparator)})
        text.replace(lineBreak, QChar('\n'));
    text.replace(QChar(QChar::Nbsp), QChar(' '));
    return text;
}

// The text as the view gives it back once in: one line feed for every kind
// of line break.
QString plainLines(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    return asShown(std::move(text));
}

// Appends the text in UTF-8. Plain ASCII, the bulk of a long paste, is
// narrowed in place rather than through a byte array copied again.
void appendUtf8(std::string& to, QStringView text) {
    if (!std::all_of(text.begin(), text.end(), [](QChar unit) { return unit.unicode() < 0x80; })) {
        to += text.toUtf8().toStdString();
        return;
    }
    std::transform(text.begin(), text.end(), std::back_inserter(to), [](QChar unit) { return char(unit.unicode()); });
}

// The byte of the UTF-8 text that lies `units` UTF-16 code units after byte
// `from` (the view counts in UTF-16), or the end. Plain ASCII is skipped
// eight bytes at a time.
size_t utf8Advance(const std::string& text, size_t from, int units) {
    size_t at = from;
    while (units > 0 && at < text.size()) {
        if (units >= 8 && at + 8 <= text.size()) {
            std::uint64_t eight;
            std::memcpy(&eight, text.data() + at, 8);
            if ((eight & 0x8080808080808080ULL) == 0) {
                at += 8;
                units -= 8;
                continue;
            }
        }
        const auto lead = static_cast<unsigned char>(text[at]);
        // Four bytes make a character of two units.
        units -= lead >= 0xF0 ? 2 : 1;
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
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

void SuperTextView::insertInSlices(const QString& text) {
    finishInserting();
    QTextCursor cursor = textCursor();
    pending_ = plainLines(text);
    pendingFrom_ = 0;
    whenInserted_ = {toPlainText(), cursor.selectionStart(), cursor.selectionEnd(), pending_};
    inserting_ = cursor;
    if (insertionStarted) insertionStarted();
    insertSlice();
}

void SuperTextView::insertSlice() {
    if (pending_.isEmpty()) return;
    int length = std::min<int>(sliceLength, pending_.size() - pendingFrom_);
    // Never between the halves of a surrogate pair.
    if (pendingFrom_ + length < pending_.size() && pending_.at(pendingFrom_ + length - 1).isHighSurrogate()) --length;
    // The caret follows the end of what is in, unless the user moved it.
    const bool follow = textCursor().position() == inserting_.position();
    if (pendingFrom_ == 0) {
        inserting_.beginEditBlock();
    } else {
        inserting_.joinPreviousEditBlock();
    }
    inserting_.insertText(pending_.mid(pendingFrom_, length));
    inserting_.endEditBlock();
    pendingFrom_ += length;
    if (follow) setTextCursor(inserting_);
    if (pendingFrom_ < pending_.size()) {
        later(this, [this, from = pendingFrom_] {
            if (pendingFrom_ == from) insertSlice();
        });
        return;
    }
    pending_.clear();
    if (inserted) inserted();
    whenInserted_ = {};
}

void SuperTextView::finishInserting() {
    if (pending_.isEmpty()) return;
    if (pendingFrom_ > 0) {
        pending_.remove(0, pendingFrom_);
        pendingFrom_ = 0;
        const bool follow = textCursor().position() == inserting_.position();
        inserting_.joinPreviousEditBlock();
        inserting_.insertText(pending_);
        inserting_.endEditBlock();
        if (follow) setTextCursor(inserting_);
    }
    pending_.clear();
    if (inserted) inserted();
    whenInserted_ = {};
}

void SuperTextView::cancelInserting() {
    pending_.clear();
    pendingFrom_ = 0;
    whenInserted_ = {};
}

QString SuperTextView::TextWhenInserted::whole() const { return into.left(from) + inserted + into.mid(to); }

std::string SuperTextView::TextWhenInserted::utf8() const {
    std::string text;
    text.reserve(size_t(into.size() - (to - from) + inserted.size()));
    appendUtf8(text, QStringView(into).left(from));
    appendUtf8(text, inserted);
    appendUtf8(text, QStringView(into).mid(to));
    return text;
}

bool SuperTextView::TextWhenInserted::matches(const QString& text) const {
    const QStringView view(text), around(into);
    const int after = into.size() - to;
    return text.size() == from + inserted.size() + after && view.left(from) == around.left(from) &&
           view.mid(from, inserted.size()) == inserted && view.right(after) == around.right(after);
}

void SuperTextView::insertFromMimeData(const QMimeData* source) {
    // The clipboard's text is fetched from its owner on every read, so a long
    // one is read once.
    const QString text = source && source->hasText() ? source->text() : QString();
    if (text.size() <= sliceLength) {
        finishInserting();
        QTextEdit::insertFromMimeData(source);
        return;
    }
    insertInSlices(text);
}

void SuperTextView::keyPressEvent(QKeyEvent* event) {
    // An edit goes where the user sees the text whole.
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
        break;
    default:
        finishInserting();
    }
    QTextEdit::keyPressEvent(event);
}

void SuperTextView::inputMethodEvent(QInputMethodEvent* event) {
    finishInserting();
    QTextEdit::inputMethodEvent(event);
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

    QObject::connect(textView_->document(), &QTextDocument::contentsChange, this,
                     [this](int position, int removed, int added) {
                         // A long text going in was sent whole before its first slice.
                         if (!pushing_ && !textView_->isInserting()) sendChange(position, removed, added);
                     });
    QObject::connect(textView_, &QTextEdit::textChanged, this, [this] {
        if (pushing_) return;
        updatePlaceholder();
        later(this, [this] { resizeToContent(); });
    });
    textView_->insertionStarted = [this] {
        insertingPushed_ = pushing_;
        if (pushing_) return;
        sendText(textView_->textWhenInserted().utf8());
        modelIsShown_ = true;
    };
    textView_->inserted = [this] {
        // Nothing differs unless the text held a character the view keeps
        // otherwise; the view's text is what the user sees.
        const QString shown = textView_->toPlainText();
        if (!insertingPushed_) {
            if (!textView_->textWhenInserted().matches(shown)) sendText(shown);
        } else {
            modelIsShown_ = shown == QString::fromStdString(model_->composerText.get());
        }
        later(this, [this, pushed = insertingPushed_] {
            if (pushed) {
                resizeAndScrollIfTriggered();
            } else {
                resizeToContent();
                textView_->ensureCursorVisible();
            }
        });
    };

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

void ExpandingTextInput::sendText(const QString& text) {
    std::string utf8;
    appendUtf8(utf8, text);
    sendText(std::move(utf8));
    modelIsShown_ = true;
}

void ExpandingTextInput::sendText(std::string text) {
    pushing_ = true;
    model_->setComposerText(std::move(text));
    pushing_ = false;
}

void ExpandingTextInput::sendChange(int position, int removed, int added) {
    if (!modelIsShown_) {
        sendText(textView_->toPlainText());
        return;
    }
    QTextDocument* document = textView_->document();
    // The document counts the end of its last line, which its text leaves out.
    added = std::clamp(added, 0, document->characterCount() - 1 - position);
    QTextCursor change(document);
    change.setPosition(position);
    change.setPosition(position + added, QTextCursor::KeepAnchor);
    const std::string inserted = asShown(change.selectedText()).toStdString();
    // The bytes the change covers, in the composer's text read in place; the
    // composer changes them where they lie.
    const auto [from, to] = model_->composerText.read([&](const std::string& text) {
        const size_t from = utf8Advance(text, 0, position);
        return std::pair{from, utf8Advance(text, from, removed)};
    });
    pushing_ = true;
    model_->replaceComposerText(from, to - from, inserted);
    pushing_ = false;
}

void ExpandingTextInput::pushText(const std::string& text) {
    if (pushing_) return;
    QString incoming = QString::fromStdString(text);
    if (textView_->isInserting()) {
        if (textView_->textWhenInserted().matches(incoming)) return;
        textView_->cancelInserting();
    } else if (textView_->toPlainText() == incoming) {
        modelIsShown_ = true;
        return;
    }
    pushing_ = true;
    if (incoming.size() > SuperTextView::sliceLength) {
        textView_->clear();
        textView_->keepLineHeight();
        textView_->insertInSlices(incoming);
    } else {
        textView_->setPlainText(incoming);
        textView_->keepLineHeight();
        textView_->moveCursor(QTextCursor::End);
        modelIsShown_ = textView_->toPlainText() == incoming;
    }
    pushing_ = false;
    updatePlaceholder();
    if (!textView_->isInserting()) later(this, [this] { resizeAndScrollIfTriggered(); });
}

void ExpandingTextInput::setPlaceholder(const QString& placeholder) {
    placeholder_->setText(placeholder);
    updatePlaceholder();
}

void ExpandingTextInput::updatePlaceholder() {
    placeholder_->setVisible(textView_->document()->isEmpty() && !placeholder_->text().isEmpty());
}

void ExpandingTextInput::resizeToContent() {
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
