// The chat window on a real X server: Xvfb of a laptop's size with
// openbox, run once without a compositing manager and once with xcompmgr
// (--compositor). Driven as a user drives it, with the hot key and the
// pointer through xdotool; the root window's picture must show what the
// models say is shown. The program has its own main.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/core/x11_display.hpp"
#include "platform/hotkeys/desktop_backend.hpp"
#include "platform/hotkeys/hot_keys.hpp"
#include "platform/ui/appearance.hpp"
#include "platform/ui/application.hpp"
#include "quillo/app/home_window_manager.hpp"
#include "quillo/chat_window/chat_manager.hpp"
#include "quillo/chat_window/chat_view.hpp"
#include "quillo/chat_window/expanding_text_input.hpp"
#include "quillo/chat_window/message_composer_view.hpp"
#include "quillo/chat_window/navigation_bar_view.hpp"
#include "quillo/chat_window/window_placement.hpp"
#include "quillo/markdown/custom_markdown_view.hpp"
#include "quillo/markdown/rich_text_label.hpp"
#include "quillo/markdown/text_document_view.hpp"
#include "quillo/message_list/message_list_view.hpp"
#include "quillo/message_list/message_view.hpp"
#include "quillo/onboarding/autocomplete_setup_views.hpp"
#include "quillo/onboarding/chat_setup_views.hpp"
#include "quillo/onboarding/home_view.hpp"
#include "quillo/onboarding/onboarding_style.hpp"
#include "quillo/onboarding/setup_view_support.hpp"
#include "quillo/shell/accordion_view.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "shared/preferences.hpp"
#include "tests/quillo/chat_window/chat_window_fixture.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"
#include "tests/support/xvfb.hpp"

namespace quillo {
namespace {

using fakes::ChatReply;
using testing_support::grabRootWindow;
using testing_support::screenRect;

bool composited = false;
bool onX = false;

bool xdotool(const std::vector<std::string>& arguments) { return testing_support::runProgram("xdotool", arguments); }

std::string text(int value) { return std::to_string(value); }

// The widgets of a class below the root (findChild needs Q_OBJECT).
template <class T>
std::vector<T*> widgetsOf(const QWidget& root) {
    std::vector<T*> found;
    for (QWidget* child : root.findChildren<QWidget*>()) {
        if (auto* widget = dynamic_cast<T*>(child)) found.push_back(widget);
    }
    return found;
}
template <class T>
T* widgetOf(const QWidget& root) {
    auto found = widgetsOf<T>(root);
    return found.empty() ? nullptr : found.front();
}

// Pixels of the rectangle that differ from the colour.
int pixelsOtherThan(const QImage& image, const QRect& rect, const QColor& colour) {
    int other = 0;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) other += QColor(image.pixel(x, y)) != colour;
    }
    return other;
}

// The actions the window manager offers the user on the window
// (_NET_WM_ALLOWED_ACTIONS), by name.
std::vector<std::string> allowedActions(QWidget& window) {
    std::vector<std::string> names;
    xcb_connection_t* c = platform::connectToDisplay();
    const char* property = "_NET_WM_ALLOWED_ACTIONS";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(property), property), nullptr);
    auto* reply = atom ? xcb_get_property_reply(c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window.winId()),
                                                                      atom->atom, XCB_ATOM_ATOM, 0, 64),
                                                nullptr)
                       : nullptr;
    if (reply) {
        auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
            auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr);
            if (name) names.emplace_back(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
            std::free(name);
        }
    }
    std::free(reply);
    std::free(atom);
    xcb_disconnect(c);
    return names;
}

// The names the window gives the window manager for its title bar:
// WM_NAME and _NET_WM_NAME.
std::vector<std::string> windowNames(QWidget& window) {
    std::vector<std::string> names;
    xcb_connection_t* c = platform::connectToDisplay();
    const char* netName = "_NET_WM_NAME";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(netName), netName), nullptr);
    for (xcb_atom_t property : {xcb_atom_t(XCB_ATOM_WM_NAME), atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE)}) {
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window.winId()),
                                                                 property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                             nullptr);
        names.emplace_back(reply ? static_cast<const char*>(xcb_get_property_value(reply)) : "",
                           reply ? static_cast<size_t>(xcb_get_property_value_length(reply)) : 0);
        std::free(reply);
    }
    std::free(atom);
    xcb_disconnect(c);
    return names;
}

// Where the X server has the window's top-left corner: a move reaches it
// once the window manager has carried it out, after Qt already reports it.
std::optional<QPoint> originOnServer(QWidget& window) {
    xcb_connection_t* c = platform::connectToDisplay();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* origin = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, static_cast<xcb_window_t>(window.winId()), root, 0, 0), nullptr);
    std::optional<QPoint> point;
    if (origin) point = QPoint(origin->dst_x, origin->dst_y);
    std::free(origin);
    xcb_disconnect(c);
    return point;
}

// Something is drawn in the rectangle: pixels other than its corner's.
bool drawnIn(const QImage& image, const QRect& rect) {
    return !rect.isEmpty() && pixelsOtherThan(image, rect, image.pixel(rect.topLeft())) > 6;
}

class ChatWindowOnX11 : public ChatWindowTest {
protected:
    void SetUp() override {
        if (!onX) GTEST_SKIP() << "Xvfb, openbox or xcompmgr is not installed or did not start";
        platform::hotkeys::KeyBackend::setCurrent(platform::hotkeys::makeDesktopKeyBackend());
        hotkeys = HotkeyManager::create();
        DependencyInjector::registerService(hotkeys);
        Preferences::setDidCompleteWelcomeOnboardingStep(false);
    }
    void TearDown() override {
        manager.reset();
        hotkeys.reset();
        platform::hotkeys::KeyBackend::setCurrent(nullptr);
        Preferences::setDidCompleteWelcomeOnboardingStep(false);
        platform::ui::Application::shared().setActive(false);
        xdotool({"mouseup", "1"});
    }

