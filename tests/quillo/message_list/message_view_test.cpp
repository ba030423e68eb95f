#include <gtest/gtest.h>

#include <QLabel>
#include <thread>

#include "platform/ui/appearance.hpp"
#include "quillo/llm/chat_provider.hpp"
#include "quillo/markdown/arena_recycler.hpp"
#include "quillo/markdown/custom_markdown_view.hpp"
#include "quillo/message_list/message_view.hpp"
#include "tests/quillo/message_list/message_list_fixture.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo {
namespace {

class MessageViewTest : public MessageListTest {
protected:
    MessageViewTest() {
        column.setAttribute(Qt::WA_DontShowOnScreen);
        column.show();
    }

    std::unique_ptr<MessageView> show(const std::shared_ptr<Message>& message, bool render = true) {
        auto view = std::make_unique<MessageView>(MessageViewModel::make(message, std::nullopt, render), &column);
        view->show();
        time.settle();
        view->sync();
        return view;
    }

    static QStringList labels(const QWidget& view) {
        QStringList texts;
        for (auto* label : view.findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) texts << label->text();
        }
        return texts;
    }

    QWidget column;
};

TEST_F(MessageViewTest, SenderHeaderAndBody) {
    auto thread = std::make_shared<Thread>();
    auto question = show(add(*thread, "", true));
    EXPECT_EQ(labels(*question), QStringList{"You "});
    EXPECT_EQ(question->findChildren<QLabel*>().size(), 2);  // and the hammer
    // No text: an empty bubble under the header, no image row.
    const int emptyHeight = question->heightForWidth(300);
    EXPECT_GT(emptyHeight, 0);

    auto answer = show(add(*thread, "Plain **answer**."));
    EXPECT_EQ(labels(*answer).front(), "ChatGPT");
    // The assistant's purple, in the shade that reads on this appearance.
    EXPECT_EQ(answer->findChildren<QLabel*>().front()->palette().color(QPalette::WindowText),
              platform::ui::isDarkAppearance() ? QColor(191, 140, 255) : QColor(100, 40, 180));
    EXPECT_GT(answer->heightForWidth(300), emptyHeight);
}

TEST_F(MessageViewTest, AnotherServersAnswerIsTheAssistants) {
    testing_support::ScopedEnv local(ChatProvider::baseURLEnvironment, "http://localhost:8080");
    auto thread = std::make_shared<Thread>();
    EXPECT_EQ(labels(*show(add(*thread, "An answer."))).front(), "Assistant");
}

