#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <functional>

#include "platform/core/main_queue.hpp"
#include "quillo/llm/openai_api.hpp"
#include "quillo/markdown/code_lines_view.hpp"
#include "quillo/markdown/custom_markdown_view.hpp"
#include "quillo/markdown/image_loader.hpp"
#include "quillo/markdown/inline_markup_content_view.hpp"
#include "quillo/markdown/rich_text_label.hpp"
#include "quillo/markdown/markup_content_view.hpp"
#include "quillo/markdown/link_opening.hpp"
#include "quillo/message_list/message_list_view.hpp"
#include "quillo/message_list/message_list_view_shadow.hpp"
#include "quillo/message_list/message_view.hpp"
#include "quillo/shell/about.hpp"
#include "tests/fakes/loopback/connection_tap.hpp"
#include "tests/quillo/message_list/message_list_fixture.hpp"
#include "tests/support/polling.hpp"
#include "tests/quillo/markdown/text_rows_in_picture.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo {
namespace {

using platform::seconds;

const char* const kCodeAnswer =
    "Here is the loop:\n\n```swift\nfor item in items {\n    print(item)\n}\n```\n\nIt prints every item.";
const char* const kTableAnswer =
    "| Name | Kind |\n|------|------|\n| list | view |\n| store | actor |\n\nTwo **rows**, as asked.";

class MessageListViewTest : public MessageListTest {
protected:
    static constexpr int kWidth = 415;
    static constexpr int kHeight = 600;

    // A user message with a 300 x 200 picture attached.
    std::shared_ptr<Message> addWithPicture(Thread& thread) {
        const auto file = dir / "picture.png";
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(QColor(70, 130, 180));
        EXPECT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG"));
        auto image = LLMImage::initFrom(file);
        EXPECT_TRUE(image);
        auto message = std::make_shared<Message>(platform::Uuid::random(), thread.id,
                                                 platform::Clock::current().date(), "What is in this picture?", true,
                                                 std::vector<LLMImage>{*image}, Status::loading);
        thread.addMessage(message);
        message->setStatus(Status::complete);
        return message;
    }

    // Rounds of question, code answer, picture, table answer.
    std::shared_ptr<Thread> mixedThread(int rounds) {
        auto thread = storedThread(0);
        for (int i = 0; i < rounds; ++i) {
            add(*thread, "How do I loop over items? (" + std::to_string(i) + ")", true);
            add(*thread, kCodeAnswer);
            addWithPicture(*thread);
            add(*thread, kTableAnswer);
        }
        return thread;
    }

    // As the chat window places them: the message list, and over it the
    // hidden measuring list; shown, unless the test shows it later.
    void openWindow(const std::shared_ptr<Thread>& thread, bool shown = true) {
        chatThread.set(thread);
        shadowModel = MessageListViewShadowModel::make();
        listModel = MessageListViewModel::make(chatThread, shadowModel);
        window = std::make_unique<QWidget>();
        window->resize(kWidth, kHeight);
        listView = new MessageListView(listModel, window.get());
        listView->setGeometry(window->rect());
        auto* shadowView = new MessageListViewShadow(shadowModel, window.get());
        shadowView->setGeometry(window->rect());
        if (!shown) return;
        window->show();
        time.advance(seconds(1));
    }

    int viewportBottom() const {
        auto* scroll = listView->scrollArea();
        return scroll->verticalScrollBar()->value() + scroll->viewport()->height();
    }