    // Messages in the thread the window opens with, user and answer in turn.
    void addMessages(int count) {
        auto thread = threadManager->getLastThread();
        for (int i = 0; i < count; ++i) {
            auto message = std::make_shared<Message>(platform::Uuid::random(), thread->id,
                                                     platform::Clock::current().date(), rowText(i), i % 2 == 0,
                                                     std::vector<LLMImage>{}, Status::loading);
            thread->addMessage(message);
            message->setStatus(Status::complete);
        }
    }
    static std::string rowText(int i) { return "Row " + text(i) + " of the transcript"; }

    void start() {
        manager = std::make_unique<ChatManager>(std::make_shared<AppConfig>());
        time.settle();
        ASSERT_NE(manager->window(), nullptr);
    }
    // Moves the clock on and runs Qt's events until the condition holds
    // (the list measures and loads on the clock).
    bool until(const std::function<bool()>& condition) {
        return testing_support::spinEventsUntil([&] {
            time.advance(std::chrono::milliseconds(100));
            return condition();
        });
    }
    MessageListView& list() { return *manager->chatView()->messageList(); }
    MessageListViewModel& listModel() { return *manager->chatViewModel()->messageListViewModel(); }

    // The chat hot key typed as a user types it, then the window on the
    // screen where Qt has it: just after the window manager takes a window,
    // Qt may hold another place for it for a moment, and a resize then would
    // send the window there.
    void pressHotKey() {
        ASSERT_TRUE(xdotool({"key", "super+g"}));
        std::optional<QPoint> origin;
        ASSERT_TRUE(testing_support::spinEventsUntil([&] {
            time.settle();
            if (!manager->isWindowOnScreen()) return false;
            origin = originOnServer(*manager->window());
            return origin == manager->window()->geometry().topLeft();
        })) << "the server has it at " << (origin ? text(origin->x()) + "," + text(origin->y()) : "none");
    }

    // The root window's picture once it satisfies the condition (a
    // compositing manager draws on its own time), or the last one taken.
    QImage screenWhere(const std::function<bool(const QImage&)>& condition) {
        return testing_support::grabRootWindowWhen(condition, [this] { time.settle(); });
    }

    std::string label(std::string_view what) const {
        return std::string(what) + (composited ? "-xcompmgr" : "-nocompositor");
    }

    std::shared_ptr<HotkeyManager> hotkeys;
    std::unique_ptr<ChatManager> manager;
};

// Built hidden at start (the welcome step is not done), a send error
// arriving while hidden, then the first hot key: every row is laid out and
// drawn, the banner under the last one.
TEST_F(ChatWindowOnX11, theFirstHotKeyAfterAHiddenStartShowsEveryRowAndTheBannerUnderThem) {
    addMessages(5);
    start();
    ASSERT_FALSE(manager->isWindowVisible());
    ASSERT_TRUE(until([&] { return listModel().messages.get().size() == 5 && !listModel().isLoading.get(); }));
    provider.enqueue(ChatReply::error(500, R"({"error":{"message":"The provider is down"}})"));
    auto& composer = manager->chatViewModel()->composerViewModel();
    composer.setComposerText("Row 5 of the transcript");
    composer.sendMessage();
    ASSERT_TRUE(until([&] { return listModel().errorText.get().has_value(); }));
    time.settle();

    pressHotKey();
    // A compositing manager shows the frame on its own time.
    QImage screen = screenWhere([&](const QImage& image) {
        if (list().builtRowCount() != 6 || list().errorBanner()->isHidden()) return false;
        for (int i = 0; i < list().rowCount(); ++i) {
            auto* body = list().rowView(i) ? widgetOf<TextDocumentView>(*list().rowView(i)) : nullptr;
            if (!body || !drawnIn(image, screenRect(*body))) return false;
        }
        return drawnIn(image, screenRect(*list().errorBanner()));
    });
    testing_support::savePicture(QPixmap::fromImage(screen), label("afterHiddenStart"));
    ASSERT_EQ(list().rowCount(), 6);
    EXPECT_EQ(list().builtRowCount(), 6) << "every row of a short thread is laid out once shown";
    const QRect viewport = screenRect(*list().scrollArea()->viewport());
    for (int i = 0; i < list().rowCount(); ++i) {
        SCOPED_TRACE("row " + text(i));
        auto* row = list().rowView(i);
        ASSERT_TRUE(row);
        auto* body = widgetOf<TextDocumentView>(*row);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->document().toPlainText().toStdString(), rowText(i));
        const QRect drawn = screenRect(*body);
        EXPECT_TRUE(viewport.contains(drawn)) << "the row is cut off";
        testing_support::expectTextDrawn(screen, drawn);
    }
    QLabel* banner = list().errorBanner();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->geometry().top(), list().rowGeometry(5).bottom() + 1 + 8) << "the banner follows the last row";
    EXPECT_TRUE(viewport.contains(screenRect(*banner)));
    testing_support::expectTextDrawn(screen, screenRect(*banner));
    // The tab bar shows the thread's tab.
    auto tabs = manager->chatView()->navigationBar()->tabs();
    ASSERT_EQ(tabs.size(), 1u);
    testing_support::expectTextDrawn(screen, screenRect(*tabs[0]->titleLabel()));
}

