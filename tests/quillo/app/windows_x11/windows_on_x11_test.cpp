// The chat window on a real X server: Xvfb of a laptop's size with
// openbox, run once without a compositing manager and once with xcompmgr
// (--compositor). Driven as a user drives it, with the hot key and the
// pointer through xdotool; the root window's picture must show what the
// models say is shown. The program has its own main.
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include "platform/hotkeys/desktop_backend.hpp"
#include "platform/hotkeys/hot_keys.hpp"
#include "platform/ui/application.hpp"
#include "quillo/app/home_window_manager.hpp"
#include "quillo/chat_window/chat_manager.hpp"
#include "quillo/chat_window/navigation_bar_view.hpp"
#include "quillo/markdown/text_document_view.hpp"
#include "quillo/message_list/message_list_view.hpp"
#include "quillo/message_list/message_view.hpp"
#include "quillo/onboarding/autocomplete_setup_views.hpp"
#include "quillo/onboarding/home_view.hpp"
#include "quillo/onboarding/onboarding_style.hpp"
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

    // The chat hot key typed as a user types it, then the window on the screen.
    void pressHotKey() {
        ASSERT_TRUE(xdotool({"key", "super+g"}));
        ASSERT_TRUE(testing_support::spinEventsUntil([&] {
            time.settle();
            return manager->isWindowOnScreen();
        }));
    }

    // The root window's picture once it satisfies the condition (a
    // compositing manager draws on its own time), or the last one taken.
    QImage screenWhere(const std::function<bool(const QImage&)>& condition) {
        QImage image;
        testing_support::spinEventsUntil([&] {
            time.settle();
            image = grabRootWindow();
            return condition(image);
        });
        return image;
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