    platform::Published<std::shared_ptr<Thread>> chatThread;
    std::shared_ptr<MessageListViewShadowModel> shadowModel;
    std::shared_ptr<MessageListViewModel> listModel;
    std::unique_ptr<QWidget> window;
    MessageListView* listView = nullptr;
};

TEST_F(MessageListViewTest, MeasuredMixedThreadFollowsItsEndAndBuildsOnlyRowsNearTheViewport) {
    auto first = storedThread(1);
    auto mixed = mixedThread(6);
    openWindow(first);
    // Idle: every stored message is measured off-screen.
    time.advance(seconds(6));
    auto shadowThread = shadowModel->actor.getShadowThread(mixed->id, {});
    ASSERT_TRUE(shadowThread->isReady());

    chatThread.set(mixed);
    time.advance(seconds(1));
    ASSERT_EQ(listView->rowCount(), 24);
    EXPECT_FALSE(listModel->autoMessageWidth.get());
    EXPECT_LT(listView->builtRowCount(), 24);
    EXPECT_GT(listView->builtRowCount(), 0);
    const int width = listView->messageWidth();
    for (int i = 0; i < listView->rowCount(); ++i) {
        const auto model = listModel->messages.get()[i];
        const auto size = model->size.get();
        ASSERT_TRUE(size) << i;
        EXPECT_EQ(size->width, width);
        const int padding = model->message->isFromUser ? MessageListView::kUserMessagePadding
                                                       : MessageListView::kAnswerPadding;
        EXPECT_GE(listView->rowGeometry(i).height(), size->height + padding) << i;
        // The visible row is as tall as its measurement.
        if (auto* view = listView->rowView(i)) {
            EXPECT_EQ(view->heightForWidth(width), size->height) << i;
        }
    }
    const auto last = listView->rowGeometry(listView->rowCount() - 1);
    EXPECT_EQ(last.bottom() + 1, viewportBottom());
    // The picture row is sized from the PNG header before any decoding.
    const auto pictureRow = listModel->messages.get()[2];
    EXPECT_EQ(pictureRow->imageSizes.get().begin()->second, (Size{300, 200}));
    for (auto appearance : {platform::ui::Appearance::light, platform::ui::Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        time.settle();
        testing_support::expectPicture(*window, testing_support::textRowsIn(*window));
    }
    time.settle();

    // A streamed answer keeps the end in view.
    add(*mixed, "And in Kotlin?", true);
    auto answer = add(*mixed, "", false, Status::loading);
    time.settle();
    std::string text = "Like this:\n\n```kotlin\n";
    for (int line = 0; line < 30; ++line) {
        text += "println(" + std::to_string(line) + ")\n";
        answer->text = text;
        time.settle();
    }
    answer->text = text + "```\n";
    answer->setStatus(Status::complete);
    time.advance(seconds(0.5));
    EXPECT_EQ(listView->rowGeometry(listView->rowCount() - 1).bottom() + 1, viewportBottom());
    EXPECT_LT(listView->builtRowCount(), listView->rowCount());

    // The user scrolls up: the next answer streams in without moving the list.
    auto* bar = listView->scrollArea()->verticalScrollBar();
    time.advance(seconds(2));
    bar->setValue(bar->value() - 400);
    time.settle();
    EXPECT_FALSE(listModel->isAutoScrollEnabled());
    const int userPosition = bar->value();
    auto next = add(*mixed, "", false, Status::loading);
    for (int chunk = 0; chunk < 10; ++chunk) {
        next->text = std::string(static_cast<size_t>(chunk + 1) * 40, 'x');
        time.settle();
    }
    next->setStatus(Status::complete);
    time.advance(seconds(0.5));
    EXPECT_EQ(bar->value(), userPosition);
    EXPECT_GT(listModel->triggerAutoScroll.get(), 0);  // asked, not done
}

TEST_F(MessageListViewTest, NearTheTopTheOlderPageComesInFrontWithTheShownRowInPlace) {
    // A thread of 700 stored messages, read as the chat reads it at start.
    const auto id = platform::Uuid::random();
    const auto start = platform::Clock::current().date();
    AppDatabase::shared().dbWriter().write([&](db::Database& db) {
        db.insert(ThreadRecord{id, start, "long"});
        for (int i = 0; i < 700; ++i) {
            db.insert(MessageRecord{platform::Uuid::random(), id, start + std::chrono::milliseconds(i),
                                    "message " + std::to_string(i), i % 2 == 0});
        }
    });
    auto loader = std::make_shared<ThreadLoader>();
    DependencyInjector::registerService(loader);
    auto loaded = loader->loadThreads(1, 0);
    ASSERT_EQ(loaded.size(), 1u);
    auto thread = loaded[0];
    threadStore->threads.set({{thread->id, thread}});
    threadStore->sortedThreads.set({thread->id});
    openWindow(thread);
    time.advance(seconds(2));
    ASSERT_EQ(listView->rowCount(), 500);

    auto* bar = listView->scrollArea()->verticalScrollBar();
    const int screen = listView->scrollArea()->viewport()->height();
    // Two screens from the top first: the rows there are built, and nothing
    // older comes yet.
    bar->setValue(2 * screen);
    time.settle();
    ASSERT_EQ(listView->rowCount(), 500);
    const auto firstRowIn = [&] {
        int row = 0;
        while (listView->rowGeometry(row).bottom() < bar->value()) ++row;
        return row;
    };
    const int built = firstRowIn();
    const QPointer<MessageView> builtView = listView->rowView(built);
    ASSERT_TRUE(builtView);
    // Within a screen of the top: the page before comes in front, and the
    // first visible row keeps its place.
    bar->setValue(screen / 2);
    const int shown = firstRowIn();
    const auto firstShown = listModel->messages.get()[shown]->message;
    const int shownAt = listView->rowGeometry(shown).top() - bar->value();
    ASSERT_TRUE(time.runUntil([&] { return listView->rowCount() == 700; }));
    time.settle();
    EXPECT_EQ(listModel->messages.get()[shown + 200]->message, firstShown);
    EXPECT_EQ(listView->rowGeometry(shown + 200).top() - bar->value(), shownAt);
    // The rows listed before keep their views.
    EXPECT_EQ(listView->rowView(built + 200), builtView.data());
    EXPECT_EQ(thread->messages.get().front()->text.get(), "message 0");
    EXPECT_FALSE(thread->olderMessages);
    // The measurement store counts the new rows too.
    EXPECT_EQ(shadowModel->actor.getShadowThread(thread->id, seconds(0))->messageCount(), 700);
    for (auto appearance : {platform::ui::Appearance::light, platform::ui::Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        time.settle();
        testing_support::expectPicture(*window, testing_support::textRowsIn(*window), "older page");
    }

    // Nothing older is left: the top stays as it is.
    bar->setValue(0);
    time.settle();
    EXPECT_EQ(listView->rowCount(), 700);
}

TEST_F(MessageListViewTest, AnAnswerLeftBehindGoesOutOfSightAtOnceAndIsDeletedOverTheTurnsAfter) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "Paragraph " + std::to_string(i) + " of a long answer.\n\n";
    auto thread = storedThread(1);
    add(*thread, text);
    openWindow(thread);
    time.settle();
    ASSERT_EQ(listView->rowCount(), 2);
    const QPointer<MessageView> answer = listView->rowView(1);
    ASSERT_TRUE(answer && answer->isComplete());
    std::vector<QPointer<QWidget>> answerWidgets{answer.data()};
    for (auto* widget : answer->findChildren<QWidget*>()) answerWidgets.emplace_back(widget);
    auto rows = listModel->messages.get();
    const std::weak_ptr<MessageViewModel> answerModel = rows.back();

    // The row leaves the list, as it does when the user opens another thread.
    rows.pop_back();
    listModel->messages = rows;
    rows.clear();
    const auto oneTurn = [] { platform::MainQueue::runReady(std::chrono::steady_clock::now()); };
    for (int turn = 0; turn < 10 && listView->rowCount() == 2; ++turn) oneTurn();
    ASSERT_EQ(listView->rowCount(), 1);
    ASSERT_TRUE(answer) << "deleted in the turn that took its row out";
    EXPECT_FALSE(answer->geometry().intersects(listView->scrollArea()->widget()->rect()));
    // Each turn after deletes some of it: however slow the machine, it is
    // gone within a turn per block, and nothing of it is left.
    for (int turn = 0; turn < 310 && answer; ++turn) oneTurn();
    EXPECT_FALSE(answer);
    EXPECT_EQ(std::count_if(answerWidgets.begin(), answerWidgets.end(), [](const auto& widget) { return widget; }), 0);
    time.settle();
    EXPECT_TRUE(answerModel.expired());
}

// A long answer holds the widgets of its blocks near the viewport only; the
// others are dropped and keep their place: wherever the list is scrolled
// to, every block in view shows at once, before the new place is painted;
// once the list settles the answer holds a few chunks of blocks, not all of
// them; a block holding the focus (a selection to copy) stays; and the list
// keeps its height and its place when the window is closed and opened again.
TEST_F(MessageListViewTest, ALongAnswerHoldsOnlyTheBlocksNearTheViewport) {
    constexpr size_t kParagraphs = 1200;
    std::string text;
    for (size_t i = 0; i < kParagraphs; ++i) text += "Paragraph " + std::to_string(i) + " of a long answer.\n\n";
    auto thread = storedThread(1);
    add(*thread, text);
    openWindow(thread);
    time.settle();
    auto* answer = listView->rowView(1);
    ASSERT_TRUE(answer && answer->isComplete());
    auto* body = answer->findChild<CustomMarkdownView*>();
    const auto& blocks = body->blockViews();
    ASSERT_EQ(blocks.size(), kParagraphs);
    auto* area = listView->scrollArea();
    auto* bar = area->verticalScrollBar();
    const int answerHeight = listView->rowGeometry(1).height();
    auto built = [&] { return size_t(std::count_if(blocks.begin(), blocks.end(), [](auto* block) { return block; })); };
    // Every chunk of blocks in view shows, built.
    auto checkInView = [&](const std::string& when) {
        int inView = 0;
        for (auto* chunk : body->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            const QRect place(chunk->mapTo(area->viewport(), QPoint()), chunk->size());
            if (!place.intersects(area->viewport()->rect())) continue;
            ++inView;
            EXPECT_TRUE(chunk->isVisible()) << when;
            EXPECT_FALSE(chunk->findChildren<MarkupContentView*>().isEmpty()) << when << ": a chunk in view is empty";
        }
        EXPECT_GT(inView, 0) << when;
    };
    // Settled, the answer holds a few chunks' widgets.
    auto checkBound = [&](const std::string& when) {
        time.settle();
        EXPECT_LE(built(), 6 * BlockStack::kChunkSize) << when;
        // Every chunk keeps a holder of its own, built or not.
        const size_t holders = body->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size();
        EXPECT_LE(size_t(answer->findChildren<QWidget*>().size()), 6 * BlockStack::kChunkSize * 4 + holders) << when;
        EXPECT_EQ(listView->rowGeometry(1).height(), answerHeight) << when;
    };
    EXPECT_EQ(bar->value(), bar->maximum());
    checkInView("at the end");
    checkBound("at the end");
    for (int value = bar->maximum(); value >= 0; value -= area->viewport()->height() * 3 / 2) {
        bar->setValue(value);
        checkInView("scrolled to " + std::to_string(value));
    }
    checkBound("scrolled through");
    // A jump across the answer, as a drag of the scroll bar makes.
    bar->setValue(bar->maximum() / 3);
    checkInView("jumped to a third");
    bar->setValue(0);
    checkInView("at the top");
    checkBound("at the top");

    // The focus in the first block, as a selection to copy puts it there,
    // keeps that block while the view goes to the end and back.
    QApplication::setActiveWindow(window.get());
    auto* first = blocks[0]->findChild<RichTextLabel*>();
    ASSERT_TRUE(first);
    first->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), first);
    QPointer<RichTextLabel> kept(first);
    bar->setValue(bar->maximum());
    checkBound("at the end with the focus at the top");
    EXPECT_TRUE(kept) << "the block holding the focus was dropped";
    bar->setValue(0);
    time.settle();
    EXPECT_EQ(kept, blocks[0] ? blocks[0]->findChild<RichTextLabel*>() : nullptr);
    first->clearFocus();

