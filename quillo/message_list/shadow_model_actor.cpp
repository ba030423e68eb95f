#include "quillo/message_list/shadow_model_actor.hpp"

#include <algorithm>

#include "platform/core/logger.hpp"

namespace quillo {

// ShadowThread

ShadowThread::ShadowThread(platform::Uuid threadId, const std::vector<platform::Uuid>& messageIds)
    : threadId(threadId), counted_(messageIds.begin(), messageIds.end()), isReady_(counted_.empty()) {}

void ShadowThread::record(platform::Uuid messageId, const ShadowMessage& shadowMessage) {
    const bool isNew = shadowMessages_.insert_or_assign(messageId, shadowMessage).second;
    if (isNew && counted_.contains(messageId)) ++measuredCounted_;
    refresh();
}

void ShadowThread::count(platform::Uuid messageId) {
    if (!counted_.insert(messageId).second) return;
    if (shadowMessages_.contains(messageId)) ++measuredCounted_;
    refresh();
}

double ShadowThread::calculateHeight() const {
    double sum = 0;
    for (const auto& [id, message] : shadowMessages_) sum += message.size.height;
    return sum;
}

void ShadowThread::refresh() {
    if (!counted_.empty()) progress_ = static_cast<double>(measuredCounted_) / static_cast<double>(counted_.size());
    const bool ready = measuredCounted_ == counted_.size();
    if (ready && !isReady_) height_ = calculateHeight();
    isReady_ = ready;
}

// ShadowModelActor

void ShadowModelActor::trackThread(const Thread& thread) {
    actor_.run([&] { track(thread); });
}

void ShadowModelActor::trackThreads(const std::vector<std::shared_ptr<Thread>>& threads) {
    actor_.run([&] {
        for (const auto& thread : threads) track(*thread);
    });
}

void ShadowModelActor::track(const Thread& thread) {
    if (trackedThreads_.contains(thread.id)) return;
    auto messages = thread.messages.get();
    // An answer still streaming is enqueued once it completes.
    if (!messages.empty() && messages.back()->status().get() == Message::Status::loading) messages.pop_back();
    std::vector<platform::Uuid> ids;
    ids.reserve(messages.size());
    for (const auto& message : messages) ids.push_back(message->id);
    auto& shadowThread = shadowThreads_[thread.id];
    if (!shadowThread) {
        shadowThread = std::make_shared<ShadowThread>(thread.id, ids);
    } else {
        for (const auto& id : ids) shadowThread->count(id);
    }
    queuedMessages_.insert(queuedMessages_.end(), messages.begin(), messages.end());
    if (auto early = earlyMessages_.extract(thread.id)) {
        for (const auto& message : early.mapped()) {
            shadowThread->count(message->id);
            std::erase(queuedMessages_, message);
            queuedMessages_.push_front(message);
        }
    }
    trackedThreads_.insert(thread.id);
    auto [first, last] = waiters_.equal_range(thread.id);
    for (auto waiter = first; waiter != last; ++waiter) waiter->second(shadowThread);
    waiters_.erase(thread.id);
}

void ShadowModelActor::enqueue(const std::shared_ptr<Message>& message) {
    actor_.run([&] {
        auto found = shadowThreads_.find(message->threadId);
        if (found == shadowThreads_.end()) {
            platform::printLine("ShadowModel cannot find shadow thread for mid=" + message->id.uuidString() +
                                " tid=" + message->threadId.uuidString());
            earlyMessages_[message->threadId].push_back(message);
            return;
        }
        found->second->count(message->id);
        std::erase(queuedMessages_, message);
        queuedMessages_.push_front(message);
    });
}

void ShadowModelActor::trackOlderMessages(const std::vector<std::shared_ptr<Message>>& messages) {
    actor_.run([&] {
        for (const auto& message : messages) {
            auto found = shadowThreads_.find(message->threadId);
            if (found == shadowThreads_.end()) continue;
            found->second->count(message->id);
            queuedMessages_.push_back(message);
        }
    });
}

std::vector<std::shared_ptr<Message>> ShadowModelActor::dequeue(int n) {
    return actor_.run([&] {
        const auto taken = std::min(static_cast<size_t>(std::max(n, 0)), queuedMessages_.size());
        std::vector<std::shared_ptr<Message>> batch(queuedMessages_.begin(), queuedMessages_.begin() + taken);
        queuedMessages_.erase(queuedMessages_.begin(), queuedMessages_.begin() + taken);
        return batch;
    });
}

void ShadowModelActor::recordSizes(const ShadowMessages& sizes) {
    actor_.run([&] {
        for (const auto& [messageId, shadowMessage] : sizes) {
            shadowMessages_.insert_or_assign(messageId, shadowMessage);
            auto found = shadowThreads_.find(shadowMessage.threadId);
            if (found == shadowThreads_.end()) {
                platform::printLine("ShadowModel shadowThread not found. Shouldn't happen.");
                continue;
            }
            found->second->record(messageId, shadowMessage);
        }
    });
}

ShadowMessages ShadowModelActor::getShadowMessages(const std::vector<platform::Uuid>& messageIds) {
    return actor_.run([&] {
        ShadowMessages found;
        for (const auto& id : messageIds) {
            if (auto it = shadowMessages_.find(id); it != shadowMessages_.end()) found.insert(*it);
        }
        return found;
    });
}

std::shared_ptr<ShadowThread> ShadowModelActor::getShadowThread(platform::Uuid threadId, platform::Duration bound) {
    platform::Continuation<std::shared_ptr<ShadowThread>> continuation;
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    auto finish = [continuation, resumed](std::shared_ptr<ShadowThread> shadowThread) {
        if (!resumed->exchange(true)) continuation.resume(std::move(shadowThread));
    };
    auto present = actor_.run([&]() -> std::shared_ptr<ShadowThread> {
        if (auto found = shadowThreads_.find(threadId); found != shadowThreads_.end()) return found->second;
        waiters_.emplace(threadId, finish);
        return nullptr;
    });
    if (present) return present;

    std::stop_callback onCancel(platform::currentStopToken(), [finish] { finish(nullptr); });
    auto timer = platform::Task<>::run([finish, bound] {
        if (platform::sleepFor(bound)) finish(nullptr);
    });
    auto shadowThread = continuation.wait();
    timer.cancel();
    return shadowThread;
}

void ShadowModelActor::reset() {
    actor_.run([&] {
        queuedMessages_.clear();
        trackedThreads_.clear();
        shadowMessages_.clear();
        shadowThreads_.clear();
        earlyMessages_.clear();
    });
}

size_t ShadowModelActor::queuedCount() {
    return actor_.run([&] { return queuedMessages_.size(); });
}

}  // namespace quillo