TEST_F(MessageViewTest, AnAnswerThatEndedEarlySaysWhyUnderIt) {
    auto thread = std::make_shared<Thread>();
    auto message = add(*thread, "The first half", false, Status::loading);
    auto view = show(message);
    EXPECT_EQ(labels(*view), QStringList{"ChatGPT"});
    const int whole = view->heightForWidth(300);
    message->interrupt("The request timed out.");
    time.settle();
    view->sync();
    EXPECT_EQ(labels(*view), (QStringList{"ChatGPT", "interrupted: The request timed out."}));
    EXPECT_GT(view->heightForWidth(300), whole);
    for (auto appearance : {platform::ui::Appearance::light, platform::ui::Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        auto shown = show(message);
        shown->resize(300, shown->heightForWidth(300));
        auto* line = shown->findChildren<QLabel*>().back();
        testing_support::expectPicture(*shown, {testing_support::claim(*line, shown.get())});
    }

    // Read back from the history, it says the same.
    auto stored = std::make_shared<Message>(platform::Uuid::random(), thread->id, platform::Clock::current().date(),
                                            "Text", false, std::vector<LLMImage>{}, Status::error, "Quit");
    EXPECT_EQ(labels(*show(stored)), (QStringList{"ChatGPT", "interrupted: Quit"}));
    // A server's message shows its bidi controls instead of turning around.
    auto reversed = std::make_shared<Message>(platform::Uuid::random(), thread->id, platform::Clock::current().date(),
                                              "Text", false, std::vector<LLMImage>{}, Status::error,
                                              "Retry at \u2067https://example.com\u2069");
    EXPECT_EQ(labels(*show(reversed)),
              (QStringList{"ChatGPT", "interrupted: Retry at <U+2067>https://example.com<U+2069>"}));
}

TEST_F(MessageViewTest, WithoutRenderItDrawsNothingUntilTurnedOn) {
    auto thread = std::make_shared<Thread>();
    auto view = show(add(*thread, "Some text"), false);
    EXPECT_FALSE(view->isRendered());
    EXPECT_EQ(view->heightForWidth(300), 0);
    EXPECT_TRUE(view->findChildren<QLabel*>().isEmpty());

    view->model()->render = true;
    time.settle();
    EXPECT_TRUE(view->isRendered());
    EXPECT_GT(view->heightForWidth(300), 0);
}

// A long answer gets its blocks over several turns of the main queue, not in
// one: each slice is announced, and the view ends with every block built.
TEST_F(MessageViewTest, ALongAnswerIsBuiltOverSeveralTurns) {
    constexpr int kParagraphs = 1000;  // far more than one slice of time builds
    std::string text;
    for (int i = 0; i < kParagraphs; ++i) text += "Paragraph " + std::to_string(i) + ".\n\n";
    auto thread = std::make_shared<Thread>();
    auto message = add(*thread, text);
    // Made off the main thread, the model holds its document at once.
    std::shared_ptr<MessageViewModel> model;
    std::thread([&] { model = MessageViewModel::make(message, std::nullopt, true); }).join();

    MessageView view(model, &column);
    int slices = 0;
    view.setGrowthHandler([&] { ++slices; });
    view.show();
    auto* body = view.findChild<CustomMarkdownView*>();
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(view.isRendered());
    EXPECT_FALSE(view.isComplete());
    const auto firstSlice = body->blockViews().size();
    EXPECT_GE(firstSlice, size_t(BlockStack::kMinChangedPerCall));
    EXPECT_LT(firstSlice, size_t(kParagraphs));
    const int firstHeight = view.heightForWidth(300);

    time.settle();
    view.sync();
    EXPECT_TRUE(view.isComplete());
    EXPECT_EQ(body->blockViews().size(), size_t(kParagraphs));
    EXPECT_GT(slices, 0);
    EXPECT_GT(view.heightForWidth(300), firstHeight);
}

// A finished answer keeps the blocks it shows but not the parse tree they
// were made from, whether it streamed or was made whole, and whichever
// thread made its model: the tree's pieces are all given back.
TEST_F(MessageViewTest, AFinishedAnswerKeepsItsBlocksButNoParseTree) {
    constexpr int kParagraphs = 300;
    std::string text;
    for (int i = 0; i < kParagraphs; ++i) text += "Paragraph " + std::to_string(i) + " with *emphasis*.\n\n";
    auto& arenas = md::ArenaRecycler::shared();
    enum class Made { streamed, whole, wholeInATask };
    for (const Made made : {Made::streamed, Made::whole, Made::wholeInATask}) {
        SCOPED_TRACE(int(made));
        time.settle();
        const size_t before = arenas.usedBytes();
        auto thread = std::make_shared<Thread>();
        auto message = add(*thread, made == Made::streamed ? "" : text, false,
                           made == Made::streamed ? Status::loading : Status::complete);
        std::shared_ptr<MessageViewModel> model;
        if (made == Made::wholeInATask)
            std::thread([&] { model = MessageViewModel::make(message, std::nullopt, true); }).join();
        else
            model = MessageViewModel::make(message, std::nullopt, true);
        MessageView view(model, &column);
        view.show();
        if (made == Made::streamed) {
            for (size_t end = 0; end < text.size(); end += text.size() / 10) {
                message->text = text.substr(0, end);
                time.settle();
            }
            message->text = text;
            time.settle();
            EXPECT_GT(arenas.usedBytes(), before) << "while it streams, the last parse is kept for the next";
            message->setStatus(Status::complete);
        }
        time.settle();
        view.sync();
        EXPECT_TRUE(view.isComplete());
        EXPECT_EQ(view.findChild<CustomMarkdownView*>()->blockViews().size(), size_t(kParagraphs));
        EXPECT_TRUE(model->isDocumentCurrent());
        EXPECT_EQ(arenas.usedBytes(), before) << "the parse tree is kept";
    }
}

}  // namespace
}  // namespace quillo
