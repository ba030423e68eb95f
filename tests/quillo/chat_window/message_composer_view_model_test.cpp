#include "quillo/chat_window/message_composer_view_model.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "tests/quillo/chat_window/chat_window_fixture.hpp"
#include "platform/core/main_queue.hpp"
#include "quillo/chat_store/history_writer.hpp"
#include "quillo/chat_window/navigation_bar_view_model.hpp"
#include "shared/keychain.hpp"
#include "tests/support/own_process.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

class ComposerTest : public ChatWindowTest {};

TEST_F(ComposerTest, codeBlocksStartOnTheirOwnLineAndCopiedTextIsFenced) {
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    composer.insertCodeBlock("x = 1");
    EXPECT_EQ(composer.composerText.get(), "```\nx = 1\n```\n") << "an empty composer starts with the fence";
    composer.setComposerText("Look:");
    composer.insertCodeBlock("x = 1");
    EXPECT_EQ(composer.composerText.get(), "Look:\n```\nx = 1\n```\n");
    composer.insertCodeBlock("```\nnested\n```");
    EXPECT_EQ(composer.composerText.get(), "Look:\n```\nx = 1\n```\n\n````\n```\nnested\n```\n````\n");

    composer.setComposerText("");
    printed.clear();
    int requests = 0;
    auto counting = eventPublisher->windowKeyRequest.sink([&] { ++requests; });
    eventPublisher->textCopiedForComposer.send("copied");
    time.settle();
    EXPECT_EQ(composer.composerText.get(), "```\ncopied\n```");
    EXPECT_EQ(requests, 1) << "copied text brings the window up";
    EXPECT_TRUE(printed.contains("MessageComposerViewModel - received textCopiedForComposer event with text=<private>"));
}

// Quillo starts without the network library; the first question typed
// has it loaded, off the main thread, before it is sent.
TEST_F(ComposerTest, typingAQuestionLoadsTheNetworkLibraryBeforeTheSend) {
    auto curlLoaded = [] {
        std::ifstream maps("/proc/self/maps");
        const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
        return mapped.find("libcurl") != std::string::npos;
    };
    // Loaded once, it stays: an earlier test of this process sent something.
    if (curlLoaded()) {
        EXPECT_TRUE(testing_support::passesInAProcessOfItsOwn());
        return;
    }
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    composer.setComposerText("");
    ASSERT_FALSE(curlLoaded());
    composer.setComposerText("H");
    EXPECT_TRUE(testing_support::eventually(curlLoaded, std::chrono::seconds(10)));
}

// The first send after launch does not wait for the keyring: typing the
// question has it asked for the chat key already.
TEST_F(ComposerTest, typingAQuestionAsksTheKeyringForTheChatKeyBeforeTheSend) {
    // An address of its own (a key item is named by the origin): no earlier
    // test of this process has asked for its key.
    const int port = 20000 + int(std::random_device()() % 40000);
    testing_support::ScopedEnv address(ChatProvider::baseURLEnvironment, "http://127.0.0.1:" + std::to_string(port));
    const std::string item = ChatProvider::current().keyItem();
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    time.settle();
    ASSERT_FALSE(Keychain::kept(item));
    composer.setComposerText("H");
    EXPECT_TRUE(testing_support::eventually([&] {
        time.settle();
        return Keychain::kept(item).has_value();
    }));
}

TEST_F(ComposerTest, screenshotsAttachAndSendingConsumesImagesButKeepsContexts) {
    provider.setDefault(fakes::ChatReply::streamed({"ok"}));
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    auto shot = dir.path() / "missing.png";
    eventPublisher->screenshotTaken.send(shot);
    time.settle();
    EXPECT_EQ(composer.imageAttachments.get(), std::vector<std::filesystem::path>{shot});
    EXPECT_TRUE(composer.isComposerFocused.get());
    composer.removeImageAttachment(dir.path() / "other.png");
    time.settle();
    EXPECT_EQ(composer.imageAttachments.get().size(), 1u);

    composer.addContext(ComposerContext::file("/src/a.swift"));
    composer.setComposerText("with image");
    composer.sendMessage();
    EXPECT_TRUE(composer.imageAttachments.get().empty());
    ASSERT_TRUE(ended(chat->thread.get()));
    time.settle();
    EXPECT_EQ(composer.contexts.get().size(), 1u);
    composer.removeContext(ComposerContext::file("/src/a.swift").id);
    EXPECT_TRUE(composer.contexts.get().empty());
}

