#include "quillo/chat_window/message_composer_view.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <map>

#include "quillo/chat_window/chat_view.hpp"
#include "quillo/chat_window/composer_outline.hpp"
#include "quillo/chat_window/context_shelf.hpp"
#include "quillo/chat_window/expanding_text_input.hpp"
#include "quillo/chat_window/image_attachment_shelf.hpp"
#include "quillo/llm/chat_provider.hpp"
#include "quillo/message_list/message_list_view.hpp"
#include "quillo/shell/view_colors.hpp"
#include "tests/quillo/chat_window/chat_window_fixture.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo {
namespace {

using platform::ui::Appearance;

void hover(QWidget* widget, bool inside) {
    QEvent event(inside ? QEvent::Enter : QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

TEST(ExpandingTextInput, growsFromTheMinimumToTheMaximumThenScrolls) {
    struct Case {
        double content;
        double height;
        bool scrolls;
    };
    for (auto [content, height, scrolls] : std::initializer_list<Case>{
             {0, 20, false}, {18.5, 20, false}, {200, 200, false}, {500, 500, false}, {600, 500, true}}) {
        auto result = expandingHeight(content, 20, 500);
        EXPECT_EQ(result.height, height) << content;
        EXPECT_EQ(result.showsScroller, scrolls) << content;
    }
}

// The caret blinks only while its view has the focus and the application's
// carets blink; standing still, it stays drawn.
TEST(SuperTextView, theCaretBlinksOnlyWithTheFocusWhileTheApplicationsCaretsBlink) {
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(1000);
    QWidget window;
    auto* view = new SuperTextView(&window);
    auto* other = new QLineEdit(&window);
    view->setGeometry(0, 0, 200, 40);
    other->setGeometry(0, 50, 200, 20);
    window.show();
    window.activateWindow();
    view->setFocus();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return view->hasFocus(); }));
    EXPECT_TRUE(view->isCaretBlinking());

    QApplication::setCursorFlashTime(0);
    EXPECT_FALSE(view->isCaretBlinking());
    const QImage picture = view->viewport()->grab().toImage();
    const QColor caret = picture.pixelColor(view->caretRect().center());
    EXPECT_EQ(caret.rgb(), viewColor(ViewColor::primaryText).rgb()) << "the still caret is drawn";

    QApplication::setCursorFlashTime(1000);
    EXPECT_TRUE(view->isCaretBlinking());
    other->setFocus();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return other->hasFocus(); }));
    EXPECT_FALSE(view->isCaretBlinking());
    QApplication::setCursorFlashTime(flashTime);
}

TEST(ComposerOutline, sendButtonSymbolAndStateFollowTheComposer) {
    EXPECT_EQ(sendButtonIconName(false, false), "arrow.up.square.fill");
    EXPECT_EQ(sendButtonIconName(false, true), "arrow.up.square");
    EXPECT_EQ(sendButtonIconName(true, true), "stop.circle");
    EXPECT_TRUE(isSendButtonDisabled("", false, false));
    EXPECT_FALSE(isSendButtonDisabled(" ", false, false)) << "spaces are text";
    EXPECT_FALSE(isSendButtonDisabled("", true, false)) << "images alone can be sent";
    EXPECT_FALSE(isSendButtonDisabled("", false, true)) << "a stop button while an answer streams";
}

TEST(ComposerOutline, animatesAgainOnlyAfterTheWindowWasHiddenSixHundredSeconds) {
    using namespace std::chrono;
    platform::TimePoint start{};
    ComposerOutline outline;
    outline.updateBorder(true, start);
    EXPECT_TRUE(outline.animates) << "the first focus animates";
    EXPECT_EQ(outline.drawPath, 1.0);
    EXPECT_EQ(outline.borderLineWidth, 1.0);

    outline.updateBorder(false, start);
    EXPECT_EQ(outline.borderLineWidth, 0);
    EXPECT_EQ(outline.innerShadowOpacity, 0);
    EXPECT_EQ(outline.drawPath, 1.0) << "the outline stays drawn without the focus";

    outline.visibilityChanged(false, start);
    EXPECT_EQ(outline.drawPath, 0);
    outline.updateBorder(true, start + seconds(599));
    EXPECT_FALSE(outline.animates);
    EXPECT_EQ(outline.drawPath, 1.0);

    outline.visibilityChanged(false, start + seconds(1000));
    outline.updateBorder(true, start + seconds(1600));
    EXPECT_TRUE(outline.animates);
}

