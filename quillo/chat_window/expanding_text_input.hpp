#pragma once
// The composer's text input: a plain-text QTextEdit that grows with its text
// from a minimum to a maximum height and then scrolls, shows a placeholder
// while empty, follows the appearance, draws a wide caret, and scrolls to
// its end when the composer raises its counter together with a text change.
// Typed text goes to the composer; text set by the composer comes back in.
//
// A long text (a large paste, or a long text set by the composer) goes into
// the view a slice per turn, so no turn lays out more than a slice; the
// composer holds the whole text from the first turn on.
#include <QTextEdit>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/reactive.hpp"

class QLabel;
class QTimer;

namespace quillo {

class MessageComposerViewModel;

// The height for text laid out `contentHeight` high, and whether the text
// scrolls (only above the maximum; exactly the maximum does not).
struct ExpandingHeight {
    double height;
    bool showsScroller;
};
ExpandingHeight expandingHeight(double contentHeight, double minHeight, double maxHeight);

// A plain-text view with a wide caret with rounded ends, its text and caret
// white in the dark appearance and black in the light one, every line of it
// lineHeight high.
class SuperTextView : public QTextEdit {
public:
    static constexpr int caretWidth = 3;
    // Above the font's own spacing, so a fence line's backticks stay clear of
    // the descenders of the line before.
    static constexpr double lineHeight = 18.5;

    explicit SuperTextView(QWidget* parent = nullptr);
    // Where the caret is drawn, in the viewport.
    QRect caretRect() const;
    bool isCaretBlinking() const;
    // Gives every line its height again (after the whole text was replaced;
    // new lines take the height of the line they are split from).
    void keepLineHeight();

    // Texts longer than this go in a slice per turn.
    static constexpr int sliceLength = 16 * 1024;
    // Replaces the selection with the text, as one undo step, a slice per
    // turn when it is long; the caret follows the end of what is in.
    void insertInSlices(const QString& text);
    // The view's text once the slices are in, kept as its parts: the text
    // it goes into and the inserted text, shared (a long paste is megabytes).
    struct TextWhenInserted {
        QString into;
        int from = 0, to = 0;  // the selection the inserted text replaces
        QString inserted;

        QString whole() const;
        std::string utf8() const;
        bool matches(const QString& text) const;
    };
    // Whether slices are still to go in, and the view's text once they are.
    bool isInserting() const { return !pending_.isEmpty(); }
    const TextWhenInserted& textWhenInserted() const { return whenInserted_; }
    // Puts the rest in at once (before the user edits again) or drops it
    // (the text was replaced).
    void finishInserting();
    void cancelInserting();
    // Called before the first slice goes in and once the last one is in,
    // while textWhenInserted() holds the text.
    std::function<void()> insertionStarted;
    std::function<void()> inserted;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void insertSlice();

    // Shows the caret and blinks it while the view has focus and the
    // application's carets blink.
    void restartBlink();
    // Recolours the whole text and the typing colour.
    void applyColorScheme();

    bool caretShown_ = true;
    QTimer* blink_ = nullptr;
    // What is still to go in, from pendingFrom_, at cursor_.
    QString pending_;
    int pendingFrom_ = 0;
    QTextCursor inserting_;
    TextWhenInserted whenInserted_;
};

class ExpandingTextInput : public QWidget {
public:
    static constexpr double minHeight = 20;
    static constexpr double maxHeight = 500;

    ExpandingTextInput(std::shared_ptr<MessageComposerViewModel> model, QString placeholder, QWidget* parent = nullptr);
    ~ExpandingTextInput() override;

    SuperTextView* textView() const { return textView_; }
    QLabel* placeholderLabel() const { return placeholder_; }
    void setPlaceholder(const QString& placeholder);
    double currentHeight() const { return height_; }
    int lastTriggerScrollToEnd() const { return lastTriggerScrollToEnd_; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The view's text to the composer, which does not send it back.
    void sendText(const QString& text);
    void sendText(std::string text);
    // A change of the view's text, told by its document, made to the
    // composer's text as well: only what changed is read from the view.
    void sendChange(int position, int removed, int added);
    void pushText(const std::string& text);
    void resizeToContent();
    void resizeAndScrollIfTriggered();
    void updatePlaceholder();

    std::shared_ptr<MessageComposerViewModel> model_;
    SuperTextView* textView_ = nullptr;
    QLabel* placeholder_ = nullptr;
    double height_ = 0;
    int lastTriggerScrollToEnd_ = 0;
    // Set while the view's text is changed from the composer's, or goes to
    // it: the change is not sent back.
    bool pushing_ = false;
    // Whether the slices going in are the composer's own text.
    bool insertingPushed_ = false;
    // Whether the composer's text is exactly the view's (a text set by the
    // composer may hold a character the view shows otherwise): a change is
    // then made to it, else the view's whole text is sent.
    bool modelIsShown_ = true;
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
