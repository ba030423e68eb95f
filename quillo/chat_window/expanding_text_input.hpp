#pragma once
// The composer's text input: a plain-text QTextEdit that grows with its text
// from a minimum to a maximum height and then scrolls, shows a placeholder
// while empty, follows the appearance, draws a wide caret, and scrolls to
// its end when the composer raises its counter together with a text change.
// Typed text goes to the composer; text set by the composer comes back in.
#include <QTextEdit>
#include <QWidget>
#include <memory>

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Shows the caret and blinks it while the view has focus and the
    // application's carets blink.
    void restartBlink();
    // Recolours the whole text and the typing colour.
    void applyColorScheme();

    bool caretShown_ = true;
    QTimer* blink_ = nullptr;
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
    void pushText(const std::string& text);
    void resizeToContent();
    void resizeAndScrollIfTriggered();
    void updatePlaceholder();

    std::shared_ptr<MessageComposerViewModel> model_;
    SuperTextView* textView_ = nullptr;
    QLabel* placeholder_ = nullptr;
    double height_ = 0;
    int lastTriggerScrollToEnd_ = 0;
    bool pushing_ = false;
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