TEST(ComposerOutline, theAnimatedOutlineStartsRightOfTheTopLeftCorner) {
    QPainterPath path = topLeftStartingRoundedRectangle(QRectF(0, 0, 100, 40), 10, 1);
    EXPECT_EQ(path.elementAt(0), QPointF(11, 1));
    EXPECT_EQ(QPointF(path.elementAt(1)), QPointF(89, 1));
    QPointF end = path.currentPosition();
    EXPECT_NEAR(end.x(), 11, 1e-6);
    EXPECT_NEAR(end.y(), 1, 1e-6);
    EXPECT_EQ(path.boundingRect(), QRectF(1, 1, 98, 38));
}

class ComposerViewTest : public ChatWindowTest {};

TEST_F(ComposerViewTest, anotherServerIsAskedAsTheAssistant) {
    testing_support::ScopedEnv local(ChatProvider::baseURLEnvironment, "http://localhost:8080");
    auto chat = makeChat();
    MessageComposerView view(chat->composer());
    EXPECT_EQ(view.textInput()->placeholderLabel()->text(), "Message the assistant...");
}

// The placeholder is a label of its own and goes once text is typed: screen
// readers name the field itself, as they name Send.
TEST_F(ComposerViewTest, screenReadersNameTheFieldAsTheyNameSend) {
    auto chat = makeChat();
    MessageComposerView view(chat->composer());
    time.settle();
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(view.textInput()->textView());
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(QAccessible::Name), "Message");
    QAccessibleInterface* send = QAccessible::queryAccessibleInterface(view.sendButton());
    ASSERT_TRUE(send);
    EXPECT_EQ(send->text(QAccessible::Name), "Send");
}

TEST_F(ComposerViewTest, thePlaceholderFollowsTheProviderSetUpWithoutARestart) {
    auto chat = makeChat();
    MessageComposerView view(chat->composer());
    EXPECT_EQ(view.textInput()->placeholderLabel()->text(), "Message ChatGPT...");
    ChatProvider::store(ChatProvider{"http://localhost:8080"});
    time.settle();
    EXPECT_EQ(view.textInput()->placeholderLabel()->text(), "Message the assistant...");
    ChatProvider::store(ChatProvider{});
    time.settle();
    EXPECT_EQ(view.textInput()->placeholderLabel()->text(), "Message ChatGPT...");
    platform::UserDefaults::standard().removeObject(ChatProvider::baseURLKey);
}

TEST_F(ComposerViewTest, theButtonThePlaceholderAndTheShelvesFollowTheModel) {
    auto chat = makeChat();
    auto composer = chat->composer();
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        MessageComposerView view(composer);
        view.resize(415, 120);
        view.show();
        time.settle();
        EXPECT_TRUE(view.textInput()->placeholderLabel()->isVisible());
        EXPECT_EQ(view.textInput()->placeholderLabel()->text(), "Message ChatGPT...");
        EXPECT_FALSE(view.sendButton()->isEnabled());
        EXPECT_EQ(view.sendButton()->symbol(), "arrow.up.square.fill");
        EXPECT_EQ(view.contextShelf(), nullptr);
        EXPECT_FALSE(view.imageShelf()->isVisibleTo(&view));

        EXPECT_EQ(view.textInput()->textView()->caretRect().width(), SuperTextView::caretWidth);
        QTest::keyClicks(view.textInput()->textView(), " ");
        time.settle();
        EXPECT_EQ(composer->composerText.get(), " ");
        EXPECT_FALSE(view.textInput()->placeholderLabel()->isVisible());
        EXPECT_TRUE(view.sendButton()->isEnabled());
        hover(view.sendButton(), true);
        EXPECT_EQ(view.sendButton()->symbol(), "arrow.up.square");
        hover(view.sendButton(), false);

        composer->addContext(ComposerContext::file("/src/Main<T>.swift"));
        time.settle();
        ASSERT_NE(view.contextShelf(), nullptr);
        EXPECT_EQ(view.contextShelf()->chips()[0]->titleLabel()->text(), "Main<T>.swift");
        EXPECT_EQ(view.contextShelf()->chips()[0]->titleLabel()->textFormat(), Qt::PlainText);
        composer->insertCodeBlock("let x = 1");
        time.settle();
        EXPECT_GT(view.textInput()->currentHeight(), 20);
        EXPECT_EQ(view.textInput()->lastTriggerScrollToEnd(), composer->triggerScrollToEnd.get());
        QApplication::processEvents();  // lays out the new shelf: a picture before it shows no chip
        testing_support::expectPicture(view, {testing_support::claim(*view.contextShelf()->chips()[0]->titleLabel(), &view)});

        composer->setComposerText("");
        composer->removeContext(ComposerContext::file("/src/Main<T>.swift").id);
        time.settle();
        EXPECT_EQ(view.textInput()->currentHeight(), 20) << "emptied from outside, it shrinks back";
        EXPECT_TRUE(view.textInput()->placeholderLabel()->isVisible());
        EXPECT_EQ(view.contextShelf(), nullptr);
    }
}

