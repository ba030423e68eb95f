// Whoever reads a long text from the mirror copies it without holding the
// mirror's lock, and the bus thread builds what it stores before taking it:
// neither makes the other wait while megabytes are copied. Seen from inside:
// this program's every large allocation asks another thread whether the
// lock is free at that moment.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ax/editor_mirror.hpp"
#include "tests/support/allocation_hook.hpp"

namespace {

using platform::ax::EditorMirror;

constexpr size_t kLarge = size_t{1} << 20;

// A thread that takes the watched mirror's lock (through a read of its
// version) each time it is asked to.
class LockProbe {
public:
    LockProbe() : thread_([this] { run(); }) {}
    ~LockProbe() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Whether the lock could be taken elsewhere now. While this thread holds
    // it, the probe cannot, and gives up after the bound.
    bool lockIsFree(const EditorMirror& mirror) {
        std::unique_lock lock(mutex_);
        mirror_ = &mirror;
        const uint64_t asked = ++asked_;
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(3), [&] { return answered_ >= asked; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || asked_ > answered_; });
            if (stop_) return;
            const uint64_t asked = asked_;
            const EditorMirror* mirror = mirror_;
            lock.unlock();
            (void)mirror->version();
            lock.lock();
            answered_ = asked;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const EditorMirror* mirror_ = nullptr;
    uint64_t asked_ = 0, answered_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

std::atomic<const EditorMirror*> watched{nullptr};
std::atomic<int> largeCopiesUnderLock{0};
LockProbe* probe = nullptr;
thread_local bool probing = false;

void probeTheLock(size_t size) {
    const EditorMirror* mirror = watched.load();
    if (size >= kLarge && mirror && probe && !probing) {
        probing = true;
        if (!probe->lockIsFree(*mirror)) ++largeCopiesUnderLock;
        probing = false;
    }
}

}  // namespace

namespace platform::ax {
namespace {

constexpr uint64_t kEditor = 7;

TEST(EditorMirrorLockTest, ALongTextIsCopiedOutsideTheLockWhenReadAndBuiltOutsideItWhenStored) {
    auto mirror = std::make_shared<EditorMirror>(4242, [](uint64_t, std::string_view) {});
    const std::string text(5 * kLarge, 'x');
    const auto all = static_cast<int64_t>(text.size());
    LockProbe lockProbe;
    probe = &lockProbe;
    watched = mirror.get();
    testing_support::setAllocationHook(probeTheLock);

    // The bus thread: the editor focused, then an edit, the whole text
    // selected (its selected text is as long).
    mirror->setJoined();
    mirror->focusMoved(kEditor, kEditor, std::string("the editor"), EditorMirror::Shown{text, Range{all, 0}});
    mirror->editorShows({text + "y", Range{0, all + 1}}, true);
    // The reader.
    AttributeValue value;
    bool refresh = false;
    ASSERT_EQ(mirror->read(kEditor, "AXValue", value, refresh), AXErrorCode::success);
    EXPECT_EQ(std::get<std::string>(value).size(), text.size() + 1);
    ASSERT_EQ(mirror->read(kEditor, "AXSelectedText", value, refresh), AXErrorCode::success);
    EXPECT_EQ(std::get<std::string>(value).size(), text.size() + 1);
    EXPECT_TRUE(mirror->reads(kEditor, text + "y"));
    // The focus leaves: what the editor showed goes.
    mirror->focusMoved(std::nullopt, 9, AttributeValue());

    testing_support::setAllocationHook(nullptr);
    watched = nullptr;
    probe = nullptr;
    EXPECT_EQ(largeCopiesUnderLock.load(), 0);
}

}  // namespace
}  // namespace platform::ax
