#pragma once
// The hidden half of the off-screen measurement. Laid over the chat window's
// content, drawing nothing and taking no input, it sets the model's message
// width from its own width (as the visible list computes it) and lays out
// each message of the model's batch with the same MessageView as the list,
// at that width, reporting the height it takes. The view measures its blocks
// one at a time, in slices, without holding them (MessageView's measuring
// only), so a long answer costs neither a long turn nor a second copy of its
// widgets. A message is measured only once its document shows its current
// text.
#include <QWidget>
#include <memory>
#include <unordered_map>

#include "platform/core/reactive.hpp"
#include "quillo/message_list/message_list_view_shadow_model.hpp"

namespace quillo {

class MessageView;

class MessageListViewShadow : public QWidget {
public:
    explicit MessageListViewShadow(std::shared_ptr<MessageListViewShadowModel> model, QWidget* parent = nullptr);
    ~MessageListViewShadow() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncBatch();
    void measure();

    std::shared_ptr<MessageListViewShadowModel> model_;
    // Where the batch is laid out: a window that is never put on screen,
    // so its widgets count as shown and their layouts answer.
    std::unique_ptr<QWidget> column_;
    std::unordered_map<MessageViewModel*, MessageView*> views_;
    std::unordered_map<MessageViewModel*, platform::AnyCancellable> documentSubscriptions_;
    // The width each row's height was last reported at.
    std::unordered_map<MessageViewModel*, double> reported_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