// The rows of the rectangle with something drawn on them: a pixel that
// differs from the row's own background (its most frequent colour).
std::vector<bool> drawnRows(const QImage& picture, const QRect& rect) {
    std::vector<bool> rows;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        std::map<QRgb, int> counts;
        for (int x = rect.left(); x <= rect.right(); ++x) ++counts[picture.pixel(x, y)];
        const QColor background(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                    return a.second < b.second;
                                })->first);
        bool drawn = false;
        for (int x = rect.left(); x <= rect.right() && !drawn; ++x) {
            const QColor pixel(picture.pixel(x, y));
            drawn = std::abs(pixel.red() - background.red()) > 24 || std::abs(pixel.green() - background.green()) > 24 ||
                    std::abs(pixel.blue() - background.blue()) > 24;
        }
        rows.push_back(drawn);
    }
    return rows;
}

// Code taken from the editor goes between fences on lines of their own, and
// the closing fence's backticks stay clear of the descenders above them.
TEST_F(ComposerViewTest, aCodeBlockPutIntoTheComposerKeepsItsClosingFenceClearOfItsLastLine) {
    auto chat = makeChat();
    auto composer = chat->composer();
    composer->insertCodeBlock("let answer = 42\nlet b = g(y)");
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        MessageComposerView view(composer);
        view.resize(415, 160);
        view.show();
        time.settle();
        QApplication::processEvents();
        auto* input = view.textInput()->textView();
        ASSERT_EQ(input->toPlainText(), "```\nlet answer = 42\nlet b = g(y)\n```\n");
        testing_support::expectPicture(view, {testing_support::claim(*input, &view)});
        // The last line and the fence: the third and fourth lines.
        const QRect lastLine = input->cursorRect(QTextCursor(input->document()->findBlockByNumber(2)));
        const QRect fence = input->cursorRect(QTextCursor(input->document()->findBlockByNumber(3)));
        const QRect both(input->viewport()->mapTo(&view, QPoint(0, lastLine.top())),
                         QSize(input->viewport()->width(), fence.bottom() - lastLine.top() + 1));
        const auto rows = drawnRows(view.grab().toImage(), both);
        // The clear rows between the last line's ink and the fence's.
        const auto lastInk = std::find(rows.rbegin(), rows.rend(), true);  // the fence's last row
        const auto fenceTop = std::find(lastInk, rows.rend(), false);
        const auto clearRows = std::find(fenceTop, rows.rend(), true) - fenceTop;
        EXPECT_GE(clearRows, 3) << "the closing fence touches the line above it: " << clearRows << " rows apart";
    }
}

// A long text of numbered lines.
std::string longText(size_t bytes, const char* lineBreak = "\n") {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += "line " + std::to_string(i) + " of a long question" + lineBreak;
    return text;
}