// An answer that pauses after its 40th word shows all 40 while it waits,
// to the end of its last line, and the row ends where its text does.
TEST_F(ChatWindowOnX11, aPausedAnswerShowsEveryWordReceived) {
    addMessages(4);
    start();
    pressHotKey();
    ASSERT_TRUE(until([&] { return listModel().messages.get().size() == 4 && !listModel().isLoading.get(); }));
    std::vector<std::string> words;
    std::string whole;
    for (int i = 1; i <= 40; ++i) {
        words.push_back("word" + text(i) + " ");
        whole += words.back();
    }
    auto reply = ChatReply::streamed(words);
    reply.holdAfter = words.size() + 1;  // the role's chunk, then every word
    reply.end = ChatReply::End::stall;
    provider.enqueue(reply);
    auto& composer = manager->chatViewModel()->composerViewModel();
    composer.setComposerText("Forty words, please");
    composer.sendMessage();
    auto answerLabel = [&]() -> RichTextLabel* {
        const int last = list().rowCount() - 1;
        if (last < 0 || !list().rowView(last)) return nullptr;
        return list().rowView(last)->findChild<RichTextLabel*>();
    };
    ASSERT_TRUE(until([&] {
        auto* shownLabel = answerLabel();
        return shownLabel && shownLabel->attributedText().string() == whole.substr(0, whole.size() - 1);
    })) << "the words did not all arrive";
    // One frame later: the label is as tall as its lines, inside its row,
    // and the row's end in view.
    QApplication::processEvents();
    time.settle();
    QApplication::processEvents();
    auto* shownLabel = answerLabel();
    auto* row = list().rowView(list().rowCount() - 1);
    EXPECT_GE(shownLabel->height(), shownLabel->heightForWidth(shownLabel->width())) << "the last line is cut";
    EXPECT_TRUE(row->rect().contains(QRect(shownLabel->mapTo(row, QPoint()), shownLabel->size()))) << "the text runs past its row";
    const QRect drawn = screenRect(*shownLabel);
    const QRect viewport = screenRect(*list().scrollArea()->viewport());
    EXPECT_TRUE(viewport.contains(QRect(shownLabel->mapToGlobal(QPoint()), shownLabel->size()))) << "the text is out of view";
    // The last line of the text: where the 40th word is drawn.
    const QRect lastLine(drawn.left(), drawn.bottom() - shownLabel->fontMetrics().height() + 1, drawn.width(),
                         shownLabel->fontMetrics().height());
    QImage screen = screenWhere([&](const QImage& image) { return drawnIn(image, lastLine); });
    testing_support::savePicture(QPixmap::fromImage(screen), label("pausedAnswer"));
    testing_support::expectTextDrawn(screen, lastLine);
    testing_support::expectReadable(screen, drawn, shownLabel->font().pixelSize());
    provider.release();
    ASSERT_TRUE(ended(threadManager->getLastThread()));
}

