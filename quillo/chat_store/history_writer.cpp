#include "quillo/chat_store/history_writer.hpp"

#include <sqlite3.h>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "quillo/chat_store/app_database.hpp"

namespace quillo {

namespace {

// A write the schema refuses would fail the same way for ever and hold up
// every write behind it; it is given up. Everything else (a lock, a full
// disk, a file that cannot be reached) may pass later.
bool failsForEver(const db::DatabaseError& error) { return (error.resultCode() & 0xff) == SQLITE_CONSTRAINT; }

}  // namespace

HistoryWriter& HistoryWriter::shared() {
    static auto* writer = new HistoryWriter();
    return *writer;
}

HistoryWriter::HistoryWriter() = default;

void HistoryWriter::enqueue(Write write) {
    std::unique_lock lock(mutex_);
    if (write.key) {
        const auto first = waiting_.begin() + (frontRunning_ ? 1 : 0);
        for (auto it = first; it != waiting_.end(); ++it) {
            if (it->key != write.key) continue;
            auto earlier = std::move(it->saved);
            it->run = std::move(write.run);
            it->saved = [earlier = std::move(earlier), later = std::move(write.saved)] {
                if (earlier) earlier();
                if (later) later();
            };
            startPass(lock);
            return;
        }
    }
    waiting_.push_back(std::move(write));
    startPass(lock);
}

void HistoryWriter::startPass(std::unique_lock<std::mutex>&) {
    if (passing_) return;
    passing_ = true;
    queue_.async([this] { pass(); });
}

void HistoryWriter::pass() {
    for (;;) {
        std::function<void(db::Database&)> run;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                passing_ = false;
                ++passesEnded_;
                // A write given up stays unsaved: its notice stays too.
                if (std::exchange(failure_, std::nullopt) && !std::exchange(givenUp_, false)) {
                    platform::printLine("HistoryWriter saved the writes kept after a failure");
                    platform::MainQueue::async([this] { caughtUp.send(); });
                }
                passEnded_.notify_all();
                return;
            }
            frontRunning_ = true;
            run = waiting_.front().run;
        }
        std::optional<std::string> reason;
        bool givenUp = false;
        try {
            AppDatabase::shared().dbWriter().write([&](db::Database& db) { run(db); });
        } catch (const db::DatabaseError& error) {
            reason = error.reason();
            givenUp = failsForEver(error);
        } catch (const std::exception& error) {
            reason = error.what();
        }
        std::lock_guard lock(mutex_);
        frontRunning_ = false;
        if (reason) platform::printLine("HistoryWriter write failed: %{public}s", *reason);
        if (reason && failure_ != reason) {
            failure_ = reason;
            platform::MainQueue::async([this, told = *reason] { failed.send(told); });
        }
        if (reason && !givenUp) {
            passing_ = false;
            ++passesEnded_;
            if (!retryScheduled_) {
                retryScheduled_ = true;
                platform::MainQueue::asyncAfter(kRetryInterval, [this] {
                    std::unique_lock lock(mutex_);
                    retryScheduled_ = false;
                    if (!waiting_.empty()) startPass(lock);
                });
            }
            passEnded_.notify_all();
            return;
        }
        if (givenUp) givenUp_ = true;
        auto saved = std::move(waiting_.front().saved);
        waiting_.pop_front();
        if (!reason && saved) platform::MainQueue::async(std::move(saved));
    }
}

bool HistoryWriter::finish(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    if (waiting_.empty()) return true;
    // The pass under way, if any, and then one more from the first write.
    const uint64_t target = passesEnded_ + (passing_ ? 2 : 1);
    if (!passing_) startPass(lock);
    passEnded_.wait_for(lock, bound, [&] {
        if (waiting_.empty()) return true;
        if (passesEnded_ + 1 == target && !passing_) startPass(lock);
        return passesEnded_ >= target;
    });
    return waiting_.empty();
}

void HistoryWriter::discardUnsaved() {
    std::lock_guard lock(mutex_);
    waiting_.erase(waiting_.begin() + (frontRunning_ ? 1 : 0), waiting_.end());
    failure_.reset();
    givenUp_ = false;
    // The scheduled retry went with the test's main queue.
    retryScheduled_ = false;
}

size_t HistoryWriter::unsavedCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace quillo