TEST_F(ComposerTest, returnWhileStreamingStopsTheAnswerThenSends) {
    fakes::ChatReply held = fakes::ChatReply::streamed({"first", " answer"});
    held.holdAfter = 2;
    provider.enqueue(held);
    provider.enqueue(fakes::ChatReply::streamed({"second"}));
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    auto thread = chat->thread.get();
    composer.setComposerText("one");
    composer.sendMessage();
    ASSERT_TRUE(time.runUntil([&] {
        auto last = thread->lastMessage();
        return last && last->text.get() == std::optional<std::string>("first");
    }));
    auto firstAnswer = thread->lastMessage();
    composer.setComposerText("two");
    eventPublisher->sendMessageHotkeyPressed.send();
    provider.release();
    ASSERT_TRUE(time.runUntil([&] { return thread->messages.get().size() == 4 && thread->lastMessage()->status().get() != Status::loading; }));
    time.settle();
    EXPECT_NE(firstAnswer->status().get(), Status::loading);
    EXPECT_EQ(thread->lastMessage()->text.get(), "second");
    EXPECT_FALSE(composer.isResponseInProgress.get());
}

TEST_F(ComposerTest, switchingBackToAStreamingThreadShowsItInProgress) {
    fakes::ChatReply held = fakes::ChatReply::streamed({"slow"});
    held.holdAfter = 1;
    provider.enqueue(held);
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    auto streaming = chat->thread.get();
    composer.setComposerText("q");
    composer.sendMessage();
    ASSERT_TRUE(time.runUntil([&] { return streaming->messages.get().size() == 2; }));
    chat->startNewThread();
    time.settle();
    EXPECT_FALSE(composer.isResponseInProgress.get());
    chat->thread.set(streaming);
    time.settle();
    EXPECT_TRUE(composer.isResponseInProgress.get());
    provider.release();
    ASSERT_TRUE(ended(streaming));
    time.settle();
    EXPECT_FALSE(composer.isResponseInProgress.get());
}

// Each thread has a draft of its own: a table of typing, attaching, tab
// switches and Return in two tabs, A (older) and B (newer), and what each
// thread ends with: the messages sent into it ("+image" when it carried
// one) and the draft it shows.
struct DraftCase {
    const char* name;
    // "A" or "B" switches to that tab; "type:<text>" types; "image"
    // attaches a screenshot; "file" attaches a context item; "return"
    // presses Return.
    std::vector<std::string> steps;
    const char* ends;
};

void PrintTo(const DraftCase& draftCase, std::ostream* out) { *out << draftCase.name; }

class DraftsPerThread : public ComposerTest, public ::testing::WithParamInterface<DraftCase> {};

