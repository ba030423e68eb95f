#include "quillo/chat_window/message_composer_view_model.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/quillo/chat_window/chat_window_fixture.hpp"
#include "tests/support/polling.hpp"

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
    auto chat = makeChat();
    auto& composer = chat->composerViewModel();
    auto curlLoaded = [] {
        std::ifstream maps("/proc/self/maps");
        const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
        return mapped.find("libcurl") != std::string::npos;
    };
    composer.setComposerText("");
    ASSERT_FALSE(curlLoaded());
    composer.setComposerText("H");
    EXPECT_TRUE(testing_support::eventually(curlLoaded, std::chrono::seconds(10)));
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

}  // namespace
}  // namespace quillo