// A 30 KB answer, ended by the server or stopped by the user, is followed to
// its end: the newest line is drawn at the bottom of the view at every step
// while it grows, and once it ended the view stays there.
TEST_F(ChatWindowOnX11, aLongAnswerIsFollowedToItsEndAndStaysThere) {
    struct Case {
        std::string name;
        bool stopped;
    };
    addMessages(2);
    start();
    pressHotKey();
    ASSERT_TRUE(until([&] { return !listModel().isLoading.get() && list().rowCount() == 2; }));
    for (const auto& [name, stopped] : {Case{"ended", false}, Case{"stopped", true}}) {
        SCOPED_TRACE(name);
        const int rowsBefore = list().rowCount();
        // About 30 KB of headings, paragraphs, code, lists and tables, sent
        // in pieces of 24 bytes as a server streams them; the last line says
        // "End".
        std::string answer;
        for (int i = 0; answer.size() < 30000; ++i) {
            answer += "## Section " + text(i) + "\n\nThis part of the long answer explains step " + text(i) +
                      " in a paragraph long enough to wrap over a few lines of the chat window, so that the "
                      "row grows by more than one line at a time while the words come in.\n\n```cpp\nint step" +
                      text(i) + "(int x) {\n    return x * " + text(i) + ";\n}\n```\n\n1. First point\n2. Second "
                      "point\n   - a nested one\n\n| Step | Cost |\n|------|------|\n| parse | " + text(i) +
                      " |\n| draw | " + text(2 * i) + " |\n\n";
        }
        answer += "End";
        std::vector<std::string> pieces;
        for (size_t at = 0; at < answer.size(); at += 24) pieces.push_back(answer.substr(at, 24));
        auto reply = ChatReply::streamed(pieces);
        // Sent at the test's pace, a step's pieces once the step before was
        // drawn: a busy machine cannot bring the answer in fewer steps.
        reply.paced = true;
        if (stopped) {
            reply.holdAfter = pieces.size() + 1;  // the role's chunk, then every piece
            reply.end = ChatReply::End::stall;
        }
        provider.enqueue(reply);
        auto& composer = manager->chatViewModel()->composerViewModel();
        composer.setComposerText("A long answer, please");
        composer.sendMessage();

        auto* scrollBar = list().scrollArea()->verticalScrollBar();
        const QRect viewport = screenRect(*list().scrollArea()->viewport());
        // The answer's lowest paragraph on the screen.
        auto lastParagraph = [&]() -> RichTextLabel* {
            const int last = list().rowCount() - 1;
            if (last <= rowsBefore || !list().rowView(last)) return nullptr;
            RichTextLabel* lowest = nullptr;
            for (auto* label : widgetsOf<RichTextLabel>(*list().rowView(last))) {
                if (!label->isVisible()) continue;
                if (!lowest || label->mapToGlobal(QPoint()).y() > lowest->mapToGlobal(QPoint()).y()) lowest = label;
            }
            return lowest;
        };
        // The answer's text ends in the view, drawn, with no more than the
        // bubble's own margin below it.
        auto followed = [&](const QImage& image, std::string* why) {
            const int last = list().rowCount() - 1;
            auto* body = last > rowsBefore && list().rowView(last)
                             ? widgetOf<CustomMarkdownView>(*list().rowView(last)) : nullptr;
            if (!body || !body->isVisible()) return *why = "the answer is not shown", false;
            const QRect drawn(body->mapToGlobal(QPoint()), body->size());
            const QRect lastLine(drawn.left(), drawn.bottom() - 15, drawn.width(), 16);
            if (!viewport.contains(lastLine)) {
                return *why = "the answer's end at y " + text(lastLine.y()) + " lies outside the view " +
                              text(viewport.top()) + ".." + text(viewport.bottom()) + " (scroll " +
                              text(scrollBar->value()) + " of " + text(scrollBar->maximum()) + ")",
                       false;
            }
            if (viewport.bottom() - lastLine.bottom() > 80) {
                return *why = "the view stops " + text(viewport.bottom() - lastLine.bottom()) +
                              " px below the answer's end",
                       false;
            }
            if (!drawnIn(image, lastLine)) return *why = "the answer's last line is not drawn", false;
            return true;
        };
        // While it grows: the first 3 KB, then about 1 KB a step, each step
        // checked once its text is in.
        int steps = 0, checked = 0;
        size_t sent = 0;  // pieces of content let go
        auto send = [&](size_t count) {
            for (size_t i = 0; i < count && sent < pieces.size(); ++i, ++sent) provider.release();
        };
        provider.release();  // the role's chunk
        send(3000 / 24);
        auto answerText = [&]() -> std::string {
            auto last = threadManager->getLastThread()->lastMessage();
            return last && !last->isFromUser ? last->text.get().value_or("").str() : std::string();
        };
        const bool arrived = testing_support::spinEventsUntil(
            [&] {
                time.advance(std::chrono::milliseconds(50));
                const std::string now = answerText();
                if (now != answer.substr(0, sent * 24)) return false;
                ++steps;
                QApplication::processEvents();
                std::string why;
                const QImage screen =
                    screenWhere([&](const QImage& image) { return followed(image, &why); });
                if (followed(screen, &why)) {
                    ++checked;
                } else {
                    testing_support::savePicture(QPixmap::fromImage(screen), label("longAnswerLost-" + name));
                    ADD_FAILURE() << "at " << now.size() << " bytes: " << why;
                }
                if (sent == pieces.size()) return true;
                send(1000 / 24);
                return false;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(arrived) << "the answer did not all arrive: " << answerText().size() << " bytes";
        EXPECT_GT(steps, 3) << "the answer came in too few steps to show the following";
        EXPECT_EQ(checked, steps);

        if (stopped) composer.stopResponseIfNeeded();
        provider.release();  // the end: "[DONE]", or the stop
        ASSERT_TRUE(ended(threadManager->getLastThread()));
        // After the end, over five seconds of the program's clock: the end
        // stays at the bottom, the picture of the view still.
        std::string why;
        QImage first;
        for (int i = 0; i < 25; ++i) {
            time.advance(std::chrono::milliseconds(200));
            testing_support::spinEventsUntil([] { return false; }, std::chrono::milliseconds(40));
            const QImage screen = screenWhere([&](const QImage& image) { return followed(image, &why); });
            ASSERT_TRUE(followed(screen, &why)) << "after the end: " << why;
            if (i == 5) first = screen.copy(viewport);
            if (i > 5) {
                ASSERT_EQ(screen.copy(viewport), first) << "the view moved after the end";
            }
        }
        const QImage screen = grabRootWindow();
        testing_support::savePicture(QPixmap::fromImage(screen), label("longAnswerEnd-" + name));
        auto* paragraph = lastParagraph();
        ASSERT_TRUE(paragraph);
        EXPECT_EQ(paragraph->attributedText().string(), "End");
        testing_support::expectTextDrawn(screen, screenRect(*paragraph));
        // The first lines are far above.
        for (auto* label : widgetsOf<RichTextLabel>(*list().rowView(list().rowCount() - 1))) {
            if (label->attributedText().string().rfind("This part of the long answer explains step 0 ", 0) != 0) continue;
            EXPECT_FALSE(label->isVisible() && viewport.intersects(QRect(label->mapToGlobal(QPoint()), label->size())))
                << "the first line is in view";
        }
    }
}

// Without a key the cover dims the chat, but a question typed meanwhile
// reads as usual, light and dark, and a click on the composer reaches it.
TEST_F(ChatWindowOnX11, aQuestionTypedBeforeTheKeyIsSetUpReadsInBothAppearances) {
    testing_support::setChatKey(std::nullopt);
    start();
    pressHotKey();
    ASSERT_TRUE(manager->chatView()->keyOverlay()->isVisible());
    auto* input = manager->chatView()->composer()->textInput()->textView();
    const QPoint click = screenRect(*input).center();
    ASSERT_TRUE(xdotool({"mousemove", text(click.x()), text(click.y()), "click", "1"}));
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return input->hasFocus(); })) << "the click did not reach the composer";
    ASSERT_TRUE(xdotool({"type", "--delay", "5", "Typed before the key"}));
    auto& composer = manager->chatViewModel()->composerViewModel();
    ASSERT_TRUE(until([&] { return composer.composerText.get() == "Typed before the key"; }))
        << "typed: " << composer.composerText.get();
    for (auto appearance : {platform::ui::Appearance::light, platform::ui::Appearance::dark}) {
        const std::string name(platform::ui::toString(appearance));
        SCOPED_TRACE(name);
        platform::ui::AppearanceSource::shared().setOverride(appearance);
        time.settle();
        // Drawn, and the same in two looks: a compositing manager has caught up.
        const QRect typed = screenRect(*input);
        QImage before;
        QImage screen = screenWhere([&](const QImage& image) {
            const bool same = !before.isNull() && before.copy(typed) == image.copy(typed);
            before = image;
            return same && drawnIn(image, typed);
        });
        testing_support::savePicture(QPixmap::fromImage(screen), label("typedUnderTheCover-" + name));
        testing_support::expectTextDrawn(screen, typed);
        testing_support::expectReadable(screen, typed, input->font().pixelSize());
    }
    platform::ui::AppearanceSource::shared().setOverride(std::nullopt);
}

