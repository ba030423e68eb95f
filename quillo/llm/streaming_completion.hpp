#pragma once
// The observable state of one streamed answer: its status, the text so far,
// and the operation that stops the transfer. Its producer writes text and
// status only on the main queue.
#include <exception>
#include <functional>
#include <string>

#include "platform/core/reactive.hpp"
#include "platform/core/shared_text.hpp"

namespace quillo {

class StreamingCompletion : public platform::ObservableObject {
public:
    class Status {
    public:
        enum class Kind { error, loading, complete };
        static Status loading() { return Status(Kind::loading, nullptr); }
        static Status complete() { return Status(Kind::complete, nullptr); }
        static Status error(std::exception_ptr failure) { return Status(Kind::error, std::move(failure)); }
        Status() = default;

        Kind kind() const { return kind_; }
        const std::exception_ptr& failure() const { return failure_; }
        // Equal by case only: any two errors are equal.
        bool operator==(const Status& other) const { return kind_ == other.kind_; }
        // The case name; an error with its failure's description.
        std::string description() const;

    private:
        Status(Kind kind, std::exception_ptr failure) : kind_(kind), failure_(std::move(failure)) {}
        Kind kind_ = Kind::loading;
        std::exception_ptr failure_;
    };

    StreamingCompletion() = default;
    StreamingCompletion(const StreamingCompletion&) = delete;
    StreamingCompletion& operator=(const StreamingCompletion&) = delete;

    platform::Published<Status> status{this, Status::loading()};
    platform::Published<platform::SharedText> text{this, {}};
    // Set at most once by the producer, before feeding starts; callable
    // from any thread.
    std::function<void()> abort;
};

}  // namespace quillo