    const int middle = bar->maximum() / 2;
    bar->setValue(middle);
    time.settle();
    EXPECT_EQ(bar->value(), middle);
    // The first message is measured once built, at the top.
    const int contentHeight = area->widget()->height();
    window->hide();
    QCoreApplication::processEvents();
    window->show();
    time.settle();
    EXPECT_EQ(bar->value(), middle);
    EXPECT_EQ(area->widget()->height(), contentHeight);
    checkInView("opened again");
}

// Every text received is on screen within a streaming frame of its
// arrival, and a row is as tall as its content: a paragraph that wraps once
// more as the stream pauses, long code coloured after the answer ended, a
// long answer opened again.
TEST_F(MessageListViewTest, EveryTextReceivedIsOnScreenWithinAFrame) {
    // The main queue and Qt's posted events, as one streaming frame runs them.
    const auto oneFrame = [&] {
        time.advance(MessageViewModel::kStreamingFrame);
        QCoreApplication::processEvents();
        time.settle();
    };
    // Each text of the row's view is drawn whole inside the row, and the
    // row's end is in view.
    const auto expectWhole = [&](int index, const std::string& when) {
        auto* view = listView->rowView(index);
        ASSERT_TRUE(view) << when;
        EXPECT_EQ(listView->rowGeometry(index).bottom() + 1, viewportBottom()) << when << ": the row's end is out of view";
        EXPECT_EQ(view->height() + MessageListView::kAnswerPadding, listView->rowGeometry(index).height()) << when;
        for (auto* text : view->findChildren<QWidget*>()) {
            if (!text->isVisibleTo(view) || !(qobject_cast<TextDocumentView*>(text) || qobject_cast<CodeLinesView*>(text))) {
                continue;
            }
            const QRect place(text->mapTo(view, QPoint()), text->size());
            EXPECT_TRUE(view->rect().contains(place)) << when << ": a text is cut at the row's end";
            if (auto* document = qobject_cast<TextDocumentView*>(text)) {
                EXPECT_GE(document->height(), document->heightForWidth(document->width())) << when << ": a text is cut";
            }
        }
    };
    auto thread = storedThread(20);
    openWindow(thread);
    time.settle();

    auto answer = add(*thread, "", false, Status::loading);
    std::string text;
    for (int word = 1; word <= 40; ++word) {
        text += "word" + std::to_string(word) + " ";
        answer->text = text;
        oneFrame();
        expectWhole(20, "word " + std::to_string(word));
        if (HasFailure()) break;
    }
    auto* label = listView->rowView(20)->findChild<RichTextLabel*>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->attributedText().string(), text.substr(0, text.size() - 1));
    answer->setStatus(Status::complete);
    oneFrame();

    // Long code streamed fast: its colours come after the answer ended.
    auto code = add(*thread, "", false, Status::loading);
    std::string body = "```swift\n";
    for (int line = 0; body.size() < 200 * 1024; ++line) body += "let value" + std::to_string(line) + " = [1, 2, 3]\n";
    for (size_t end = 40 * 1024; end < body.size(); end += 40 * 1024) {
        code->text = body.substr(0, end);
        oneFrame();
    }
    code->text = body + "```\n\nEnd.";
    code->setStatus(Status::complete);
    for (int frame = 0; frame < 20; ++frame) oneFrame();
    time.advance(seconds(1));
    oneFrame();
    expectWhole(21, "long code");
    auto* lines = listView->rowView(21)->findChild<CodeLinesView*>();
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->shownLine(lines->lineCount() - 1).left(9), "let value");
}