// A 1 MB question pasted with Ctrl+V goes in over many turns; once it is
// all in, the composer shows its last line with the caret after it, drawn,
// as an editor does after a paste.
TEST_F(ChatWindowOnX11, aLongPasteEndsWithItsLastLineAndTheCaretInView) {
    start();
    pressHotKey();
    auto* input = manager->chatView()->composer()->textInput()->textView();
    const QPoint click = screenRect(*input).center();
    ASSERT_TRUE(xdotool({"mousemove", text(click.x()), text(click.y()), "click", "1"}));
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return input->hasFocus(); })) << "the click did not reach the composer";
    std::string question;
    for (int i = 0; question.size() < (1 << 20); ++i) question += "    let value" + text(i) + " = compute(value" + text(i) + ")\n";
    question += "the last line of the question";
    QApplication::clipboard()->setText(QString::fromStdString(question));
    ASSERT_TRUE(xdotool({"key", "ctrl+v"}));
    auto& composer = manager->chatViewModel()->composerViewModel();
    ASSERT_TRUE(until([&] { return composer.composerText.get() == question && !input->isInserting(); }))
        << "pasted: " << composer.composerText.get().size() << " bytes";
    // The caret's line, across the view.
    auto lastLine = [&] {
        const QRect caret = input->caretRect();
        const QRect line(0, caret.top(), input->viewport()->width(), caret.height());
        return QRect(input->viewport()->mapToGlobal(line.topLeft()), line.size());
    };
    const QImage screen = screenWhere([&](const QImage& image) {
        return screenRect(*input->viewport()).contains(lastLine()) && drawnIn(image, lastLine());
    });
    testing_support::savePicture(QPixmap::fromImage(screen), label("longPaste"));
    const QRect caret = input->caretRect();
    ASSERT_TRUE(input->viewport()->rect().contains(caret))
        << "the caret is out of view: at " << caret.top() << " in a view " << input->viewport()->height()
        << " high, scrolled to " << input->verticalScrollBar()->value() << " of "
        << input->verticalScrollBar()->maximum();
    testing_support::expectTextDrawn(screen, lastLine());
    testing_support::expectReadable(screen, lastLine(), input->font().pixelSize());
    composer.setComposerText("");
    time.settle();
}

// The chat key typed quickly toggles even when the main thread is held a
// second right after it handled the press (as when the window is built over
// a long history): the hold is timed by the key's own events.
TEST_F(ChatWindowOnX11, aQuickHotKeyTogglesThoughTheMainThreadWasHeldAfterThePress) {
    start();
    ASSERT_FALSE(manager->isWindowVisible());
    platform::CancellableSet busy;
    eventPublisher->chatWindowHotkeyDown
        .sink([this](platform::TimePoint) { time.clock().setNow(time.now() + std::chrono::seconds(1)); })
        .store(busy);
    printed.clear();
    ASSERT_TRUE(xdotool({"key", "super+g"}));
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.settle();
        return printed.contains("ChatManager hotkeyUp");
    }));
    EXPECT_FALSE(printed.contains("ChatManager hotkeyUp not fast enough"));
    EXPECT_TRUE(manager->isWindowVisible());
}

// Started hidden with a long thread, the chat opens at its newest message.
TEST_F(ChatWindowOnX11, aChatStartedHiddenOpensAtItsNewestMessage) {
    addMessages(80);
    start();
    ASSERT_FALSE(manager->isWindowVisible());
    ASSERT_TRUE(until([&] { return listModel().messages.get().size() == 80 && !listModel().isLoading.get(); }));
    time.advance(std::chrono::seconds(2));
    pressHotKey();
    auto* scrollBar = list().scrollArea()->verticalScrollBar();
    const auto lastRowShown = [&] {
        auto* row = list().rowView(79);
        return row && row->isVisible() && scrollBar->maximum() > 0 && scrollBar->value() == scrollBar->maximum();
    };
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.settle();
        return lastRowShown();
    })) << "the chat opened at " << scrollBar->value() << " of " << scrollBar->maximum();
    auto* body = widgetOf<TextDocumentView>(*list().rowView(79));
    ASSERT_TRUE(body);
    const QRect viewport = screenRect(*list().scrollArea()->viewport());
    EXPECT_TRUE(viewport.contains(QRect(body->mapToGlobal(QPoint()), body->size())));
    QImage screen = screenWhere([&](const QImage& image) { return drawnIn(image, screenRect(*body)); });
    testing_support::savePicture(QPixmap::fromImage(screen), label("openedAtTheEnd"));
    testing_support::expectTextDrawn(screen, screenRect(*body));
    EXPECT_EQ(body->document().toPlainText().toStdString(), rowText(79));
}

// Six tabs at the smallest width: the "+" stays wholly inside the bar, the
// tabs scroll, and an arrow is drawn at each edge that cuts a tab; a click
// on an arrow brings the tabs on that side in.
TEST_F(ChatWindowOnX11, sixTabsAtTheSmallestWidthScrollBetweenArrowsWithThePlusInsideTheBar) {
    start();
    pressHotKey();
    auto& tabsModel = manager->chatViewModel()->navigationBarViewModel();
    for (int i = 0; i < 5; ++i) {
        tabsModel.newTab();
        time.settle();
    }
    auto* window = manager->window();
    window->resize(window->minimumWidth(), 600);
    auto& bar = *manager->chatView()->navigationBar();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.settle();
        return bar.tabs().size() == 6 && bar.width() == window->minimumWidth();
    }));
    time.settle();
    QApplication::processEvents();

    const QRect barArea = screenRect(bar);
    const QRect plus(bar.plusButton()->mapToGlobal(QPoint()), bar.plusButton()->size());
    EXPECT_TRUE(barArea.contains(plus)) << "the + is clipped";
    // The new tab is the active one, at the end: the tabs before it are cut.
    ASSERT_TRUE(bar.leadingArrow()->isVisible());
    EXPECT_FALSE(bar.trailingArrow()->isVisible());
    const QRect arrow = screenRect(*bar.leadingArrow());
    QImage screen = screenWhere([&](const QImage& image) { return drawnIn(image, plus) && drawnIn(image, arrow); });
    testing_support::savePicture(QPixmap::fromImage(screen), label("sixTabs"));
    testing_support::expectTextDrawn(screen, arrow);
    testing_support::expectTextDrawn(screen, plus);

    // Clicks on the arrow bring the first tabs in; the other edge then
    // gets its arrow.
    for (int click = 0; click < 10 && bar.leadingArrow()->isVisible(); ++click) {
        const int before = bar.scrollArea()->horizontalScrollBar()->value();
        const QPoint at = screenRect(*bar.leadingArrow()).center();
        ASSERT_TRUE(xdotool({"mousemove", text(at.x()), text(at.y()), "click", "1"}));
        ASSERT_TRUE(testing_support::spinEventsUntil(
            [&] { return bar.scrollArea()->horizontalScrollBar()->value() < before; }, std::chrono::seconds(5)));
    }
    EXPECT_FALSE(bar.leadingArrow()->isVisible());
    ASSERT_TRUE(bar.trailingArrow()->isVisible());
    EXPECT_EQ(bar.tabs()[0]->mapToGlobal(QPoint()).x(), bar.scrollArea()->mapToGlobal(QPoint()).x())
        << "the first tab is shown whole";
    const QRect trailing = screenRect(*bar.trailingArrow());
    screen = screenWhere([&](const QImage& image) { return drawnIn(image, trailing); });
    testing_support::expectTextDrawn(screen, trailing);
}