TEST_P(DraftsPerThread, returnSendsOnlyTheShownThreadsOwnDraft) {
    provider.setDefault(fakes::ChatReply::streamed({"ok"}));
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    auto& tabs = chat->navigationBarViewModel();
    tabs.newTab();
    time.settle();
    ASSERT_EQ(tabs.openTabs.get().size(), 2u);
    const std::map<std::string, std::shared_ptr<Thread>> threads{{"A", tabs.openTabs.get()[0]},
                                                                {"B", tabs.openTabs.get()[1]}};
    const auto shot = dir.path() / "shot.png";
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(shot.string())));

    for (const auto& step : GetParam().steps) {
        if (threads.contains(step)) {
            tabs.selectTab(threads.at(step));
        } else if (step.starts_with("type:")) {
            composer.setComposerText(step.substr(5));
        } else if (step == "image") {
            eventPublisher->screenshotTaken.send(shot);
        } else if (step == "file") {
            composer.addContext(ComposerContext::file("/src/a.h"));
        } else if (step == "return") {
            auto shown = chat->thread.get();
            const size_t before = shown->messages.get().size();
            eventPublisher->sendMessageHotkeyPressed.send();
            time.settle();
            if (shown->messages.get().size() > before) {
                ASSERT_TRUE(ended(shown)) << step;
            }
        }
        time.settle();
    }

    std::ostringstream ends;
    for (const auto& [name, thread] : threads) {
        tabs.selectTab(thread);
        time.settle();
        ends << name << " sent[";
        for (const auto& message : thread->messages.get()) {
            if (!message->isFromUser) continue;
            ends << message->text.get().value_or("") << (message->images.get().empty() ? "" : "+image") << ";";
        }
        ends << "] shows[" << composer.composerText.get() << (composer.imageAttachments.get().empty() ? "" : "+image")
             << "] ";
    }
    ends << "files=" << composer.contexts.get().size();
    EXPECT_EQ(ends.str(), GetParam().ends);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DraftsPerThread,
    ::testing::Values(
        DraftCase{"aDraftLeftInATabIsNotSentFromAnother", {"A", "type:for A", "B", "return"},
                  "A sent[] shows[for A] B sent[] shows[] files=0"},
        DraftCase{"eachTabShowsItsOwnDraft", {"A", "type:one", "B", "type:two", "A", "return"},
                  "A sent[one;] shows[] B sent[] shows[two] files=0"},
        DraftCase{"goingBackAndForthKeepsBoth", {"B", "type:two", "A", "type:one", "B", "A", "B", "return"},
                  "A sent[] shows[one] B sent[two;] shows[] files=0"},
        DraftCase{"sendingInEachClearsOnlyItsOwn", {"A", "type:one", "B", "type:two", "return", "A", "return"},
                  "A sent[one;] shows[] B sent[two;] shows[] files=0"},
        DraftCase{"anImageGoesWithTheThreadItWasAttachedIn", {"A", "image", "B", "type:two", "return", "A", "return"},
                  "A sent[+image;] shows[] B sent[two;] shows[] files=0"},
        DraftCase{"anImageAttachedWaitsInItsThread", {"A", "type:one", "image", "B"},
                  "A sent[] shows[one+image] B sent[] shows[] files=0"},
        DraftCase{"contextItemsStayWithTheComposer", {"A", "file", "B", "type:two", "return"},
                  "A sent[] shows[] B sent[two;] shows[] files=1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A message that could not be sent comes back into the thread it was
// written in, even when another thread is shown by then.
TEST_F(ComposerTest, aFailedSendComesBackIntoTheThreadItWasWrittenIn) {
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    auto shownFirst = chat->thread.get();
    // A thread the store does not hold: the manager sends nothing.
    auto unknown = std::make_shared<Thread>();
    chat->thread.set(unknown);
    composer.setComposerText("lost?");
    composer.sendMessage();
    chat->thread.set(shownFirst);
    composer.setComposerText("here");
    ASSERT_TRUE(time.runUntil(
        [&] { return printed.contains("MessageListVM LLMManage.sendMessage returned nil. Restoring composer."); }));
    time.settle();
    EXPECT_EQ(composer.composerText.get(), "here");
    chat->thread.set(unknown);
    EXPECT_EQ(composer.composerText.get(), "lost?");
}

// The draft reaches the history off the main thread: after a pause of
// typing, when its thread is left and when the program ends; a message on
// its way is kept as the draft until it is in its thread.
TEST_F(ComposerTest, theDraftIsKeptAfterAPauseOfTypingWhenItsThreadIsLeftAndAtTheEnd) {
    fakes::ChatReply held = fakes::ChatReply::streamed({"ok"});
    held.holdAfter = 1;
    provider.setDefault(held);
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    auto first = chat->thread.get();
    // As written so far, whatever the main queue still holds.
    auto written = [&](const std::shared_ptr<Thread>& thread) -> std::string {
        EXPECT_TRUE(HistoryWriter::shared().finish(std::chrono::seconds(10)));
        auto row = database().read([&](db::Database& db) {
            return db.fetchOne<ThreadRecord>("SELECT * FROM thread WHERE id = ?", {thread->id});
        });
        return row ? row->draft.value_or("") : "(no thread)";
    };
    auto stored = [&](const std::shared_ptr<Thread>& thread) {
        time.settle();
        return written(thread);
    };
    const auto pause = MessageComposerViewModel::draftSaveDelay;

    composer.setComposerText("hel");
    time.advance(pause - std::chrono::milliseconds(100));
    composer.setComposerText("hello");
    time.advance(pause - std::chrono::milliseconds(100));
    EXPECT_EQ(stored(first), "(no thread)") << "typing has not paused yet";
    time.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(stored(first), "hello") << "a new thread is stored with its draft";

    composer.setComposerText("hello again");
    chat->startNewThread();
    auto second = chat->thread.get();
    EXPECT_EQ(stored(first), "hello again") << "leaving the thread keeps it at once";
    composer.setComposerText("in the second");
    composer.keepDrafts();
    EXPECT_EQ(stored(second), "in the second");

    composer.setComposerText("a question");
    composer.sendMessage();
    composer.setComposerText("typed meanwhile");
    // The program ends before the message is in its thread.
    composer.keepDrafts();
    EXPECT_EQ(written(second), "a question\ntyped meanwhile");
    ASSERT_TRUE(time.runUntil([&] { return second->messages.get().size() == 2; }));
    EXPECT_EQ(stored(second), "typed meanwhile");
    composer.setComposerText("");
    time.advance(pause);
    EXPECT_EQ(stored(second), "");
    provider.release();
    ASSERT_TRUE(ended(second));
}

// A thread that only its draft stored goes with the draft; the tab stays
// and is stored again when typed in, and once it has a message emptying
// the draft only clears it.
TEST_F(ComposerTest, aDraftEmptiedInANewThreadLeavesNoThreadStored) {
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    auto thread = chat->thread.get();
    auto keptAs = [&](const std::string& typed) -> std::string {
        composer.setComposerText(typed);
        time.advance(MessageComposerViewModel::draftSaveDelay);
        time.settle();
        EXPECT_TRUE(HistoryWriter::shared().finish(std::chrono::seconds(10)));
        auto row = database().read([&](db::Database& db) {
            return db.fetchOne<ThreadRecord>("SELECT * FROM thread WHERE id = ?", {thread->id});
        });
        return row ? "[" + row->draft.value_or("") + "]" : "no thread";
    };

    EXPECT_EQ(keptAs("hello"), "[hello]");
    EXPECT_EQ(keptAs(""), "no thread");
    EXPECT_EQ(keptAs("again"), "[again]") << "typed again, the thread is stored again";
    EXPECT_EQ(keptAs(""), "no thread");

    provider.enqueue(fakes::ChatReply::streamed({"ok"}));
    composer.setComposerText("a question");
    composer.sendMessage();
    ASSERT_TRUE(ended(thread));
    EXPECT_EQ(keptAs("more"), "[more]");
    EXPECT_EQ(keptAs(""), "[]") << "a thread with messages stays";
    EXPECT_EQ(count("message"), 2);
}

// However the program ends around a send, the text is kept once: as the
// draft until the message is stored, as the message from then on.
TEST_F(ComposerTest, aSentTextIsKeptOnceAsTheDraftOrAsItsMessageWhenTheProgramEnds) {
    fakes::ChatReply held = fakes::ChatReply::streamed({"ok"});
    held.holdAfter = 1;
    provider.setDefault(held);
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    auto thread = chat->thread.get();
    // What the history holds once the program has ended now, as at quit.
    auto endsNow = [&] {
        composer.keepDrafts();
        EXPECT_TRUE(HistoryWriter::shared().finish(std::chrono::seconds(10)));
        return database().read([&](db::Database& db) {
            std::string held =
                "draft[" + db.fetchValue<std::string>("SELECT draft FROM thread WHERE id = ?", {thread->id}).value_or("") +
                "] sent[";
            db.forEachRow("SELECT text FROM message WHERE threadId = ? AND isFromUser ORDER BY rowid", {thread->id},
                          [&](const db::Row& row) {
                              held += row.first<std::string>() + ";";
                              return true;
                          });
            return held + "]";
        });
    };
    std::string whenStored;
    auto onStored = eventPublisher->newMessage.sink([&](const std::shared_ptr<Message>& message) {
        // The message is stored in this turn of the main queue; the end
        // comes right after it, before the send has finished.
        if (message->isFromUser) platform::MainQueue::async([&] { whenStored = endsNow(); });
    });

    composer.setComposerText("a question");
    composer.sendMessage();
    composer.setComposerText("typed meanwhile");
    EXPECT_EQ(endsNow(), "draft[a question\ntyped meanwhile] sent[]");
    ASSERT_TRUE(time.runUntil([&] { return !whenStored.empty(); }));
    EXPECT_EQ(whenStored, "draft[typed meanwhile] sent[a question;]");
    provider.release();
    ASSERT_TRUE(ended(thread));
    EXPECT_EQ(endsNow(), "draft[typed meanwhile] sent[a question;]");
}

}  // namespace
}  // namespace quillo