// A long answer streamed while the list follows: content placed again (a
// paragraph turning into a heading or a table, a row measured) moves the
// list, which is never the user scrolling up; the end stays in view while
// it streams and after it ends.
TEST_F(MessageListViewTest, FollowingTheEndSurvivesTheListPlacingItsContentAgain) {
    auto thread = storedThread(6);
    openWindow(thread);
    time.settle();
    add(*thread, "Write it all.", true);
    auto answer = add(*thread, "", false, Status::loading);
    std::string text;
    int section = 0;
    while (text.size() < 30 * 1024) {
        const std::string n = std::to_string(section++);
        for (const std::string& piece : std::vector<std::string>{
                 "Section " + n + " opens with a paragraph long enough to wrap over a few lines of the bubble. ",
              "It goes on a little.\n", "Section " + n + " heading\n", "===\n\n", "| key | value |\n",
              "|-----|-------|\n", "| " + n + " | x |\n\n", "```swift\nlet v" + n + " = 1\n", "```\n\n"}) {
            text += piece;
            answer->text = text;
            time.advance(seconds(0.05));
            QCoreApplication::processEvents();
            ASSERT_TRUE(listModel->isAutoScrollEnabled()) << "following stopped at " << text.size() << " bytes";
            ASSERT_EQ(listView->rowGeometry(listView->rowCount() - 1).bottom() + 1, viewportBottom())
                << "the end left the view at " << text.size() << " bytes";
        }
    }
    answer->setStatus(Status::complete);
    for (int i = 0; i < 10; ++i) {
        time.advance(seconds(0.2));
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(listModel->isAutoScrollEnabled());
    EXPECT_EQ(listView->rowGeometry(listView->rowCount() - 1).bottom() + 1, viewportBottom()) << "after the end";
}

// A list that loads while its window is hidden shows its end once shown.
TEST_F(MessageListViewTest, AListLoadedWhileHiddenShowsItsEndWhenShown) {
    openWindow(storedThread(60), false);
    time.advance(seconds(3));
    ASSERT_EQ(listView->rowCount(), 60);
    window->show();
    time.settle();
    QCoreApplication::processEvents();
    time.settle();
    auto* bar = listView->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the list opened at the top";
    EXPECT_EQ(listView->rowGeometry(59).bottom() + 1, viewportBottom());
    EXPECT_TRUE(listModel->isAutoScrollEnabled());
}

// Switched away from and back, a thread shows where the user left it: the
// same row at the same offset, not following its end; one left at its end
// comes back at its end.
TEST_F(MessageListViewTest, AThreadSwitchedAwayFromAndBackShowsWhereTheUserLeftIt) {
    auto scrolledUp = mixedThread(10);
    auto atItsEnd = mixedThread(10);
    openWindow(scrolledUp);
    time.advance(seconds(6));  // measured off-screen
    auto* bar = listView->scrollArea()->verticalScrollBar();
    const auto place = [&] {
        for (int i = 0; i < listView->rowCount(); ++i) {
            const QRect row = listView->rowGeometry(i);
            if (row.bottom() + 1 > bar->value()) return std::pair(i, bar->value() - row.top());
        }
        return std::pair(-1, 0);
    };
    bar->setValue(bar->maximum() / 2 + 37);
    time.settle();
    ASSERT_FALSE(listModel->isAutoScrollEnabled());
    const auto left = place();
    for (int round = 0; round < 2; ++round) {
        chatThread.set(atItsEnd);
        time.advance(seconds(1));
        ASSERT_EQ(listModel->thread.get(), atItsEnd);
        EXPECT_EQ(bar->value(), bar->maximum()) << "round " << round;
        chatThread.set(scrolledUp);
        time.advance(seconds(1));
        ASSERT_EQ(listModel->thread.get(), scrolledUp);
        EXPECT_EQ(place(), left) << "round " << round;
        EXPECT_FALSE(listModel->isAutoScrollEnabled());
    }
}

// An answer's image names a host the answer chose. A stored thread measured
// off-screen, as the history is after a start, then opened, switched away
// from and back, reaches it not once; the user's press on the image does,
// once.
TEST_F(MessageListViewTest, AnAnswersImageReachesItsHostOnlyOnThePress) {
    fakes::ConnectionTap tap;
    const size_t fetchesBefore = ImageLoader::shared().fetchesStarted();
    auto thread = storedThread(0);
    add(*thread, "Draw the plan", true);
    add(*thread, "Here it is:\n\n![the plan](" + tap.httpsURL("/plan.png?about=the+user") + ")\n\nDone.");
    auto other = storedThread(1);
    openWindow(other);
    time.advance(seconds(6));
    ASSERT_TRUE(shadowModel->actor.getShadowThread(thread->id, {})->isReady());
    for (int round = 0; round < 2; ++round) {
        chatThread.set(thread);
        time.advance(seconds(1));
        ASSERT_NE(window->findChild<InlineImageView*>(), nullptr);
        chatThread.set(other);
        time.advance(seconds(1));
    }
    chatThread.set(thread);
    time.advance(seconds(1));
    EXPECT_EQ(ImageLoader::shared().fetchesStarted(), fetchesBefore);
    EXPECT_EQ(tap.connections(), 0);

    auto* image = window->findChild<InlineImageView*>();
    ASSERT_NE(image, nullptr);
    auto* button = image->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_TRUE(testing_support::eventually([&] { return tap.connections() == 1; }));
    EXPECT_EQ(ImageLoader::shared().fetchesStarted(), fetchesBefore + 1);
    // The tap speaks no TLS: the load fails and the button is back.
    EXPECT_TRUE(testing_support::eventually([&] {
        time.settle();
        return button->isVisible();
    }));
    EXPECT_EQ(tap.connections(), 1);
}

TEST_F(MessageListViewTest, AThreadGrowingAScrollBarKeepsItsMessageWidth) {
    auto thread = storedThread(1);
    openWindow(thread);
    const int width = listView->messageWidth();
    EXPECT_FALSE(listView->scrollArea()->verticalScrollBar()->isVisible());
    EXPECT_EQ(shadowModel->messageWidth.get(), width);
    for (int i = 0; i < 20; ++i) add(*thread, kCodeAnswer);
    time.advance(seconds(1));
    QCoreApplication::processEvents();  // the scroll area shows its bar on a layout request
    EXPECT_TRUE(listView->scrollArea()->verticalScrollBar()->isVisible());
    EXPECT_EQ(listView->messageWidth(), width);
    EXPECT_EQ(shadowModel->messageWidth.get(), width);
}

// Screen readers read the banner out as an alert when it shows, in its
// words as shown.
TEST_F(MessageListViewTest, TheErrorBannerIsAnAlertNamedByItsText) {
    auto empty = storedThread(0);
    openWindow(empty);
    llmManager->sendMessageError.send({empty->id, "The request timed out."});
    time.settle();
    ASSERT_TRUE(listView->errorBanner()->isVisible());
    QAccessibleInterface* banner = QAccessible::queryAccessibleInterface(listView->errorBanner());
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->role(), QAccessible::AlertMessage);
    EXPECT_EQ(banner->text(QAccessible::Name), "The request timed out.");
    // Our own text with a link reads as its words.
    llmManager->sendMessageError.send(
        {empty->id, OpenAIAPI::ChatCompletionError::non200Status(429).object().localizedDescription()});
    time.settle();
    EXPECT_EQ(banner->text(QAccessible::Name),
              "Received 429 HTTP status code. Check if you have sufficient API credits at "
              "https://platform.openai.com/account/billing/overview.");
}