// The tab bar has the window's background behind it: messages scrolled up
// under it do not show through.
TEST_F(ChatWindowOnX11, messagesScrolledUnderTheTabBarDoNotShowThrough) {
    auto thread = threadManager->getLastThread();
    for (int i = 0; i < 30; ++i) {
        std::string words;
        for (int w = 0; w < 12; ++w) words += "message " + text(i) + " runs under the bar ";
        auto message = std::make_shared<Message>(platform::Uuid::random(), thread->id, platform::Clock::current().date(),
                                                 words, i % 2 == 0, std::vector<LLMImage>{}, Status::loading);
        thread->addMessage(message);
        message->setStatus(Status::complete);
    }
    start();
    pressHotKey();
    ASSERT_TRUE(until([&] { return listModel().messages.get().size() == 30 && !listModel().isLoading.get(); }));
    auto* scrollBar = list().scrollArea()->verticalScrollBar();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.settle();
        return scrollBar->maximum() > 1000;
    }));
    scrollBar->setValue(scrollBar->maximum() / 2);
    time.settle();
    QApplication::processEvents();

    // Right of the "+": the bar's empty part, and the same band just below it.
    auto& bar = *manager->chatView()->navigationBar();
    const QRect plus(bar.plusButton()->mapToGlobal(QPoint()), bar.plusButton()->size());
    const QRect barArea = screenRect(bar);
    const QRect band(plus.right() + 1, barArea.top(), barArea.right() - plus.right() - 20, barArea.height());
    const QRect below = band.translated(0, band.height());
    QImage screen = screenWhere([&](const QImage& image) { return drawnIn(image, below); });
    testing_support::savePicture(QPixmap::fromImage(screen), label("underTheBar"));
    ASSERT_GT(pixelsOtherThan(screen, below, screen.pixel(below.topLeft())), 0) << "no message text below the bar";
    EXPECT_EQ(pixelsOtherThan(screen, band, screen.pixel(band.topLeft())), 0) << "messages show through the tab bar";
}

// A press on the transcript's scroll bar, even at the window's very edge,
// belongs to the scroll bar: dragging it scrolls and never resizes.
TEST_F(ChatWindowOnX11, thePressOnTheScrollBarAtTheWindowsEdgeScrollsAndNeverResizes) {
    auto thread = threadManager->getLastThread();
    for (int i = 0; i < 40; ++i) {
        auto message = std::make_shared<Message>(platform::Uuid::random(), thread->id, platform::Clock::current().date(),
                                                 rowText(i), i % 2 == 0, std::vector<LLMImage>{}, Status::loading);
        thread->addMessage(message);
        message->setStatus(Status::complete);
    }
    start();
    pressHotKey();
    ASSERT_TRUE(until([&] { return listModel().messages.get().size() == 40 && !listModel().isLoading.get(); }));
    auto* scrollBar = list().scrollArea()->verticalScrollBar();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.settle();
        return scrollBar->isVisible() && scrollBar->value() == scrollBar->maximum() && scrollBar->maximum() > 0;
    }));
    const QRect frame = manager->window()->geometry();
    const QRect groove = screenRect(*scrollBar);
    ASSERT_EQ(groove.right(), frame.right()) << "the scroll bar runs along the window's right edge";
    const int before = scrollBar->value();

    // In the right 6 px, below the tab bar and above the handle: the groove
    // pages up.
    const QPoint press(frame.right() - 2, groove.top() + 100);
    ASSERT_TRUE(xdotool({"mousemove", text(press.x()), text(press.y()), "mousedown", "1"}));
    ASSERT_TRUE(xdotool({"mousemove", text(press.x() + 60), text(press.y() + 10)}));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return scrollBar->value() < before; }, std::chrono::seconds(5)))
        << "the scroll bar did not take the press";
    time.settle();
    QApplication::processEvents();
    EXPECT_EQ(manager->window()->geometry(), frame) << "the press resized the window";
}

// Dragged up by its tab bar past the screen's top, the window stops with its
// top edge on the screen, and that is the frame saved.
TEST_F(ChatWindowOnX11, aDragUpwardsKeepsTheTopEdgeOnTheScreen) {
    start();
    pressHotKey();
    auto* window = manager->window();
    window->move(300, 200);
    // The pointer presses where the server shows the window, which is there
    // once the window manager has moved it.
    std::optional<QPoint> origin;
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        origin = originOnServer(*window);
        return window->geometry().topLeft() == QPoint(300, 200) && origin == QPoint(300, 200);
    })) << "the server has it at " << (origin ? text(origin->x()) + "," + text(origin->y()) : "none");
    auto& bar = *manager->chatView()->navigationBar();
    const QRect plus(bar.plusButton()->mapToGlobal(QPoint()), bar.plusButton()->size());
    const QPoint grab(plus.right() + 40, plus.center().y());
    ASSERT_TRUE(xdotool({"mousemove", text(grab.x()), text(grab.y()), "mousedown", "1"}));
    for (int step = 1; step <= 8; ++step) {
        ASSERT_TRUE(xdotool({"mousemove", text(grab.x() + 5 * step), text(grab.y() - 50 * step)}));
        testing_support::spinEventsUntil([] { return false; }, std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return window->geometry().left() == 340; }, std::chrono::seconds(5)))
        << "at " << window->geometry().x() << "," << window->geometry().y();
    time.advance(ChatManager::frameSaveDelay);
    testing_support::spinEventsUntil([&] {
        time.settle();
        return window->geometry().top() == 0;
    }, std::chrono::seconds(5));
    EXPECT_EQ(window->geometry().topLeft(), QPoint(340, 0));
    time.advance(ChatManager::frameSaveDelay);
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("windowFrame"), "{{340, 0}, {415, 700}}");
}

