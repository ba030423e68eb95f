#pragma once
// The stream of a streamed chat call, ending once, normally or with a
// failure. Every element carries the whole answer so far and extends the one
// before, so an element the reader has not taken yet is replaced by the
// newer one instead of queuing beside it: nothing is lost, and a slow reader
// costs no memory. An element shares the answer's text, so handing one on
// copies none of it. The reader parks on one of our waits, so the
// manual-time harness sees it as waiting.
#include <exception>
#include <mutex>
#include <optional>

#include "platform/core/task.hpp"
#include "quillo/llm/openai_api.hpp"

namespace quillo {

class MessageStream {
public:
    // Both are ignored once the stream has ended.
    void yield(const OpenAIAPI::Message& message);
    void finish(std::exception_ptr failure = nullptr);

    // The next element, or nothing at the normal end; throws the failure.
    std::optional<OpenAIAPI::Message> next();

private:
    void wakeReader(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::optional<OpenAIAPI::Message> pending_;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::optional<platform::Continuation<>> reader_;
};

}  // namespace quillo
