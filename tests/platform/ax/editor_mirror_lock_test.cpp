// A reader of the mirror (the main thread) never waits for its writer (the
// bus thread), and never sees half of a write. Seen from inside: each
// allocation the writer makes, in the middle of a write or while it builds
// what it stores, and each a reader makes copying a long text, waits until
// another thread has read the mirror; a reader held by the write would
// never answer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ax/editor_mirror.hpp"
#include "tests/support/allocation_hook.hpp"

namespace {

using namespace platform::ax;

constexpr size_t kLarge = size_t{1} << 20;
constexpr uint64_t kEditor = 7;

// A thread that reads the watched mirror each time it is asked to.
class ReadProbe {
public:
    ReadProbe() : thread_([this] { run(); }) {}
    ~ReadProbe() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Whether the mirror could be read elsewhere now; gives up after the
    // bound.
    bool readsAtOnce(const EditorMirror& mirror) {
        std::unique_lock lock(mutex_);
        mirror_ = &mirror;
        const uint64_t asked = ++asked_;
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(1), [&] { return answered_ >= asked; });
    }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    const EditorMirror* mirror_ = nullptr;
    uint64_t asked_ = 0, answered_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

std::atomic<const EditorMirror*> watched{nullptr};
std::atomic<int> readersHeld{0};
ReadProbe* probe = nullptr;
// This thread's allocations are not probed: the probe's own, and the
// probe's wait.
thread_local bool probing = false;

void ReadProbe::run() {
    probing = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || asked_ > answered_; });
        if (stop_) return;
        const uint64_t asked = asked_;
        const EditorMirror* mirror = mirror_;
        lock.unlock();
        AttributeValue value;
        bool refresh = false;
        (void)mirror->version();
        (void)mirror->stale();
        (void)mirror->editor();
        (void)mirror->read(0, "AXFocusedUIElement", value, refresh);
        (void)mirror->read(kEditor, "AXSelectedTextRange", value, refresh);
        lock.lock();
        answered_ = asked;
        changed_.notify_all();
    }
}

// Every allocation of the test's thread: it writes, and reads the long
// text. A first reader held is enough; the watch stops there.
void probeTheMirror(size_t) {
    const EditorMirror* mirror = watched.load();
    if (mirror && probe && !probing) {
        probing = true;
        if (!probe->readsAtOnce(*mirror)) {
            ++readersHeld;
            watched = nullptr;
        }
        probing = false;
    }
}

TEST(EditorMirrorLockTest, AReaderIsNeverHeldByAWriteNorByALongTextCopiedForAnotherReader) {
    auto mirror = std::make_shared<EditorMirror>(4242, [](uint64_t, std::string_view) {});
    const std::string text(5 * kLarge, 'x');
    const auto all = static_cast<int64_t>(text.size());
    ReadProbe readProbe;
    probe = &readProbe;
    watched = mirror.get();
    testing_support::setAllocationHook(probeTheMirror);

    // The bus thread: the editor focused, then an edit, the whole text
    // selected (its selected text is as long), a position read.
    mirror->setJoined();
    mirror->focusMoved(kEditor, kEditor, std::string("the editor"), EditorMirror::Shown{text, Range{all, 0}});
    mirror->editorShows({text + "y", Range{0, all + 1}}, true);
    mirror->store(kEditor, "AXPosition", AXErrorCode::success, AXValue::point({10, 20}));
    // The reader.
    AttributeValue value;
    bool refresh = false;
    ASSERT_EQ(mirror->read(kEditor, "AXValue", value, refresh), AXErrorCode::success);
    EXPECT_EQ(std::get<std::string>(value).size(), text.size() + 1);
    ASSERT_EQ(mirror->read(kEditor, "AXSelectedText", value, refresh), AXErrorCode::success);
    EXPECT_EQ(std::get<std::string>(value).size(), text.size() + 1);
    EXPECT_TRUE(mirror->reads(kEditor, text + "y"));
    // The focus leaves: what the editor showed goes.
    mirror->forget(3);
    mirror->focusMoved(std::nullopt, 9, AttributeValue());

    testing_support::setAllocationHook(nullptr);
    watched = nullptr;
    probe = nullptr;
    EXPECT_EQ(readersHeld.load(), 0);
}

// The focus moves back and forth between two editors, each showing a long
// text of its own. Whatever a reader reads of one comes from one moment:
// the editor's whole text, read while that editor had the focus (so it is
// followed by its events and not to be read afresh), or nothing.
TEST(EditorMirrorLockTest, AReaderSeesEachFocusMoveWholeWhileTheWriterReplacesLongTexts) {
    auto mirror = std::make_shared<EditorMirror>(4242, [](uint64_t, std::string_view) {});
    const std::string texts[] = {std::string(kLarge / 4, 'a'), std::string(kLarge / 4 + 1, 'b')};
    mirror->setJoined();
    std::atomic<bool> done{false};
    std::thread bus([&] {
        for (int move = 0; move < 400; ++move) {
            const std::string& text = texts[move % 2];
            mirror->focusMoved(kEditor + move % 2, kEditor + move % 2, std::string("the editor"),
                               EditorMirror::Shown{text, Range{static_cast<int64_t>(text.size()), 0}});
        }
        done = true;
    });

    int whole = 0;
    for (int turn = 0; !done || turn < 2; ++turn) {
        const uint64_t editor = kEditor + turn % 2;
        AttributeValue value;
        bool refresh = true;
        if (mirror->read(editor, "AXValue", value, refresh) != AXErrorCode::success) continue;
        ASSERT_EQ(std::get<std::string>(value), texts[turn % 2]) << "turn " << turn;
        ASSERT_FALSE(refresh) << "the text of an editor without the focus, at turn " << turn;
        ++whole;
    }
    bus.join();
    EXPECT_GT(whole, 0);
}

}  // namespace
