#pragma once
// The stream of a streamed chat call, ending once, normally or with a
// failure. Every element carries the whole answer so far and extends the one
// before, so an element the reader has not taken yet is replaced by the
// newer one instead of queuing beside it: nothing is lost, and a slow reader
// costs no memory. An element shares the answer's text, so handing one on
// copies none of it. A reader either parks on one of our waits (next(), so
// the manual-time harness sees it as waiting), or is told of each arrival
// and takes what is there (onArrival(), takeNow()), so no thread of its own
// stands between the stream and its reader.
#include <exception>
#include <functional>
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

    // Called after each element and after the end, on the thread that gave
    // them, and at once when something waits already.
    void onArrival(std::function<void()> arrived);
    // What waits, without waiting: the newest element not taken, and the end
    // once (after its last element).
    struct Taken {
        std::optional<OpenAIAPI::Message> element;
        bool ended = false;
        std::exception_ptr failure;
    };
    Taken takeNow();

private:
    void wakeReader(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::optional<OpenAIAPI::Message> pending_;
    bool finished_ = false;
    bool endTaken_ = false;
    std::exception_ptr failure_;
    std::function<void()> arrived_;
    std::optional<platform::Continuation<>> reader_;
};

}  // namespace quillo
