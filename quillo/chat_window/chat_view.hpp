#pragma once
// The chat window's content: thread tabs over the transcript, the composer
// below, a blurred background (tinted in dark mode), the hidden measuring
// list, and, while no chat key is stored, a dimmed cover whose one button
// opens the chat set-up window.
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <vector>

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
    // Leaves the widget (the version footer of the empty list, the
    // composer) out of the cover: not dimmed, its clicks its own; the
    // button sits centred unless that would cover it, and then just above.
    void keepClearOf(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The shown widgets kept clear of, in this widget's coordinates.
    std::vector<QRect> clearAreas() const;
    // Places the button and leaves the kept-clear widgets out.
    void layOut();

    QPushButton* button_ = nullptr;
    std::vector<QPointer<QWidget>> clearOf_;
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