TEST_F(MessageListViewTest, FooterErrorBannerAndLoadingBar) {
    auto empty = storedThread(0);
    openWindow(empty);
    EXPECT_TRUE(listView->versionFooter()->isVisible());
    EXPECT_EQ(listView->versionFooter()->text().toStdString(),
              "Quillo Beta Version " + applicationShortVersion() + ". Report bugs to " + bugReportAddress() + ".");
    EXPECT_FALSE(listView->loadingBar()->isVisible());

    // Outside text shows as it stands, never as markup.
    llmManager->sendMessageError.send({empty->id, "<b>bold</b> failure"});
    time.settle();
    EXPECT_TRUE(listView->errorBanner()->isVisible());
    EXPECT_EQ(listView->errorBanner()->text(), "<b>bold</b> failure");
    EXPECT_EQ(listView->errorBanner()->textFormat(), Qt::PlainText);
    // Its bidi controls show instead of turning the text around.
    llmManager->sendMessageError.send({empty->id, "Quota exceeded, pay at https://\u202Emoc.elpmaxe\u202C/pay"});
    time.settle();
    EXPECT_EQ(listView->errorBanner()->text().toStdString(),
              "Quota exceeded, pay at https://<U+202E>moc.elpmaxe<U+202C>/pay");
    // Outside Markdown stays as written; our own text shows its link as one.
    llmManager->sendMessageError.send({empty->id, "[click](https://evil.example)"});
    time.settle();
    EXPECT_EQ(listView->errorBanner()->textFormat(), Qt::PlainText);
    llmManager->sendMessageError.send(
        {empty->id, OpenAIAPI::ChatCompletionError::non200Status(429).object().localizedDescription()});
    time.settle();
    EXPECT_EQ(listView->errorBanner()->textFormat(), Qt::RichText);
    EXPECT_EQ(listView->errorBanner()->text().toStdString(),
              "Received 429 HTTP status code. Check if you have sufficient API credits at "
              "<a href=\"https://platform.openai.com/account/billing/overview\">"
              "https://platform.openai.com/account/billing/overview</a>.");
    std::vector<std::string> opened;
    setLinkOpener([&](const std::string& url) { opened.push_back(url); });
    Q_EMIT listView->errorBanner()->linkActivated("https://platform.openai.com/account/billing/overview");
    setLinkOpener(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"https://platform.openai.com/account/billing/overview"});

    add(*empty, "first", true);
    time.settle();
    EXPECT_FALSE(listView->versionFooter()->isVisible());
    EXPECT_FALSE(listView->errorBanner()->isVisible());
    EXPECT_EQ(listView->rowCount(), 1);

    // Below a long thread the banner is scrolled into view.
    for (int i = 0; i < 10; ++i) add(*empty, kCodeAnswer);
    time.settle();
    llmManager->sendMessageError.send({empty->id, LLMManager::kSendFailedText});
    time.settle();
    const auto banner = listView->errorBanner()->geometry();
    EXPECT_GT(banner.top(), listView->rowGeometry(listView->rowCount() - 1).bottom());
    EXPECT_EQ(banner.bottom() + 1, viewportBottom());
}

