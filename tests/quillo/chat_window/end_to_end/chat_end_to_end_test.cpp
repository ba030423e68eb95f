// The chat as a user has it: the window brought up by the hot key over the
// simulated editor, a screenshot and the editor's file attached, a question
// typed and sent with Return, the answer streaming into the list, a new
// thread and back; then another quillo process on the same data finds the
// thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QProcess>
#include <QTest>
#include <signal.h>

#include <fstream>
#include <thread>

#include "platform/ui/application.hpp"
#include "quillo/chat_window/chat_manager.hpp"
#include "quillo/chat_window/message_composer_view.hpp"
#include "quillo/chat_window/expanding_text_input.hpp"
#include "quillo/message_list/message_list_view_model.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "quillo/shell/screenshot_manager.hpp"
#include "shared/preferences.hpp"
#include "tests/fakes/xcode/simulated_xcode.hpp"
#include "tests/quillo/chat_window/chat_window_fixture.hpp"
#include "tests/quillo/markdown/text_rows_in_picture.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo {
namespace {

using fakes::ChatReply;

class ChatEndToEnd : public ChatWindowTest {
protected:
    ChatEndToEnd() {
        DependencyInjector::registerService(HotkeyManager::create());
        DependencyInjector::registerService(screenshots);
    }
    ~ChatEndToEnd() override { platform::ui::Application::shared().setActive(false); }

    std::shared_ptr<ScreenshotManager> screenshots = std::make_shared<ScreenshotManager>();
};

TEST_F(ChatEndToEnd, aQuestionWithAScreenshotAndAFileIsAnsweredAndFoundAgainByAnotherProcess) {
    auto source = dir.path() / "Notes.swift";
    std::ofstream(source) << "let answer = 42\n";
    fakes::SimulatedXcode xcode;
    xcode.launch();
    xcode.activate();
    xcode.openFile(source.string(), "let answer = 42\n");
    time.settle();

    ChatManager manager(std::make_shared<AppConfig>());
    time.settle();
    ASSERT_NE(manager.window(), nullptr);
    auto chat = manager.chatViewModel();
    auto& composer = chat->composerViewModel();

    // The hot key over the editor: the window comes up with its file.
    eventPublisher->chatWindowHotkeyDown.send(time.now());
    time.advance(std::chrono::milliseconds(120));
    eventPublisher->chatWindowHotkeyUp.send(time.now());
    time.settle();
    ASSERT_TRUE(manager.isWindowVisible());
    ASSERT_EQ(composer.contexts.get().size(), 1u);
    EXPECT_EQ(composer.contexts.get()[0].title, "Notes.swift");

    // A region screenshot.
    screenshots->screenshotInProgress = true;
    screenshots->mouseDownLocation = QPoint(0, 0);
    QCursor::setPos(80, 60);
    screenshots->selectionMouseUp(nullptr);
    time.settle();
    if (composer.imageAttachments.get().empty()) {
        // The offscreen platform has no desktop to grab: the manager saves
        // the window's picture instead and announces it as a capture does.
        EXPECT_TRUE(printed.contains("ScreenshotManager takeScreenshot failed."));
        auto file = screenshots->saveImage(manager.window()->grab(QRect(0, 0, 80, 60)).toImage());
        ASSERT_TRUE(file);
        eventPublisher->screenshotTaken.send(*file);
        time.settle();
    }
    ASSERT_EQ(composer.imageAttachments.get().size(), 1u);
    auto shot = composer.imageAttachments.get()[0];
    EXPECT_TRUE(std::filesystem::exists(shot));

    ChatReply reply = ChatReply::streamed({"The file sets ", "the answer to 42."});
    reply.holdAfter = 2;
    provider.enqueue(reply);
    auto* view = manager.chatView();
    auto* text = view->composer()->textInput()->textView();
    platform::ui::Application::shared().setActive(true);
    manager.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(manager.window()));
    text->setFocus();
    QTest::keyClicks(text, "What does the file set?");
    EXPECT_EQ(composer.composerText.get(), "What does the file set?");
    // Through the window, as the key monitors see our windows' keys.
    QTest::keyClick(manager.window()->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(composer.composerText.get(), "") << "Return sends; it never reaches the text";
    EXPECT_TRUE(composer.imageAttachments.get().empty());

    auto thread = chat->thread.get();
    auto& list = *chat->messageListViewModel();
    ASSERT_TRUE(time.runUntil([&] {
        auto last = thread->lastMessage();
        return list.messages.get().size() == 2 && last && last->text.get() == std::optional<std::string>("The file sets ");
    }));
    EXPECT_TRUE(composer.isResponseInProgress.get());
    QApplication::processEvents();
    testing_support::expectPicture(*manager.window(), testing_support::textRowsIn(*manager.window()), "mid-stream");

    provider.release();
    ASSERT_TRUE(ended(thread));
    time.settle();
    QApplication::processEvents();
    EXPECT_EQ(thread->lastMessage()->text.get(), "The file sets the answer to 42.");
    EXPECT_EQ(thread->lastMessage()->status().get(), Status::complete);
    EXPECT_FALSE(composer.isResponseInProgress.get());
    testing_support::expectPicture(*manager.window(), testing_support::textRowsIn(*manager.window()), "finished");

    auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("let answer = 42"), std::string::npos) << "the file went along";
    EXPECT_NE(requests[0].body.find("data:image/png;base64,"), std::string::npos) << "and the screenshot";
    EXPECT_NE(requests[0].body.find("What does the file set?"), std::string::npos);

    // A new thread, and back with Ctrl+Shift+[.
    eventPublisher->nHotkeyPressed.send();
    time.settle();
    EXPECT_NE(chat->thread.get()->id, thread->id);
    time.advance(MessageListViewModel::autoScrollUpdatesDisabledPeriod);  // the list's switch waits on the clock
    ASSERT_TRUE(time.runUntil([&] { return list.messages.get().empty(); }));
    eventPublisher->leftBracketHotkeyPressed.send();
    time.settle();
    EXPECT_EQ(chat->thread.get()->id, thread->id);
    time.advance(MessageListViewModel::autoScrollUpdatesDisabledPeriod);
    ASSERT_TRUE(time.runUntil([&] { return list.messages.get().size() == 2; }));
    EXPECT_EQ(composer.contexts.get().size(), 1u) << "the file stays attached";

    // Another quillo on the same data opens on that thread.
    QProcess second;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_DATA_HOME", QString::fromStdString(dir.path().string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((dir.path() / "second-config").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir.path() / "second-runtime").string()));
    std::filesystem::create_directories(dir.path() / "second-runtime");
    std::filesystem::permissions(dir.path() / "second-runtime", std::filesystem::perms::owner_all);
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QUILLO_BUILD_DIR "/bin/quillo", QStringList());
    ASSERT_TRUE(second.waitForStarted(10000));
    std::string output;
    const std::string wanted = "NavigationBarViewModel initOpenTabs activeThread=" + thread->id.uuidString();
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (output.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < giveUp &&
           second.state() != QProcess::NotRunning) {
        second.waitForReadyRead(200);
        output += second.readAll().toStdString();
    }
    second.kill();
    second.waitForFinished(5000);
    EXPECT_NE(output.find(wanted), std::string::npos) << output;
    // The second quillo started the background service for its own runtime
    // folder; it outlives quillo, so it is stopped here.
    EXPECT_TRUE(testing_support::stopProcessesStartedFor(dir.path() / "second-runtime"));
}

}  // namespace
}  // namespace quillo