// The clipboard's text, counting each time it is asked for: every read of
// another program's clipboard fetches the text from it again.
class CountedClipboardText : public QMimeData {
public:
    CountedClipboardText(const std::string& text, int& reads) : reads_(reads) {
        setText(QString::fromStdString(text));
    }

protected:
    QVariant retrieveData(const QString& type, QVariant::Type preferred) const override {
        if (type == "text/plain") ++reads_;
        return QMimeData::retrieveData(type, preferred);
    }

private:
    int& reads_;
};

// A long paste goes in a slice per turn, so no turn lays out more than a
// slice: the composer has the whole text at once, the view all of it in
// the end, with the caret after it, as one undo step; a key typed before
// the last slice goes after the whole paste. The text is read from the
// clipboard once.
TEST_F(ComposerViewTest, aLongPasteGoesInASlicePerTurnAndLosesNothing) {
    struct Case {
        const char* name;
        std::string before;
        int selectFrom, selectTo;
        std::string pasted;
        std::string expected;
        // Characters after the caret once in.
        int caretFromEnd;
        bool typeAtOnce;
    };
    const std::string lines = longText(300'000);
    const std::string crlf = longText(300'000, "\r\n");
    std::string crlfAsShown = crlf;
    for (size_t at; (at = crlfAsShown.find('\r')) != std::string::npos;) crlfAsShown.erase(at, 1);
    std::string pastAscii;
    while (pastAscii.size() < 300'000) pastAscii += "ça va — 😀 très bien\n";
    const std::vector<Case> cases{
        {"into the empty composer", "", 0, 0, lines, lines, 0, false},
        {"over a selection", "keep [drop] this", 5, 11, lines, "keep " + lines + " this", 5, false},
        {"with Windows line ends", "", 0, 0, crlf, crlfAsShown, 0, false},
        {"past ASCII, between texts past ASCII", "añadir [x] 😀", 7, 10, pastAscii, "añadir " + pastAscii + " 😀", 3,
         false},
        {"typed on at once", "", 0, 0, lines, lines + "x", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chat = makeChat();
        auto composer = chat->composer();
        MessageComposerView view(composer);
        view.resize(415, 600);
        view.show();
        composer->setComposerText(c.before);
        time.settle();
        auto* input = view.textInput()->textView();
        QTextCursor selection(input->document());
        selection.setPosition(c.selectFrom);
        selection.setPosition(c.selectTo, QTextCursor::KeepAnchor);
        input->setTextCursor(selection);
        std::vector<int> added;
        QObject::connect(input->document(), &QTextDocument::contentsChange, input,
                         [&](int, int, int charsAdded) { added.push_back(charsAdded); });

        int reads = 0;
        QApplication::clipboard()->setMimeData(new CountedClipboardText(c.pasted, reads));
        QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(reads, 1) << "the clipboard's text was fetched more than once";
        EXPECT_EQ(composer->composerText.get(), c.expected.substr(0, c.expected.size() - (c.typeAtOnce ? 1 : 0)))
            << "the composer has the whole text from the first turn";
        ASSERT_FALSE(added.empty());
        if (c.typeAtOnce) QTest::keyClick(input, 'x');
        time.settle();

        EXPECT_EQ(composer->composerText.get(), c.expected);
        EXPECT_EQ(input->toPlainText().toStdString(), c.expected);
        EXPECT_EQ(input->textCursor().position(), QString::fromStdString(c.expected).size() - c.caretFromEnd)
            << "the caret is after what was pasted";
        EXPECT_EQ(view.textInput()->currentHeight(), ExpandingTextInput::maxHeight);
        // A key typed meanwhile puts the rest in at once.
        if (c.typeAtOnce) continue;
        EXPECT_GT(added.size(), 2u) << "the paste went in at once";
        EXPECT_LE(*std::max_element(added.begin(), added.end()), SuperTextView::sliceLength + 1);
        input->undo();
        time.settle();
        EXPECT_EQ(composer->composerText.get(), c.before) << "one undo takes the whole paste back";
    }
}

// After a 1 MB paste the chat window's composer shows the caret after the
// pasted text, as an editor does: once the slices are in, and when a key
// typed before the last slice puts the rest in at once.
TEST_F(ComposerViewTest, aLongPasteEndsWithTheCaretInView) {
    const std::string question = longText(1 << 20);
    for (bool typeAtOnce : {false, true}) {
        SCOPED_TRACE(typeAtOnce ? "typed on at once" : "every slice in");
        auto chat = makeChat();
        ChatView view(chat);
        view.show();
        time.settle();
        auto* input = view.composer()->textInput()->textView();
        QApplication::clipboard()->setText(QString::fromStdString(question));
        QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
        if (typeAtOnce) QTest::keyClick(input, 'x');
        time.settle();
        QApplication::processEvents();
        ASSERT_EQ(input->textCursor().position(), static_cast<int>(question.size()) + (typeAtOnce ? 1 : 0));
        const QRect caret = input->caretRect();
        EXPECT_TRUE(input->viewport()->rect().contains(caret))
            << "the caret is out of view: at " << caret.top() << " in a view " << input->viewport()->height()
            << " high, scrolled to " << input->verticalScrollBar()->value() << " of "
            << input->verticalScrollBar()->maximum();
    }
}

// Whatever the user does, the composer holds exactly the text the view
// shows, checked after every step: typing, deleting, pasting short and long
// texts, selections across the slices of a long paste, undo and redo, and
// edits after a text of the program whose characters the view shows
// otherwise (the composer keeps the program's text until the user edits).
TEST_F(ComposerViewTest, theComposerHoldsExactlyTheTextShownThroughEveryEdit) {
    using Action = std::function<void(SuperTextView&, MessageComposerViewModel&)>;
    struct Step {
        Step(Action action, bool byUser = true) : action(std::move(action)), byUser(byUser) {}
        Action action;
        bool byUser;
    };
    // Typed a character a key; one outside ASCII comes as the text of a key
    // no keyboard map names.
    auto keys = [](QString text) {
        return Step([text](SuperTextView& input, MessageComposerViewModel&) {
            for (int at = 0; at < text.size();) {
                const int length = text.at(at).isHighSurrogate() ? 2 : 1;
                const QString typed = text.mid(at, length);
                at += length;
                if (typed.at(0).unicode() < 0x80) {
                    QTest::keyClicks(&input, typed);
                    continue;
                }
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
                QApplication::sendEvent(&input, &press);
            }
        });
    };
    auto key = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        return Step([key, modifiers](SuperTextView& input, MessageComposerViewModel&) {
            QTest::keyClick(&input, key, modifiers);
        });
    };
    auto paste = [](std::string text) {
        return Step([text](SuperTextView& input, MessageComposerViewModel&) {
            QApplication::clipboard()->setText(QString::fromStdString(text));
            QTest::keyClick(&input, Qt::Key_V, Qt::ControlModifier);
        });
    };
    auto select = [](int from, int to) {
        return Step([from, to](SuperTextView& input, MessageComposerViewModel&) {
            QTextCursor cursor = input.textCursor();
            cursor.setPosition(std::min(from, input.document()->characterCount() - 1));
            cursor.setPosition(std::min(to, input.document()->characterCount() - 1), QTextCursor::KeepAnchor);
            input.setTextCursor(cursor);
        });
    };
    auto set = [](std::string text) {
        return Step([text](SuperTextView&, MessageComposerViewModel& composer) { composer.setComposerText(text); },
                    false);
    };
    const Step undo = key(Qt::Key_Z, Qt::ControlModifier);
    const Step redo = key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    const Step backspace = key(Qt::Key_Backspace);
    const Step remove = key(Qt::Key_Delete);
    const Step selectAll = key(Qt::Key_A, Qt::ControlModifier);
    const Step newLine = key(Qt::Key_Return, Qt::ShiftModifier);
    const Step end = key(Qt::Key_End, Qt::ControlModifier);
    const std::string slices = longText(3 * SuperTextView::sliceLength);
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Settles between steps, so every slice is in before the next one.
        bool settle = true;
    };
    const std::vector<Case> cases{
        {"typing and deleting",
         {keys("hello world"), select(0, 5), backspace, keys("Hi"), end, backspace, backspace, undo, undo, redo,
          newLine, keys("second"), select(1, 9), remove, undo, selectAll, backspace, undo}},
        {"characters shown otherwise",
         {keys("caf\u00e9 "), paste("a\u00a0b \U0001F600 x\r\ny\rz\u2028w\u2029v"), keys("\U0001F642"), backspace,
          select(4, 9), remove, undo, redo, selectAll, keys("\u00a0"), undo, undo}},
        {"a long paste, then selections across its slices",
         {keys("before "), paste(slices), select(3, 20'000), remove, undo, redo,
          select(SuperTextView::sliceLength - 10, 2 * SuperTextView::sliceLength + 10), keys("across"), undo,
          paste("\U0001F600 short"), end, keys("after"), undo, undo, undo, undo, selectAll, backspace, undo}},
        {"typed on and undone while the slices go in",
         {keys("start "), paste(slices), keys("x"), backspace, select(5, 40'000), paste(slices), undo, undo, undo, redo,
          paste(slices), undo},
         false},
        {"a program's text, then edits",
         {set("line one\r\nline\u00a0two"), keys("!"), select(0, 4), backspace, undo, set(slices + "\r\n"),
          keys("y"), select(100, 30'000), remove, undo, set("short"), keys("s"), undo}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chat = makeChat();
        auto composer = chat->composer();
        MessageComposerView view(composer);
        view.resize(415, 600);
        view.show();
        time.settle();
        auto* input = view.textInput()->textView();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("after step " + std::to_string(i + 1));
            c.steps[i].action(*input, *composer);
            if (c.settle) time.settle();
            if (!c.steps[i].byUser) continue;
            // While a long paste goes in, the composer has the whole of it.
            const QString shown = input->isInserting() ? input->textWhenInserted().whole() : input->toPlainText();
            ASSERT_EQ(composer->composerText.get(), shown.toStdString());
        }
        time.settle();
        EXPECT_EQ(composer->composerText.get(), input->toPlainText().toStdString());
    }
}

// A key typed into a long question changes the composer's text where it
// lies, wherever the key goes: the text is not copied anew at each key.
TEST_F(ComposerViewTest, aKeyTypedIntoALongQuestionChangesTheComposersTextWhereItLies) {
    auto chat = makeChat();
    auto composer = chat->composer();
    MessageComposerView view(composer);
    view.resize(415, 600);
    view.show();
    std::string question = longText(200'000);
    std::string expected = question;
    question.reserve(question.size() + 64);  // room for what is typed
    const char* const lies = question.data();
    composer->setComposerText(std::move(question));
    time.settle();
    auto* input = view.textInput()->textView();
    auto where = [&] { return composer->composerText.read([](const std::string& text) { return text.data(); }); };
    ASSERT_EQ(where(), lies);

    QTest::keyClicks(input, "typed");
    expected += "typed";
    EXPECT_EQ(where(), lies) << "a key at the end";
    QTest::keyClick(input, Qt::Key_Backspace);
    expected.pop_back();
    EXPECT_EQ(where(), lies) << "a key taking a character away";
    QTextCursor cursor = input->textCursor();
    cursor.setPosition(5);
    input->setTextCursor(cursor);
    QTest::keyClicks(input, "xy");
    expected.insert(5, "xy");
    EXPECT_EQ(where(), lies) << "keys in the middle";
    EXPECT_EQ(composer->composerText.get(), expected);
}

// A long text set by the composer goes in the same way and ends scrolled to
// its end; a text set before it is all in (the message sent) is not mixed
// with what was still to go in.
TEST_F(ComposerViewTest, aLongTextFromTheComposerGoesInASlicePerTurnAndGivesWayToANewerOne) {
    auto chat = makeChat();
    auto composer = chat->composer();
    MessageComposerView view(composer);
    view.resize(415, 600);
    view.show();
    time.settle();
    auto* input = view.textInput()->textView();
    std::vector<int> added;
    QObject::connect(input->document(), &QTextDocument::contentsChange, input,
                     [&](int, int, int charsAdded) { added.push_back(charsAdded); });
    const std::string code = longText(200'000);
    composer->insertCodeBlock(code);
    const std::string whole = composer->composerText.get();
    time.settle();
    EXPECT_EQ(input->toPlainText().toStdString(), whole);
    EXPECT_GT(added.size(), 2u);
    EXPECT_LE(*std::max_element(added.begin(), added.end()), SuperTextView::sliceLength + 1);
    EXPECT_EQ(view.textInput()->lastTriggerScrollToEnd(), composer->triggerScrollToEnd.get());
    EXPECT_EQ(input->verticalScrollBar()->value(), input->verticalScrollBar()->maximum()) << "scrolled to the end";

    composer->setComposerText("");
    composer->insertCodeBlock(code);
    composer->setComposerText("newer");
    time.settle();
    EXPECT_EQ(input->toPlainText(), "newer");
    EXPECT_EQ(composer->composerText.get(), "newer");
}

// An error in an empty thread: the banner and the version footer never
// cover each other, however tall the question makes the composer.
TEST_F(ComposerViewTest, theErrorBannerAndTheVersionFooterNeverOverlapHoweverTallTheComposer) {
    auto chat = makeChat();
    ChatView view(chat);
    view.show();
    llmManager->sendMessageError.send({chat->thread.get()->id, LLMManager::kSendFailedText});
    auto* list = view.messageList();
    auto shown = [&](QWidget* widget) {
        // What of it the transcript's viewport shows, in the window.
        const QWidget* viewport = list->scrollArea()->viewport();
        QRect rect(widget->mapTo(&view, QPoint()), widget->size());
        if (widget->parentWidget() != list) rect &= QRect(viewport->mapTo(&view, QPoint()), viewport->size());
        return widget->isVisibleTo(&view) ? rect : QRect();
    };
    for (QSize size : {QSize(415, 700), QSize(415, 768)}) {
        view.resize(size);
        for (int lines : {1, 8, 16, 24, 40}) {
            std::string question;
            for (int i = 0; i < lines; ++i) question += "line " + std::to_string(i) + "\n";
            chat->composer()->setComposerText(question);
            time.settle();
            QApplication::processEvents();
            const QRect banner = shown(list->errorBanner());
            const QRect footer = shown(list->versionFooter());
            SCOPED_TRACE(std::to_string(size.height()) + " high, composer " +
                         std::to_string(view.composer()->height()));
            EXPECT_FALSE(banner.isEmpty()) << "the error shows";
            EXPECT_FALSE(banner.intersects(footer)) << "banner " << banner.top() << "-" << banner.bottom()
                                                    << ", footer " << footer.top() << "-" << footer.bottom();
            if (lines == 1) {
                EXPECT_FALSE(footer.isEmpty()) << "with room, the footer shows too";
            }
        }
    }
}

TEST_F(ComposerViewTest, aClickOnTheComposerFocusesTheInputAndFocusReachesTheModel) {
    auto chat = makeChat();
    auto composer = chat->composer();
    MessageComposerView view(composer);
    view.resize(415, 120);
    view.show();
    QApplication::setActiveWindow(&view);
    time.settle();
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(4, 4));
    time.settle();
    EXPECT_TRUE(view.textInput()->textView()->hasFocus());
    EXPECT_TRUE(composer->isComposerFocused.get());
    EXPECT_EQ(view.outline().borderLineWidth, 1.0);
    composer->isComposerFocused.set(false);
    time.settle();
    EXPECT_FALSE(view.textInput()->textView()->hasFocus());
    EXPECT_EQ(view.outline().borderLineWidth, 0);
}

TEST_F(ComposerViewTest, theStopButtonStopsInsteadOfSending) {
    fakes::ChatReply held = fakes::ChatReply::streamed({"streaming"});
    held.holdAfter = 1;
    provider.enqueue(held);
    auto chat = makeChat();
    auto composer = chat->composer();
    MessageComposerView view(composer);
    view.show();
    composer->setComposerText("go");
    QTest::mouseClick(view.sendButton(), Qt::LeftButton);
    auto thread = chat->thread.get();
    ASSERT_TRUE(time.runUntil([&] { return thread->messages.get().size() == 2 && provider.requests().size() == 1; }));
    time.settle();
    EXPECT_EQ(view.sendButton()->symbol(), "stop.circle");
    EXPECT_TRUE(view.sendButton()->isEnabled());
    QTest::mouseClick(view.sendButton(), Qt::LeftButton);
    ASSERT_TRUE(time.runUntil([&] { return !composer->isResponseInProgress.get(); }));
    provider.release();
    time.settle();
    // Stopped before any text: the question stays, no empty answer, and
    // nothing new was sent.
    EXPECT_EQ(thread->messages.get().size(), 1u);
    EXPECT_EQ(provider.requests().size(), 1u);
    EXPECT_EQ(view.sendButton()->symbol(), "arrow.up.square.fill");
}

TEST_F(ComposerViewTest, aThumbnailShowsItsRemoveButtonOnlyOnceSettled) {
    auto chat = makeChat();
    auto composer = chat->composer();
    auto picture = dir.path() / "shot.png";
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
    auto broken = dir.path() / "broken.png";

    auto model = ImageAttachmentShelfViewModel::make(composer);
    ImageAttachmentShelf shelf(model);
    shelf.show();
    composer->attachScreenshot(picture);
    composer->attachScreenshot(broken);
    time.settle();
    shelf.resize(200, 70);
    QApplication::processEvents();
    auto thumbnails = shelf.thumbnails();
    ASSERT_EQ(thumbnails.size(), 2u);
    EXPECT_TRUE(thumbnails[0]->isLoaded());
    EXPECT_FALSE(thumbnails[1]->isLoaded()) << "not an image: a red square";

    hover(thumbnails[0], true);
    hover(thumbnails[1], true);
    time.advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(thumbnails[0]->removeButton()->isVisible()) << "still settling";
    time.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(thumbnails[0]->removeButton()->isVisible()) << "the pointer was already over it";
    EXPECT_FALSE(thumbnails[1]->removeButton()->isVisible()) << "a red square never gets one";
    testing_support::expectPicture(shelf);

    QTest::mouseClick(thumbnails[0]->removeButton(), Qt::LeftButton);
    time.settle();
    QApplication::processEvents();
    EXPECT_EQ(composer->imageAttachments.get(), std::vector<std::filesystem::path>{broken});
    EXPECT_TRUE(std::filesystem::exists(picture)) << "the file stays";
    EXPECT_EQ(shelf.thumbnails().size(), 1u);
}

TEST(ContextShelf, onlyTheLastChipCarriesEscAndTheHoverFollowsThePointer) {
    std::vector<std::string> removed;
    std::vector<ComposerContext> contexts{ComposerContext::file("/src/App.swift"), ComposerContext::file("/src/a.SWIFT"),
                                          ComposerContext::image("/tmp/shot.png")};
    testing_support::ScopedAppearance dark(Appearance::dark);
    ComposerContextShelf shelf(contexts, [&](const std::string& id) { removed.push_back(id); });
    shelf.show();
    auto chips = shelf.chips();
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_TRUE(chips[0]->showsSymbol());
    EXPECT_FALSE(chips[1]->showsSymbol()) << "the extension is compared exactly";
    EXPECT_EQ(accentColor(contexts[0]), QColor(255, 149, 0));
    EXPECT_EQ(accentColor(contexts[1]), QColor(0, 122, 255));
    EXPECT_EQ(accentColor(contexts[2]), QColor(0, 122, 255));
    EXPECT_EQ(chips[0]->escHint(), nullptr);
    ASSERT_NE(chips[2]->escHint(), nullptr);
    EXPECT_EQ(chips[2]->escHint()->text(), "esc");

    // The next chip's enter may come before the previous chip's leave.
    hover(chips[0], true);
    hover(chips[1], true);
    hover(chips[0], false);
    EXPECT_EQ(shelf.hoveredId(), contexts[1].id);
    EXPECT_TRUE(chips[1]->removeButton()->isVisible());
    EXPECT_FALSE(chips[0]->removeButton()->isVisible());
    QApplication::processEvents();
    testing_support::expectPicture(shelf, {testing_support::claim(*chips[0]->titleLabel(), &shelf)});
    QTest::mouseClick(chips[1]->removeButton(), Qt::LeftButton);
    platform::MainQueue::runReady();
    EXPECT_EQ(removed, std::vector<std::string>{contexts[1].id});
}

}  // namespace
}  // namespace quillo