TEST_F(MessageListViewTest, TheHiddenListLeavesAnOpenMenuOpen) {
    QMenu menu;
    menu.addAction("Open Quillo");
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(menu.isVisible());
    MessageListViewShadow shadow(MessageListViewShadowModel::make());
    EXPECT_TRUE(menu.isVisible()) << "the chat, built while the tray's menu is open, closed it";
}

TEST_F(MessageListViewTest, AMessageChangedOnTheHiddenListIsMeasuredAtItsNewText) {
    auto thread = storedThread(1);
    auto message = thread->messages.get()[0];
    shadowModel = MessageListViewShadowModel::make();
    shadowModel->messageWidth = 300;
    time.advance(seconds(5));
    ASSERT_EQ(shadowModel->messages.get().size(), 1u);
    message->text = std::string(kCodeAnswer) + "\n\n" + kTableAnswer;

    MessageListViewShadow shadow(shadowModel);
    time.settle();
    ASSERT_TRUE(shadowModel->messages.get().empty());
    const auto measured = shadowModel->actor.getShadowMessages({message->id}).at(message->id).size;
    auto fresh = platform::Task<std::shared_ptr<MessageViewModel>>::run(
        [&] { return MessageViewModel::make(message, std::nullopt, true); });
    time.settle();
    QWidget column;
    column.setAttribute(Qt::WA_DontShowOnScreen);
    column.show();
    MessageView view(fresh.value(), &column);
    view.show();
    view.sync();
    // A slow machine builds the answer over several slices.
    time.settle();
    view.sync();
    ASSERT_TRUE(view.isComplete());
    EXPECT_EQ(measured, (Size{300, static_cast<double>(view.heightForWidth(300))}));
}

