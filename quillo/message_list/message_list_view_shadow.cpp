#include "quillo/message_list/message_list_view_shadow.hpp"

#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "platform/core/main_queue.hpp"
#include "quillo/message_list/message_list_view.hpp"
#include "quillo/message_list/message_view.hpp"

namespace quillo {

MessageListViewShadow::MessageListViewShadow(std::shared_ptr<MessageListViewShadowModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // A tool window: showing an ordinary one closes any open menu, the
    // tray icon's included.
    column_ = std::make_unique<QWidget>(nullptr, Qt::Tool);
    column_->setAttribute(Qt::WA_DontShowOnScreen);
    column_->show();
    model_->messages
        .sinkChanges([this, alive = std::weak_ptr<bool>(alive_)](const auto&) {
            // Read on the next turn: the model holds the new batch by then.
            platform::MainQueue::async([this, alive] {
                if (alive.lock()) syncBatch();
            });
        })
        .store(subscriptions_);
    syncBatch();
}

MessageListViewShadow::~MessageListViewShadow() = default;

void MessageListViewShadow::resizeEvent(QResizeEvent*) {
    const double width = messageWidthForArea(*this, this->width());
    if (width > 0 && width != model_->messageWidth.get()) model_->messageWidth = width;
    measure();
}

void MessageListViewShadow::syncBatch() {
    const auto batch = model_->messages.get();
    std::unordered_set<MessageViewModel*> wanted;
    for (const auto& model : batch) {
        wanted.insert(model.get());
        if (views_.contains(model.get())) continue;
        auto* view = new MessageView(model, column_.get(), true);
        view->setGrowthHandler([this, alive = std::weak_ptr<bool>(alive_)] {
            platform::MainQueue::async([this, alive] {
                if (alive.lock()) measure();
            });
        });
        view->show();
        views_.emplace(model.get(), view);
        documentSubscriptions_[model.get()] =
            model->content.sinkChanges([this, alive = std::weak_ptr<bool>(alive_)](const auto&) {
                platform::MainQueue::async([this, alive] {
                    if (alive.lock()) measure();
                });
            });
    }
    for (auto it = views_.begin(); it != views_.end();) {
        if (wanted.contains(it->first)) {
            ++it;
            continue;
        }
        documentSubscriptions_.erase(it->first);
        reported_.erase(it->first);
        delete it->second;
        it = views_.erase(it);
    }
    measure();
}

void MessageListViewShadow::measure() {
    const double width = model_->messageWidth.get();
    if (!(width > 0)) return;
    for (const auto& [model, view] : views_) {
        // A document of an older text would give the wrong height: parse the
        // text as it is now and measure once that is shown.
        if (model->isContentReleased()) {
            // Its blocks were let go of out of view once measured: they
            // come back only to be measured at another width.
            const auto reported = reported_.find(model);
            if (reported == reported_.end() || reported->second != width) model->ensureContent();
            continue;
        }
        if (!model->isDocumentCurrent()) {
            model->updateDocument(model->message->text.get().value_or(""));
            continue;
        }
        view->sync();
        // Its blocks are measured at the width the view is given, in slices.
        if (view->width() != static_cast<int>(width)) view->resize(static_cast<int>(width), std::max(1, view->height()));
        if (!view->isComplete()) continue;
        view->resize(static_cast<int>(width), view->heightForWidth(static_cast<int>(width)));
        const int height = view->heightForWidth(static_cast<int>(width));
        const auto& message = *model->message;
        model_->didMeasure({{message.id, ShadowMessage{message.threadId, Size{width, static_cast<double>(height)}}}});
        reported_[model] = width;
    }
}

}  // namespace quillo
