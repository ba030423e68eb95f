#pragma once
// The composer at the bottom of the chat window: context chips and image
// thumbnails above the input row of the growing text input and the
// send/stop button, over a background that shades while focused, under an
// outline that draws itself from the top-left corner when the window comes
// back after a long absence.
#include <QAbstractButton>
#include <QWidget>
#include <memory>

#include "platform/core/reactive.hpp"
#include "quillo/chat_window/composer_outline.hpp"

class QVBoxLayout;
class QVariantAnimation;
class QFrame;

namespace quillo {

class ComposerContextShelf;
class ExpandingTextInput;
class ImageAttachmentShelf;
class ImageAttachmentShelfViewModel;
class MessageComposerViewModel;

class SendButton : public QAbstractButton {
public:
    explicit SendButton(QWidget* parent = nullptr);
    void setSymbol(const std::string& name, double opacity);
    const std::string& symbol() const { return symbol_; }
    bool isHovering() const { return isHovering_; }
    std::function<void()> hoverChanged;
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::string symbol_ = "arrow.up.square.fill";
    double opacity_ = 1;
    bool isHovering_ = false;
};

class MessageComposerView : public QWidget {
public:
    explicit MessageComposerView(std::shared_ptr<MessageComposerViewModel> model, QWidget* parent = nullptr);
    ~MessageComposerView() override;

    ExpandingTextInput* textInput() const { return textInput_; }
    SendButton* sendButton() const { return sendButton_; }
    ComposerContextShelf* contextShelf() const { return contextShelf_; }
    ImageAttachmentShelf* imageShelf() const { return imageShelf_; }
    const ComposerOutline& outline() const { return outline_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateButton();
    void rebuildContextShelf();
    void focusChanged(bool focused);

    std::shared_ptr<MessageComposerViewModel> model_;
    std::shared_ptr<ImageAttachmentShelfViewModel> imageShelfModel_;
    QVBoxLayout* column_ = nullptr;
    QWidget* contextArea_ = nullptr;
    ComposerContextShelf* contextShelf_ = nullptr;
    QWidget* imageArea_ = nullptr;
    ImageAttachmentShelf* imageShelf_ = nullptr;
    ExpandingTextInput* textInput_ = nullptr;
    SendButton* sendButton_ = nullptr;
    ComposerOutline outline_;
    // The part of the outline drawn now; follows outline_.drawPath,
    // animated when the outline says so.
    double shownDrawPath_ = 0;
    QVariantAnimation* drawAnimation_ = nullptr;
    bool focused_ = false;
    bool applyingModelFocus_ = false;
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