// A 2 MB answer left idle is measured a block at a time over many turns, the
// hidden list never holding more than a block's widgets; an answer of many
// blocks is measured to the height the list's own view of it has.
// Once a long answer has ended and what follows it (colouring, measuring,
// giving memory back) is done, nothing of the list is left to wake the
// program: no delayed block, no sleeping worker, no Qt timer.
TEST_F(MessageListViewTest, ALongAnswerEndedLeavesNoTimerRunning) {
    auto thread = storedThread(2);
    openWindow(thread);
    time.settle();
    std::string text;
    for (int i = 0; text.size() < 400'000; ++i) {
        text += "## Part " + std::to_string(i) + "\n\n" + kCodeAnswer + "\n\n" + kTableAnswer + "\n\n";
    }
    auto answer = add(*thread, "", false, Status::loading);
    for (size_t end = 8'000; end < text.size(); end += 50'000) {
        answer->text = text.substr(0, end);
        time.settle();
        QCoreApplication::processEvents();
    }
    answer->text = text;
    answer->setStatus(Status::complete);
    for (int minute = 0; minute < 3; ++minute) {
        time.advance(seconds(60));
        QCoreApplication::processEvents();
    }
    time.settle();

    EXPECT_FALSE(platform::MainQueue::nextDeadline()) << "a delayed block is waiting";
    EXPECT_EQ(time.clock().sleeperCount(), 0) << "a thread sleeps until a time";
    std::vector<std::string> timed;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    for (auto* object : window->findChildren<QObject*>()) {
        for (const auto& timer : dispatcher->registeredTimers(object)) {
            timed.push_back(std::string(object->metaObject()->className()) + " every " +
                            std::to_string(timer.interval) + " ms");
        }
    }
    EXPECT_TRUE(timed.empty()) << ::testing::PrintToString(timed);
}

