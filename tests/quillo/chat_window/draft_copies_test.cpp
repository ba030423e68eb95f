// A long draft kept after a pause of typing is copied once on the main
// thread, out of the composer, and from then on held, compared and handed
// to the history as it is. Seen from inside: this program counts the large
// allocations its main thread makes while counting is on.
#include <gtest/gtest.h>

#include "quillo/chat_store/history_writer.hpp"
#include "tests/quillo/chat_window/chat_window_fixture.hpp"
#include "tests/support/allocation_hook.hpp"

namespace {

constexpr size_t kLarge = size_t{1} << 20;

thread_local bool counting = false;
thread_local int largeAllocations = 0;

void countLarge(size_t size) {
    if (counting && size >= kLarge) ++largeAllocations;
}

}  // namespace

namespace quillo {
namespace {

class DraftCopiesTest : public ChatWindowTest {
protected:
    // The large allocations the main thread makes while the work runs.
    template <class Work>
    int largeCopiesDuring(Work&& work) {
        largeAllocations = 0;
        counting = true;
        testing_support::setAllocationHook(countLarge);
        work();
        testing_support::setAllocationHook(nullptr);
        counting = false;
        return largeAllocations;
    }

    std::string storedDraft(const std::shared_ptr<Thread>& thread) {
        EXPECT_TRUE(HistoryWriter::shared().finish(std::chrono::seconds(10)));
        auto row = database().read([&](db::Database& db) {
            return db.fetchOne<ThreadRecord>("SELECT * FROM thread WHERE id = ?", {thread->id});
        });
        return row ? row->draft.value_or("") : "(no thread)";
    }
};

TEST_F(DraftCopiesTest, aLongDraftIsCopiedOnceWhenTypingPauses) {
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    auto thread = chat->thread.get();
    const std::string typed(2 * kLarge, 'q');
    composer.setComposerText(typed);
    // The key after the paste: changed in place.
    composer.replaceComposerText(typed.size(), 0, "!");

    const int copies = largeCopiesDuring([&] { time.advance(MessageComposerViewModel::draftSaveDelay); });
    EXPECT_EQ(copies, 1) << "the composer's text is copied for the history, and only that";
    EXPECT_EQ(storedDraft(thread), typed + "!");

    // Kept again unchanged: compared, not copied again for the history.
    const int again = largeCopiesDuring([&] { composer.keepDrafts(); });
    EXPECT_LE(again, 1);
    EXPECT_EQ(storedDraft(thread), typed + "!");
}

}  // namespace
}  // namespace quillo
