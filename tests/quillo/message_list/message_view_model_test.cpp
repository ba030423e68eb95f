#include <gtest/gtest.h>

#include "platform/core/task.hpp"
#include "quillo/message_list/message_view_model.hpp"
#include "tests/quillo/message_list/message_list_fixture.hpp"

namespace quillo {
namespace {

using MessageViewModelTest = MessageListTest;

// The text of the first paragraph of the content.
std::string firstParagraph(const std::shared_ptr<const MarkdownViewParser::Converted>& content) {
    if (!content || content->blocks.empty()) return {};
    std::string text;
    if (const auto* paragraph = content->blocks[0]->as<MarkupContent::Paragraph>()) {
        for (const auto& piece : paragraph->children) {
            if (const auto* words = piece.as<InlineMarkupContent::Text>()) text += words->text;
        }
    }
    return text;
}

std::string shown(const MessageViewModel& model) { return firstParagraph(model.content.get()); }

TEST_F(MessageViewModelTest, AStreamingAnswerEndsShowingItsWholeText) {
    auto thread = std::make_shared<Thread>();
    auto answer = add(*thread, "", false, Status::loading);
    auto model = MessageViewModel::make(answer, Size{}, true);
    std::vector<std::string> documents;
    auto published = model->content.sink(
        [&](const std::shared_ptr<const MarkdownViewParser::Converted>& content) {
            documents.push_back(firstParagraph(content));
        });

    // Chunks arrive faster than they are parsed: the parses in between may
    // be skipped, but the last text always shows and never an older one after it.
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "word" + std::to_string(i) + " ";
        answer->text = text;
    }
    answer->text = std::nullopt;  // an absent text keeps the last document
    time.advance(MessageViewModel::kStreamingFrame);
    EXPECT_EQ(shown(*model), text.substr(0, text.size() - 1));
    EXPECT_FALSE(model->isDocumentCurrent());  // the message has no text now
    EXPECT_EQ(model->documentSize(), text.size());
    for (size_t i = 1; i < documents.size(); ++i) EXPECT_GE(documents[i].size(), documents[i - 1].size());

