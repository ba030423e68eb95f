#include "quillo/message_list/message_list_view_shadow_model.hpp"

#include <algorithm>

#include "platform/core/task.hpp"
#include "quillo/message_list/main_actor.hpp"

namespace quillo {

using Weak = std::weak_ptr<MessageListViewShadowModel>;

std::shared_ptr<MessageListViewShadowModel> MessageListViewShadowModel::make() {
    std::shared_ptr<MessageListViewShadowModel> model(new MessageListViewShadowModel());
    model->start();
    return model;
}

MessageListViewShadowModel::~MessageListViewShadowModel() { stop_.request_stop(); }

template <class F>
void MessageListViewShadowModel::inTask(F work) {
    platform::Task<>::run([weak = weak_from_this(), stop = stop_.get_token(), work = std::move(work)] {
        work(weak, stop);
    });
}

void MessageListViewShadowModel::start() {
    inTask(&MessageListViewShadowModel::loadInitialThreads);
    Weak weak = weak_from_this();
    eventPublisher_->newMessage
        .sink([weak](const std::shared_ptr<Message>& message) {
            if (auto self = weak.lock()) self->onNewMessage(message);
        })
        .store(cancellables_);
    // A message of the new thread may be enqueued before the thread is
    // tracked (and then found in it): the tracking looks for a batch too.
    eventPublisher_->newThread
        .sink([weak](const std::shared_ptr<Thread>& thread) {
            if (auto self = weak.lock()) self->trackLater(thread);
        })
        .store(cancellables_);
}

void MessageListViewShadowModel::onNewMessage(const std::shared_ptr<Message>& message) {
    switch (message->status().get()) {
    case Message::Status::complete:
        measureLater(message);
        return;
    case Message::Status::error:
        return;
    case Message::Status::loading:
        break;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto subscription = message->status().sink([weak = weak_from_this(), message, finished](Message::Status status) {
        if (status == Message::Status::loading || finished->exchange(true)) return;
        auto self = weak.lock();
        if (!self) return;
        // A failed answer is never measured.
        if (status == Message::Status::complete) self->measureLater(message);
        std::lock_guard lock(self->statusMutex_);
        self->statusSubscriptions_.erase(message->id);
    });
    if (finished->load()) return;
    std::lock_guard lock(statusMutex_);
    statusSubscriptions_[message->id] = std::move(subscription);
}

void MessageListViewShadowModel::trackLater(const std::shared_ptr<Thread>& thread) {
    inTask([thread](const Weak& weak, std::stop_token stop) {
        if (auto self = weak.lock()) self->actor.trackThread(*thread);
        processNextBatch(weak, stop);
    });
}

void MessageListViewShadowModel::measureLater(const std::shared_ptr<Message>& message) {
    inTask([message](const Weak& weak, std::stop_token stop) {
        if (auto self = weak.lock()) self->actor.enqueue(message);
        processNextBatch(weak, stop);
    });
}

void MessageListViewShadowModel::loadInitialThreads(const Weak& weak, std::stop_token stop) {
    {
        auto self = weak.lock();
        if (!self) return;
        Injected<ThreadStore> store;
        const auto ids = store->sortedThreads.get();
        const auto threads = store->threads.get();
        std::vector<std::shared_ptr<Thread>> tracked;
        tracked.reserve(ids.size());
        // The thread added last is measured first.
        for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
            if (auto found = threads.find(*id); found != threads.end()) tracked.push_back(found->second);
        }
        self->actor.trackThreads(tracked);
        platform::MainQueue::async([weak] {
            if (auto self = weak.lock()) self->isInitialized = true;
        });
    }
    processNextBatch(weak, stop);
}

void MessageListViewShadowModel::processNextBatch(const Weak& weak, std::stop_token stop) {
    auto batchSize = [&] {
        size_t size = batchLimit;
        onMainActor(
            [&] {
                if (auto self = weak.lock()) size = self->messages.get().size();
            },
            stop);
        return size;
    };
    // A batch on the hidden list and not reported yet.
    if (batchSize() > 0) return;

    Injected<ActivityMonitor> activityMonitor;
    for (;;) {
        if (stop.stop_requested()) return;
        const auto idle = platform::seconds(activityMonitor->idleTime());
        if (idle >= inactivityThreshold) break;
        // A sleep that ends early is not an error: the gate looks again.
        platform::Clock::current().sleepFor(std::min(inactivityThreshold - idle, inactivityThreshold), stop);
    }
    if (getMessageWidth(weak, stop) <= 0) return;

    // One pass at a time from here on: two passes would both find the list
    // empty and add a batch each, one message twice when both took it.
    std::shared_ptr<std::mutex> passMutex;
    if (auto self = weak.lock()) passMutex = self->batchPassMutex_;
    if (!passMutex) return;
    std::lock_guard pass(*passMutex);
    const int n = std::max(0, batchLimit - static_cast<int>(batchSize()));
    auto self = weak.lock();
    if (!self || stop.stop_requested()) return;
    auto batch = self->actor.dequeue(n);
    // Messages dequeued during a reset are dropped: the reset queues them again.
    if (batch.empty() || self->isResetting_) return;
    std::vector<std::shared_ptr<MessageViewModel>> models;
    models.reserve(batch.size());
    for (auto& message : batch) models.push_back(MessageViewModel::make(message, Size{}, true));
    self.reset();
    onMainActor(
        [&] {
            auto self = weak.lock();
            if (!self) return;
            auto current = self->messages.get();
            current.insert(current.end(), models.begin(), models.end());
            self->messages = std::move(current);
        },
        stop);
}

double MessageListViewShadowModel::getMessageWidth(const Weak& weak, std::stop_token stop) {
    platform::Continuation<double> continuation;
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    auto finish = [continuation, resumed](double width) {
        if (!resumed->exchange(true)) continuation.resume(width);
    };
    platform::AnyCancellable subscription;
    {
        auto self = weak.lock();
        if (!self) return 0;
        subscription = self->messageWidth.sink([finish](double width) {
            if (width > 0) finish(width);
        });
    }
    std::stop_callback onStop(stop, [finish] { finish(0); });
    return continuation.wait();
}

void MessageListViewShadowModel::didMeasure(const ShadowMessages& sizes) {
    if (isResetting_) return;
    // Only sizes of the batch count: a report that arrives after a reset
    // cleared the batch may be of an old width.
    ShadowMessages measured;
    auto remaining = messages.get();
    std::erase_if(remaining, [&](const auto& model) {
        auto found = sizes.find(model->message->id);
        if (found == sizes.end()) return false;
        measured.insert(*found);
        return true;
    });
    if (measured.empty()) return;
    messages = std::move(remaining);
    inTask([measured](const Weak& weak, std::stop_token stop) {
        if (auto self = weak.lock()) self->actor.recordSizes(measured);
        processNextBatch(weak, stop);
    });
}

platform::Task<> MessageListViewShadowModel::reset() {
    return platform::Task<>::run([weak = weak_from_this(), stop = stop_.get_token()] {
        {
            auto self = weak.lock();
            if (!self) return;
            self->isResetting_ = true;
            self.reset();
            onMainActor(
                [&] {
                    if (auto self = weak.lock()) self->messages.set({});
                },
                stop);
            self = weak.lock();
            if (!self) return;
            self->actor.reset();
            self->isResetting_ = false;
        }
        loadInitialThreads(weak, stop);
    });
}

}  // namespace quillo
