#include "quillo/shell/screenshot_manager.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <fstream>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "shared/config.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

class ScreenshotManagerTest : public ::testing::Test {
protected:
    void SetUp() override { DependencyInjector::registerService(bus); }

    platform::ManualTime time;
    testing_support::TempDir data;
    testing_support::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().string()};
    std::shared_ptr<EventPublisher> bus = std::make_shared<EventPublisher>();
    // Screenshots go to the application's own folder in the data folder.
    std::filesystem::path temp = data.path() / Config::Constants::bundleIdentifier() / "BrindleApp" / "temp";
};

TEST_F(ScreenshotManagerTest, escapeOrResigningWithoutACaptureSchedulesNothing) {
    ScreenshotManager manager;
    platform::PrintCapture printed;
    bus->escHotkeyPressed.send();
    bus->appDidResignActive.send();
    time.settle();
    EXPECT_TRUE(printed.lines().empty());
}

TEST_F(ScreenshotManagerTest, cancellingACaptureThatHidTheApplicationAsksForTheChatWindowOnce) {
    ScreenshotManager manager;
    int requests = 0;
    auto sub = bus->windowKeyRequest.sink([&] { ++requests; });
    manager.screenshotInProgress = true;
    manager.didHideAppAtStart = true;
    manager.mouseDownLocation = QPoint(3, 4);
    bus->escHotkeyPressed.send();
    EXPECT_TRUE(manager.screenshotInProgress) << "the reset runs later, on the main queue";
    time.settle();
    EXPECT_FALSE(manager.screenshotInProgress);
    EXPECT_FALSE(manager.mouseDownLocation);
    EXPECT_FALSE(manager.didHideAppAtStart);
    EXPECT_EQ(requests, 1);
    manager.reset();
    EXPECT_EQ(requests, 1);
}

TEST_F(ScreenshotManagerTest, aMouseUpWithoutAMouseDownResetsWithNoFileAndNoEvent) {
    ScreenshotManager manager;
    int taken = 0;
    auto sub = bus->screenshotTaken.sink([&](const std::filesystem::path&) { ++taken; });
    manager.screenshotInProgress = true;
    platform::PrintCapture printed;
    manager.selectionMouseUp(nullptr);
    time.settle();
    EXPECT_EQ(taken, 0);
    EXPECT_FALSE(manager.screenshotInProgress);
    auto lines = printed.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ScreenshotManager mouseUp missing mouse down location! Screenshot failed."),
              lines.end());
    EXPECT_FALSE(std::filesystem::exists(temp) && !std::filesystem::is_empty(temp));
}

TEST_F(ScreenshotManagerTest, aDragEitherWayCapturesTheSameRectangle) {
    QPoint a(10, 40), b(110, 90);
    EXPECT_EQ(ScreenshotManager::captureRect(a, b), QRect(10, 40, 100, 50));
    EXPECT_EQ(ScreenshotManager::captureRect(b, a), QRect(10, 40, 100, 50));
    EXPECT_EQ(ScreenshotManager::captureRect(QPoint(110, 40), QPoint(10, 90)), QRect(10, 40, 100, 50));
}

TEST_F(ScreenshotManagerTest, anImageIsSavedAsAPngUnderTheTemporaryFolder) {
    ScreenshotManager manager;
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(Qt::red);
    auto file = manager.saveImage(image);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), temp);
    EXPECT_EQ(file->filename().string().rfind("screenshot-", 0), 0u);
    EXPECT_EQ(file->extension(), ".png");
    EXPECT_EQ(QImage(QString::fromStdString(file->string())).size(), QSize(20, 10));
    EXPECT_NE(manager.generateFileURL(), manager.generateFileURL());
}

TEST_F(ScreenshotManagerTest, anUnwritableFolderGivesNoFile) {
    std::filesystem::create_directories(temp.parent_path());
    std::ofstream(temp) << "a file where the folder goes";
    ScreenshotManager manager;
    platform::PrintCapture printed;
    EXPECT_FALSE(manager.generateFileURL());
    ASSERT_FALSE(printed.lines().empty());
    EXPECT_EQ(printed.lines()[0].rfind("ScreenshotManager generateFileURL something went wrong: ", 0), 0u);
}

}  // namespace
}  // namespace quillo