// Once the welcome step is done, a start shows the window at its saved
// frame, moved onto the screen where it does not fit; a frame whose title
// area is off the screen gives the top-right corner.
TEST_F(ChatWindowOnX11, aStartOpensTheWindowAtItsSavedFrameKeptOnTheScreen) {
    Preferences::setDidCompleteWelcomeOnboardingStep(true);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        std::string saved;
        QRect expected;
    } cases[] = {
        {"{{120, 90}, {415, 600}}", {120, 90, 415, 600}},
        {formatWindowFrame({150, screen.bottom() - 300, 430, 700}), {150, screen.bottom() + 1 - 700, 430, 700}},
        {"{{120, -122}, {415, 700}}", {screen.right() + 1 - 415, screen.top(), 415, 700}},
    };
    for (const auto& [saved, expected] : cases) {
        SCOPED_TRACE(saved);
        platform::UserDefaults::standard().set("windowFrame", saved);
        start();
        ASSERT_TRUE(testing_support::spinEventsUntil([&] {
            time.settle();
            return manager->isWindowOnScreen();
        }));
        testing_support::spinEventsUntil([&] { return manager->window()->geometry() == expected; }, std::chrono::seconds(3));
        EXPECT_EQ(manager->window()->geometry(), expected);
        EXPECT_EQ(manager->window()->frameGeometry(), expected) << "the window manager moved it";
        manager.reset();
    }
}

// The Home and set-up windows: their size, or on a smaller screen the
// available area with the title bar on it, not resizable, the page
// scrolling; the set-up window beside Home, not over its page.
class HomeAndSetUpOnX11 : public ChatWindowTest {
protected:
    void SetUp() override {
        if (!onX) GTEST_SKIP() << "Xvfb, openbox or xcompmgr is not installed or did not start";
        DependencyInjector::registerService<HomeManager>(home);
    }
    void TearDown() override {
        for (QWidget* window : {home->window.data(), chatSetupWindowManager->window.data()}) {
            if (window) window->close();
        }
        time.settle();
        QApplication::processEvents();
    }

    // Shown and framed by the window manager.
    static void waitUntilFramed(QWidget* window) {
        ASSERT_TRUE(window);
        ASSERT_TRUE(testing_support::spinEventsUntil([&] {
            return window->windowHandle() && window->windowHandle()->isExposed() &&
                   window->frameGeometry() != window->geometry();
        }));
        // The window manager's frame known, the window fits once more.
        testing_support::spinEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    }

    static void expectFits(QWidget& window, QSize size, const QString& title = QString()) {
        const QRect area = window.screen()->availableGeometry();
        const QRect frame = window.frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << "frame (" << frame.x() << "," << frame.y() << " " << frame.width()
                                          << "x" << frame.height() << ") leaves the screen";
        EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the user can resize it";
        for (const auto& name : windowNames(window)) {
            EXPECT_EQ(QString::fromStdString(name).trimmed(), title) << "the title bar's name";
        }
        const auto actions = allowedActions(window);
        EXPECT_NE(std::find(actions.begin(), actions.end(), "_NET_WM_ACTION_MOVE"), actions.end()) << "not managed";
        for (const auto& action : actions) {
            EXPECT_TRUE(action != "_NET_WM_ACTION_RESIZE" && action.rfind("_NET_WM_ACTION_MAXIMIZE", 0) != 0)
                << "the window manager offers " << action;
        }
        // As large as the screen allows, up to its size.
        const QMargins margins(window.geometry().left() - frame.left(), window.geometry().top() - frame.top(),
                               frame.right() - window.geometry().right(), frame.bottom() - window.geometry().bottom());
        EXPECT_EQ(window.size(), size.boundedTo(area.marginsRemoved(margins).size()));
    }

    std::string label(std::string_view what) const {
        return std::string(what) + (composited ? "-xcompmgr" : "-nocompositor");
    }

    std::shared_ptr<HomeWindowManager> home = std::make_shared<HomeWindowManager>();
};