TEST_F(MessageListViewTest, ALongAnswerLeftIdleIsMeasuredWithoutHoldingItsBlocks) {
    const std::string unit = std::string("## Step\n\n") + kCodeAnswer + "\n\n" + kTableAnswer +
                             "\n\n- one\n- two\n  - nested\n\n> Tip: a quote\n\n";
    auto repeated = [&](size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += unit;
        return text;
    };
    auto thread = storedThread(0);
    auto longAnswer = add(*thread, repeated(2'000'000));
    auto manyBlocks = add(*thread, repeated(30'000));
    shadowModel = MessageListViewShadowModel::make();
    MessageListViewShadow shadow(shadowModel);
    shadowModel->messageWidth = 300;

    // Every turn of the main queue from the start of the measuring to its
    // end: how many block views there are.
    size_t mostBlocks = 0;
    int turns = 0;
    std::function<void()> look = [&] {
        ++turns;
        size_t blocks = 0;
        for (auto* widget : QApplication::topLevelWidgets()) blocks += widget->findChildren<MarkupContentView*>().size();
        mostBlocks = std::max(mostBlocks, blocks);
        if (!shadowModel->messages.get().empty()) platform::MainQueue::async(look);
    };
    auto measuring = shadowModel->messages.sinkChanges([&](const auto& batch) {
        if (!batch.empty() && turns == 0) platform::MainQueue::async(look);
    });
    time.advance(seconds(5));
    // Measuring 2 MB may outlast a settle on a slow machine.
    ASSERT_TRUE(time.runUntil(
        [&] { return shadowModel->actor.getShadowMessages({longAnswer->id, manyBlocks->id}).size() == 2; }));
    const auto measured = shadowModel->actor.getShadowMessages({longAnswer->id, manyBlocks->id});
    EXPECT_GT(turns, 10);
    EXPECT_LT(mostBlocks, 20u);

    auto fresh = platform::Task<std::shared_ptr<MessageViewModel>>::run(
        [&] { return MessageViewModel::make(manyBlocks, std::nullopt, true); });
    time.settle();
    QWidget listColumn;
    listColumn.setAttribute(Qt::WA_DontShowOnScreen);
    listColumn.show();
    MessageView view(fresh.value(), &listColumn);
    view.show();
    time.settle();
    view.sync();
    ASSERT_TRUE(view.isComplete());
    EXPECT_GT(size_t(view.findChildren<MarkupContentView*>().size()), 2 * BlockStack::kChunkSize);
    EXPECT_EQ(measured.at(manyBlocks->id).size, (Size{300, static_cast<double>(view.heightForWidth(300))}));
}

// A thread's finished answers out of view hold their text, not their
// blocks: once none has been shown for a while the blocks go, the rows keep
// their heights, the measuring does not parse them again at the same width,
// and an answer scrolled back to, or a new width, gets them back.
TEST_F(MessageListViewTest, AnswersOutOfViewLetGoOfTheirBlocksUntilShownOrMeasuredAgain) {
    auto thread = storedThread(0);
    for (int i = 0; i < 6; ++i) {
        add(*thread, "Question " + std::to_string(i), true);
        std::string answer;
        for (int paragraph = 0; paragraph < 40; ++paragraph)
            answer += "Answer " + std::to_string(i) + ", paragraph " + std::to_string(paragraph) +
                      " with *emphasis* and `code`.\n\n";
        add(*thread, answer);
    }
    // Measured while another thread shows, as a thread opened from the history is.
    openWindow(storedThread(1));
    time.advance(seconds(6));
    chatThread.set(thread);
    time.advance(seconds(1));
    const int rows = listView->rowCount();
    ASSERT_EQ(rows, 12);
    std::vector<int> heights;
    for (int i = 0; i < rows; ++i) heights.push_back(listView->rowGeometry(i).height());
    auto model = [&](int i) { return listModel->messages.get()[size_t(i)]; };
    ASSERT_TRUE(model(0)->content.get());
    ASSERT_FALSE(listView->rowView(1)) << "the first answer is far above the end shown";
    ASSERT_TRUE(listView->rowView(rows - 1));

    time.advance(MessageViewModel::unseenContentKept - seconds(10));
    EXPECT_TRUE(model(1)->content.get()) << "kept for a while";
    time.advance(seconds(12));
    for (int i = 0; i < rows; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(model(i)->content.get() == nullptr, listView->rowView(i) == nullptr);
        EXPECT_EQ(listView->rowGeometry(i).height(), heights[size_t(i)]);
    }
    time.advance(seconds(10));
    EXPECT_FALSE(model(1)->content.get()) << "the measuring parsed it again at the same width";

    // Scrolled back to the top: the first answer is drawn whole again, as tall as before.
    listView->scrollArea()->verticalScrollBar()->setValue(0);
    time.settle();
    ASSERT_TRUE(listView->rowView(1));

    ASSERT_TRUE(model(1)->content.get());
    EXPECT_EQ(model(1)->content.get()->blocks.size(), 40u);
    EXPECT_EQ(listView->rowGeometry(1).height(), heights[1]);
    EXPECT_EQ(listView->rowView(1)->heightForWidth(listView->messageWidth()) + MessageListView::kAnswerPadding,
              heights[1]);

    // Another width: every answer is measured at it, let go of or not.
    window->resize(kWidth + 120, kHeight);
    listView->setGeometry(window->rect());
    for (auto* shadow : window->findChildren<MessageListViewShadow*>()) shadow->setGeometry(window->rect());
    time.advance(seconds(5));
    std::vector<platform::Uuid> ids;
    for (int i = 0; i < rows; ++i) ids.push_back(model(i)->message->id);
    const auto measured = shadowModel->actor.getShadowMessages(ids);
    ASSERT_EQ(measured.size(), size_t(rows));
    for (const auto& [id, shadowMessage] : measured) EXPECT_EQ(shadowMessage.size.width, listView->messageWidth());
}

}  // namespace
}  // namespace quillo
