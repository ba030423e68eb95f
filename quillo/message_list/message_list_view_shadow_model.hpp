#pragma once
// The off-screen measurement: follows new threads and messages, keeps the
// store's queue filled, and hands queued messages one at a time to the
// hidden list, which lays each out at the message width and reports its
// size. A measuring pass waits until the user has been idle for 5 s and a
// message width is known.
#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <unordered_map>
#include <vector>

#include "platform/core/reactive.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/message_list/message_view_model.hpp"
#include "quillo/message_list/shadow_model_actor.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/xcode/activity_monitor.hpp"

namespace quillo {

class MessageListViewShadowModel : public platform::ObservableObject,
                                   public std::enable_shared_from_this<MessageListViewShadowModel> {
public:
    static constexpr platform::Duration inactivityThreshold = std::chrono::seconds(5);
    static constexpr int batchLimit = 1;

    // Main thread. Starts tracking the stored threads and following the
    // event bus.
    static std::shared_ptr<MessageListViewShadowModel> make();
    ~MessageListViewShadowModel() override;
    MessageListViewShadowModel(const MessageListViewShadowModel&) = delete;
    MessageListViewShadowModel& operator=(const MessageListViewShadowModel&) = delete;

    // The batch the hidden list lays out (main thread).
    platform::Published<std::vector<std::shared_ptr<MessageViewModel>>> messages{this, {}};
    platform::Published<bool> isInitialized{this, false};
    ShadowModelActor actor;
    // The width messages are measured at; written by the hidden list.
    platform::Published<double> messageWidth{this, 0.0};

    // Main thread: the hidden list's sizes of messages of the batch. They
    // are recorded, and the next pass started, in a task.
    void didMeasure(const ShadowMessages& sizes);
    // Starts measuring a thread that came to the store without a
    // new-thread event (a later page of the list): tracked in a task.
    void trackLater(const std::shared_ptr<Thread>& thread);
    // Discards every measurement and measures every stored thread again.
    // Starts a task; the returned one ends with the reload's first pass.
    platform::Task<> reset();

private:
    MessageListViewShadowModel() = default;
    void start();
    // The steps below wait: they run in tasks and end early once the model
    // is gone.
    static void loadInitialThreads(const std::weak_ptr<MessageListViewShadowModel>& weak, std::stop_token stop);
    static void processNextBatch(const std::weak_ptr<MessageListViewShadowModel>& weak, std::stop_token stop);
    // The first positive width; 0 when stopped.
    static double getMessageWidth(const std::weak_ptr<MessageListViewShadowModel>& weak, std::stop_token stop);

    template <class F>
    void inTask(F work);
    void onNewMessage(const std::shared_ptr<Message>& message);
    void measureLater(const std::shared_ptr<Message>& message);

    std::stop_source stop_;
    std::atomic<bool> isResetting_{false};
    platform::CancellableSet cancellables_;
    // Status subscriptions of messages that arrived loading, until they end.
    std::mutex statusMutex_;
    std::unordered_map<platform::Uuid, platform::AnyCancellable> statusSubscriptions_;
    // Held by a pass from its dequeue until its batch is on the list; shared
    // so a pass can outlive the model.
    std::shared_ptr<std::mutex> batchPassMutex_ = std::make_shared<std::mutex>();
    Injected<EventPublisher> eventPublisher_;
};

}  // namespace quillo
