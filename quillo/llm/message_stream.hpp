#pragma once
// The stream of a streamed chat call: unbounded, in order, ending once,
// normally or with a failure. The reader parks on one of our waits, so the
// manual-time harness sees it as waiting.
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "platform/core/task.hpp"
#include "quillo/llm/openai_api.hpp"

namespace quillo {

class MessageStream {
public:
    // Both are ignored once the stream has ended.
    void yield(OpenAIAPI::Message message);
    void finish(std::exception_ptr failure = nullptr);

    // The next element, or nothing at the normal end; throws the failure.
    std::optional<OpenAIAPI::Message> next();

private:
    void wakeReader(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::deque<OpenAIAPI::Message> items_;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::optional<platform::Continuation<>> reader_;
};

}  // namespace quillo