TEST_F(HomeAndSetUpOnX11, bothWindowsFitTheScreenAndTheSetUpWindowOpensBesideHome) {
    home->show();
    auto* homeView = widgetOf<HomeView>(*home->window);
    ASSERT_TRUE(homeView);
    homeView->viewModel()->onboardingStep = OnboardingViewModel::OnboardingStep::autocompleteSetup;
    time.settle();
    waitUntilFramed(home->window);
    // Named, so window lists and Alt+Tab show a name.
    expectFits(*home->window, {500, 1000}, "Quillo");

    // "Mark complete" and the card are reached by scrolling the page.
    auto* page = homeView->onboardingView()->page();
    ASSERT_TRUE(page);
    auto* card = widgetOf<AutocompleteFeatureSetupView>(*page);
    ASSERT_TRUE(card);
    auto* scroll = widgetOf<QScrollArea>(*homeView);
    ASSERT_TRUE(scroll);
    scroll->ensureWidgetVisible(card->markCompleteButton(), 0, 20);
    QApplication::processEvents();
    const QRect homeArea = screenRect(*scroll->viewport());
    const QRect button = screenRect(*card->markCompleteButton());
    EXPECT_TRUE(homeArea.contains(QRect(card->markCompleteButton()->mapToGlobal(QPoint()),
                                        card->markCompleteButton()->size())))
        << "\"Mark complete\" is cut off";
    QImage screen;
    testing_support::spinEventsUntil([&] {
        time.settle();
        screen = grabRootWindow();
        return pixelsOtherThan(screen, button, screen.pixel(homeArea.topLeft())) > 0;
    });
    testing_support::savePicture(QPixmap::fromImage(screen), label("home"));
    testing_support::expectTextDrawn(screen, button);

    chatSetupWindowManager->open();
    QWidget* setup = chatSetupWindowManager->window;
    waitUntilFramed(setup);
    expectFits(*setup, {500, 1000});
    // Beside Home: its page's card is not under the set-up window.
    const QRect homeCard(card->mapToGlobal(QPoint()), card->size());
    EXPECT_FALSE(setup->frameGeometry().intersects(homeCard)) << "the set-up window covers the Home page";
    onboarding::TextLabel* title = nullptr;
    for (auto* label : widgetsOf<onboarding::TextLabel>(*setup)) {
        if (label->text() == "Setup Chat") title = label;
    }
    ASSERT_TRUE(title);
    testing_support::spinEventsUntil([&] {
        time.settle();
        screen = grabRootWindow();
        return pixelsOtherThan(screen, screenRect(*title), screen.pixel(setup->geometry().topLeft() + QPoint(4, 4))) > 0;
    });
    testing_support::savePicture(QPixmap::fromImage(screen), label("setUpBesideHome"));
    testing_support::expectTextDrawn(screen, screenRect(*title));
    testing_support::expectReadable(screen, screenRect(*title), title->font().pixelSize());
}

// Without Home, the set-up window opens on its own, fitted and centred.
TEST_F(HomeAndSetUpOnX11, theSetUpWindowAloneFitsWithItsTitleBarOnTheScreen) {
    const QImage before = grabRootWindow();
    chatSetupWindowManager->open();
    QWidget* setup = chatSetupWindowManager->window;
    waitUntilFramed(setup);
    expectFits(*setup, {500, 1000});
    const QRect area = setup->screen()->availableGeometry();
    EXPECT_LE(std::abs(setup->frameGeometry().center().x() - area.center().x()), 1) << "not centred";

    // The title bar is on the screen itself: the strip above the window,
    // whole inside the screen, drawn by the window manager over what was
    // there before.
    const QRect titleBar(setup->frameGeometry().topLeft(),
                         QPoint(setup->frameGeometry().right(), setup->geometry().top() - 1));
    ASSERT_GT(titleBar.height(), 4) << "no title bar above the window";
    auto drawnShare = [&](const QImage& screen) {
        const QRect shown = titleBar.intersected(screen.rect());
        long changed = 0;
        for (int y = shown.top(); y <= shown.bottom(); ++y) {
            for (int x = shown.left(); x <= shown.right(); ++x) changed += screen.pixel(x, y) != before.pixel(x, y);
        }
        return double(changed) / (long(titleBar.width()) * titleBar.height());
    };
    const QImage screen = testing_support::grabRootWindowWhen([&](const QImage& s) { return drawnShare(s) > 0.5; });
    testing_support::savePicture(QPixmap::fromImage(screen), label("setUpAlone"));
    EXPECT_GT(drawnShare(screen), 0.5) << "the title bar at " << titleBar.x() << "," << titleBar.y() << " "
                                       << titleBar.width() << "x" << titleBar.height() << " is not drawn on the screen";
}

// After a saved key the set-up block is dimmed; an error shown afterwards is
// drawn at full strength in place of "Success".
TEST_F(HomeAndSetUpOnX11, anErrorAfterSuccessIsReadableInPlaceOfSuccess) {
    chatSetupWindowManager->open();
    QWidget* setup = chatSetupWindowManager->window;
    waitUntilFramed(setup);
    auto* page = widgetOf<ChatSetupStepView>(*setup);
    ASSERT_TRUE(page);
    auto* block = page->setupView();
    block->viewModel()->keySaved.send();
    time.settle();
    ASSERT_TRUE(page->success());
    const QString error = "Incorrect API key provided";
    block->viewModel()->errorText = error.toStdString();
    time.settle();
    QApplication::processEvents();

    onboarding::TextLabel* shown = nullptr;
    bool successShown = false;
    for (auto* label : widgetsOf<onboarding::TextLabel>(*setup)) {
        if (!label->isVisibleTo(setup)) continue;
        if (label->text() == error) shown = label;
        successShown = successShown || label->text() == "Success";
    }
    ASSERT_TRUE(shown);
    EXPECT_FALSE(successShown) << "\"Success\" stays under a later error";
    page->ensureWidgetVisible(shown, 0, 40);
    // Drawn, and the same in two looks: a compositing manager has caught up.
    QImage screen;
    QImage before;
    testing_support::spinEventsUntil([&] {
        time.settle();
        before = std::exchange(screen, grabRootWindow());
        const QRect rect = screenRect(*shown);
        return drawnIn(screen, rect) && !before.isNull() && before.copy(rect) == screen.copy(rect);
    });
    testing_support::savePicture(QPixmap::fromImage(screen), label("errorAfterSuccess"));
    testing_support::expectTextDrawn(screen, screenRect(*shown));
    testing_support::expectReadable(screen, screenRect(*shown), shown->font().pixelSize());
    EXPECT_LT(onboarding::opacityOf(block), 1.0) << "the block itself stays dimmed";
}

}  // namespace
}  // namespace quillo

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--compositor") quillo::composited = true;
        // The size of the X screen, "1366x768".
        if (argument.rfind("--screen=", 0) == 0) setenv("QUILLO_XVFB_SCREEN", argument.substr(9).c_str(), 1);
    }
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    auto desktop = testing_support::DesktopManagers::start(quillo::composited);
    quillo::onX = desktop != nullptr;
    setenv("QT_QPA_PLATFORM", desktop ? "xcb" : "offscreen", 1);
    int status = 0;
    {
        QApplication qt(argc, argv);
        status = RUN_ALL_TESTS();
    }
    desktop.reset();
    testing_support::XvfbServer::stopShared();
    return status;
}
