#include "platform/ui/application.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QWidget>

#include "platform/core/manual_time.hpp"

namespace {

using platform::ui::Application;
namespace ws = platform::workspace;

class RecordingDelegate : public platform::ui::ApplicationDelegate {
public:
    void applicationDidFinishLaunching() override { calls.push_back("finished"); }
    void applicationDidBecomeActive() override { calls.push_back("active"); }
    void applicationDidResignActive() override { calls.push_back("resigned"); }
    void applicationDidHide() override { calls.push_back("hidden"); }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override {
        calls.push_back(hasVisibleWindows ? "reopen visible" : "reopen none");
        return false;
    }
    std::vector<std::string> calls;
};

// The application is one per process: launching happens once, and each test
// brings it back to inactive.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::shared().setDelegate(delegate);
        Application::shared().finishLaunching("com.example.app-test");
        Application::shared().setActive(false);
        time.settle();
        delegate->calls.clear();
    }
    void TearDown() override { Application::shared().setActive(false); }

    platform::ManualTime time;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(ApplicationTest, itIsARunningApplicationOfTheWorkspaceWhoseActivationOthersSee) {
    auto self = Application::shared().runningApplication();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->bundleIdentifier(), "com.example.app-test");
    EXPECT_EQ(self->processIdentifier(), getpid());

    auto editor = ws::Workspace::shared().launch("com.example.editor");
    ws::Workspace::shared().activate(editor);
    std::vector<std::string> seen;
    auto a = ws::Workspace::shared().addObserver(ws::didActivateApplication, [&](const ws::Notification& n) {
        seen.push_back("activate " + n.application->bundleIdentifier().value_or(""));
    });
    auto d = ws::Workspace::shared().addObserver(ws::didDeactivateApplication, [&](const ws::Notification& n) {
        seen.push_back("deactivate " + n.application->bundleIdentifier().value_or(""));
    });
    time.settle();

    Application::shared().setActive(true);
    time.settle();
    EXPECT_TRUE(Application::shared().isActive());
    EXPECT_EQ(ws::Workspace::shared().frontmostApplication(), self);
    EXPECT_EQ(seen, (std::vector<std::string>{"deactivate com.example.editor", "activate com.example.app-test"}));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"active"}));

    Application::shared().setActive(false);
    Application::shared().setActive(false);
    time.settle();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"active", "resigned"})) << "only changes are told";
    EXPECT_FALSE(self->isActive());
    ws::Workspace::shared().terminate(editor);
}

TEST_F(ApplicationTest, reopeningAsksTheDelegateWithWhetherAWindowShows) {
    Application::shared().reopen();
    QWidget window;
    window.show();
    Application::shared().reopen();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"reopen none", "reopen visible"}));
}

TEST_F(ApplicationTest, theActivationPolicyIsAccessoryUntilSetRegular) {
    auto& application = Application::shared();
    application.setActivationPolicy(platform::ui::ActivationPolicy::accessory);
    EXPECT_EQ(application.activationPolicy(), platform::ui::ActivationPolicy::accessory);
    application.setActivationPolicy(platform::ui::ActivationPolicy::regular);
    EXPECT_EQ(application.activationPolicy(), platform::ui::ActivationPolicy::regular);
    application.setActivationPolicy(platform::ui::ActivationPolicy::accessory);
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed()) << "the delegate decides, not Qt";
}

}  // namespace
