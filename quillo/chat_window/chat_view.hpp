#pragma once
// The chat window's content: thread tabs over the transcript, the composer
// below, a blurred background (tinted in dark mode), the hidden measuring
// list, and, while no chat key is stored, a dimmed cover whose one button
// opens the chat set-up window.
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "platform/core/reactive.hpp"

namespace quillo {

class ChatViewModel;
class MessageComposerView;
class MessageListView;
class MessageListViewShadow;
class NavigationBarView;

// "Add API key..." on a dimmed cover over the whole window.
class KeyOverlay : public QWidget {
public:
    explicit KeyOverlay(QWidget* parent = nullptr);
    QPushButton* button() const { return button_; }
    // The button sits centred unless that would cover this widget (the
    // version footer of the empty list); it then moves just above it.
    void keepClearOf(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeButton();

    QPushButton* button_ = nullptr;
    QPointer<QWidget> clearOf_;
};

class ChatView : public QWidget {
public:
    explicit ChatView(std::shared_ptr<ChatViewModel> viewModel, QWidget* parent = nullptr);
    ~ChatView() override;

    NavigationBarView* navigationBar() const { return navigationBar_; }
    MessageListView* messageList() const { return messageList_; }
    MessageComposerView* composer() const { return composer_; }
    MessageListViewShadow* shadow() const { return shadow_; }
    KeyOverlay* keyOverlay() const { return overlay_; }

    // Opens the chat set-up window, made on first use and reused after.
    void openChatSetup();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<ChatViewModel> viewModel_;
    QWidget* background_ = nullptr;
    QWidget* barBackground_ = nullptr;
    NavigationBarView* navigationBar_ = nullptr;
    MessageListView* messageList_ = nullptr;
    MessageComposerView* composer_ = nullptr;
    MessageListViewShadow* shadow_ = nullptr;
    KeyOverlay* overlay_ = nullptr;
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
