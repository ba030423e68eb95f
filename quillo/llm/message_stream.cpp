#include "quillo/llm/message_stream.hpp"

namespace quillo {

void MessageStream::wakeReader(std::unique_lock<std::mutex>& lock) {
    auto reader = std::exchange(reader_, std::nullopt);
    auto arrived = arrived_;
    lock.unlock();
    if (reader) reader->resume();
    if (arrived) arrived();
}

void MessageStream::yield(const OpenAIAPI::Message& message) {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    pending_ = message;
    wakeReader(lock);
}

void MessageStream::finish(std::exception_ptr failure) {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    finished_ = true;
    failure_ = std::move(failure);
    wakeReader(lock);
}

std::optional<OpenAIAPI::Message> MessageStream::next() {
    for (;;) {
        platform::Continuation<> arrival;
        {
            std::lock_guard lock(mutex_);
            if (pending_) return std::exchange(pending_, std::nullopt);
            if (finished_) {
                if (failure_) std::rethrow_exception(failure_);
                return std::nullopt;
            }
            reader_ = arrival;
        }
        arrival.wait();
    }
}

void MessageStream::onArrival(std::function<void()> arrived) {
    std::unique_lock lock(mutex_);
    arrived_ = std::move(arrived);
    const bool waiting = pending_ || (finished_ && !endTaken_);
    auto told = arrived_;
    lock.unlock();
    if (waiting && told) told();
}

MessageStream::Taken MessageStream::takeNow() {
    std::lock_guard lock(mutex_);
    Taken taken;
    taken.element = std::exchange(pending_, std::nullopt);
    if (finished_ && !endTaken_) {
        endTaken_ = true;
        taken.ended = true;
        taken.failure = failure_;
    }
    return taken;
}

}  // namespace quillo
