#pragma once
// Every write of the chat history goes through one writer: in the order it
// was asked for, on a thread of its own, so no caller waits on the disk or
// on another program's lock. A write that fails stays, with every write
// after it, and is tried again with the next write and every few seconds
// until it succeeds; the main queue is told when writes start failing and
// when everything kept has been saved.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/clock.hpp"
#include "platform/core/reactive.hpp"
#include "platform/core/task.hpp"
#include "platform/core/uuid.hpp"
#include "quillo/chat_store/database.hpp"

namespace quillo {

class HistoryWriter {
public:
    static constexpr platform::Duration kRetryInterval = platform::seconds(5);

    struct Write {
        // One transaction on the writer connection.
        std::function<void(db::Database&)> run;
        // A newer state of the same rows: it replaces a write with the same
        // key that has not started yet.
        std::optional<platform::Uuid> key = std::nullopt;
        // On the main queue once written.
        std::function<void()> saved = nullptr;
    };

    // Lives until the process ends, also through its exit handlers.
    static HistoryWriter& shared();

    // Any thread: queues the write behind every earlier one.
    void enqueue(Write write);

    // Main queue: writes failed, with the reason; told again only when the
    // reason changes.
    platform::PassthroughSubject<std::string> failed;
    // Main queue: after a failure, every kept write has been saved (and
    // none was given up).
    platform::PassthroughSubject<> caughtUp;

    // At the end of the program: tries every waiting write once more and
    // waits for them, up to the bound (real time: the program is ending).
    // True when nothing is left unsaved.
    bool finish(std::chrono::milliseconds bound);
    // Writes not saved yet, the one running included.
    size_t unsavedCount() const;
    // Drops the writes not started (a test's restart on another history).
    void discardUnsaved();

private:
    HistoryWriter();
    // Starts a pass over the waiting writes unless one is under way.
    void startPass(std::unique_lock<std::mutex>& lock);
    void pass();

    mutable std::mutex mutex_;
    std::condition_variable passEnded_;
    std::deque<Write> waiting_;
    bool frontRunning_ = false;
    bool passing_ = false;
    bool retryScheduled_ = false;
    uint64_t passesEnded_ = 0;
    std::optional<std::string> failure_;
    bool givenUp_ = false;
    platform::SerialQueue queue_{"history writer"};
};

}  // namespace quillo