    // Complete: further changes are not followed.
    answer->text = "final";
    answer->setStatus(Status::complete);
    time.settle();
    EXPECT_EQ(shown(*model), "final");
    answer->text = "after completion";
    time.settle();
    EXPECT_EQ(shown(*model), "final");
}

// Texts that come within a streaming frame of the last parse would be
// replaced before they could be shown: only the latest is parsed, once the
// frame is over. The first words and the answer's end are parsed at once.
TEST_F(MessageViewModelTest, WhileAnAnswerStreamsOnlyTheLatestTextOfAFrameIsParsed) {
    auto thread = std::make_shared<Thread>();
    auto answer = add(*thread, "", false, Status::loading);
    auto model = MessageViewModel::make(answer, Size{}, true);
    time.settle();
    int published = 0;
    auto counted = model->content.sinkChanges([&](const auto&) { ++published; });

    answer->text = "first";
    time.settle();
    EXPECT_EQ(shown(*model), "first");
    EXPECT_EQ(published, 1);

    // Each text has time to be parsed before the next comes, but all come
    // within the frame.
    std::string text = "first";
    for (int i = 0; i < 10; ++i) {
        text += " word" + std::to_string(i);
        answer->text = text;
        time.settle();
    }
    EXPECT_EQ(shown(*model), "first");
    EXPECT_EQ(published, 1);
    time.advance(MessageViewModel::kStreamingFrame);
    EXPECT_EQ(shown(*model), text);
    EXPECT_EQ(published, 2);

    // The end shows the last text without waiting for the frame.
    text += " last";
    answer->text = text;
    time.settle();
    answer->setStatus(Status::complete);
    time.settle();
    EXPECT_EQ(shown(*model), text);
    EXPECT_EQ(published, 3);
    EXPECT_TRUE(model->isDocumentCurrent());
}

TEST_F(MessageViewModelTest, AFailedAnswerKeepsFollowingItsText) {
    auto thread = std::make_shared<Thread>();
    auto answer = add(*thread, "partial", false, Status::loading);
    auto model = MessageViewModel::make(answer, std::nullopt, false);
    answer->setStatus(Status::error);
    answer->text = "partial and more";
    time.advance(MessageViewModel::kStreamingFrame);
    EXPECT_EQ(shown(*model), "partial and more");
    EXPECT_FALSE(model->render.get());
    EXPECT_FALSE(model->size.get());
}

// A streaming answer past the rendering cap shows its rest from the
// answer's own bytes: no block holds a copy of megabytes of text, while it
// streams or once it ended.
TEST_F(MessageViewModelTest, TheRestOfALongAnswerIsShownFromTheAnswersOwnText) {
    auto thread = std::make_shared<Thread>();
    auto answer = add(*thread, "", false, Status::loading);
    auto model = MessageViewModel::make(answer, Size{}, true);
    auto restSharesTheAnswer = [&] {
        const auto content = model->content.get();
        const auto* rest = content && !content->blocks.empty() ? content->blocks.back()->as<MarkupContent::Text>()
                                                                : nullptr;
        if (!rest) return ::testing::AssertionFailure() << "no text as written at the end";
        const auto text = *answer->text.get();
        if (rest->text.data() < text.data() || rest->text.data() + rest->text.size() != text.data() + text.size())
            return ::testing::AssertionFailure() << "a copy of " << rest->text.size() << " bytes";
        return ::testing::AssertionSuccess();
    };
    const std::string line = "Some words here, and a few more of them.\n\n";
    platform::SharedTextBuilder text;
    for (size_t size : {300 * 1024, 400 * 1024}) {
        while (text.size() < size) text.append(line);
        answer->text = text.text();
        time.advance(MessageViewModel::kStreamingFrame);
        EXPECT_TRUE(restSharesTheAnswer()) << size;
    }
    answer->setStatus(Status::complete);
    time.settle();
    EXPECT_TRUE(restSharesTheAnswer());
}

TEST_F(MessageViewModelTest, MadeInATaskTheDocumentIsThereAtOnce) {
    auto thread = std::make_shared<Thread>();
    auto message = add(*thread, "# Title\n\nbody", true);
    auto made = platform::Task<std::shared_ptr<MessageViewModel>>::run(
        [&] { return MessageViewModel::make(message, Size{300, 40}, false); });
    time.settle();
    auto model = made.value();
    ASSERT_TRUE(model->content.get());
    ASSERT_EQ(model->content.get()->blocks.size(), 2u);
    EXPECT_TRUE(model->isDocumentCurrent());
    EXPECT_EQ(model->size.get(), (Size{300, 40}));
}

// Out of view, only a finished answer lets go of its blocks: one still
// streaming keeps them, and one shown keeps them until its view goes.
TEST_F(MessageViewModelTest, OnlyAFinishedAnswerNoViewShowsLetsGoOfItsBlocks) {
    auto thread = std::make_shared<Thread>();
    auto streaming = MessageViewModel::make(add(*thread, "Still *coming*", false, Status::loading), Size{}, true);
    auto shownAnswer = MessageViewModel::make(add(*thread, "Shown *here*"), Size{}, true);
    auto unseen = MessageViewModel::make(add(*thread, "Out of *view*"), Size{}, true);
    shownAnswer->viewAppeared();
    time.advance(MessageViewModel::unseenContentKept + platform::seconds(1));
    EXPECT_EQ(shown(*streaming), "Still ");
    EXPECT_EQ(shown(*shownAnswer), "Shown ");
    EXPECT_FALSE(unseen->content.get());
    EXPECT_TRUE(unseen->isContentReleased());

    shownAnswer->viewGone();
    unseen->viewAppeared();
    time.advance(MessageViewModel::unseenContentKept + platform::seconds(1));
    EXPECT_FALSE(shownAnswer->content.get());
    EXPECT_EQ(shown(*unseen), "Out of ") << "parsed again for the view that shows it";
    EXPECT_FALSE(unseen->isContentReleased());
}

}  // namespace
}  // namespace quillo
