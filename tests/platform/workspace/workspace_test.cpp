#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/workspace/workspace.hpp"

using namespace platform;
using namespace platform::workspace;

namespace {

class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto name : {didLaunchApplication, didTerminateApplication, didActivateApplication,
                          didDeactivateApplication}) {
            ws.addObserver(name, [this](const Notification& n) {
                EXPECT_TRUE(MainQueue::isMainThread());
                seen.push_back(std::string(n.name) + " " + n.application->bundleIdentifier().value_or("nil"));
            }).store(observers);
        }
    }
    void TearDown() override {
        for (auto& app : ws.runningApplications()) ws.terminate(app);
        ws.setURLOpener(nullptr);
    }

    ManualTime time;
    Workspace& ws = Workspace::shared();
    CancellableSet observers;
    std::vector<std::string> seen;
};

TEST_F(WorkspaceTest, FollowsApplicationsThroughTheirLifeInOrderOnTheMainQueue) {
    auto editor = ws.launch("org.example.editor");
    auto other = ws.launch(std::nullopt);
    EXPECT_NE(editor->processIdentifier(), other->processIdentifier());
    ws.activate(editor);
    ws.activate(other);   // the editor deactivates first
    ws.activate(other);   // already frontmost: nothing
    EXPECT_TRUE(seen.empty());
    time.settle();
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "WorkspaceDidLaunchApplication org.example.editor", "WorkspaceDidLaunchApplication nil",
                        "WorkspaceDidActivateApplication org.example.editor",
                        "WorkspaceDidDeactivateApplication org.example.editor",
                        "WorkspaceDidActivateApplication nil"}));
    EXPECT_EQ(ws.frontmostApplication(), other);
    EXPECT_FALSE(editor->isActive());
    EXPECT_TRUE(other->isActive());

    EXPECT_EQ(ws.runningApplications("org.example.editor"), std::vector<RunningApplicationRef>{editor});
    seen.clear();
    ws.deactivate(other);
    ws.terminate(editor);
    ws.terminate(editor);  // only once
    time.settle();
    EXPECT_EQ(seen, (std::vector<std::string>{"WorkspaceDidDeactivateApplication nil",
                                              "WorkspaceDidTerminateApplication org.example.editor"}));
    EXPECT_TRUE(editor->isTerminated());
    EXPECT_TRUE(ws.runningApplications("org.example.editor").empty());
    EXPECT_EQ(ws.frontmostApplication(), nullptr);
}

TEST_F(WorkspaceTest, AnObservationEndedBeforeDeliveryGetsNothing) {
    ws.launch("org.example.late");
    observers.cancelAll();
    time.settle();
    EXPECT_TRUE(seen.empty());
}

TEST_F(WorkspaceTest, OpensOnlyURLsWithASchemeThroughTheHandler) {
    std::vector<std::string> opened;
    ws.setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_TRUE(ws.open("https://example.org/a b"));
    EXPECT_TRUE(ws.open("x-settings.pane:privacy?x=1"));
    EXPECT_FALSE(ws.open(""));
    EXPECT_FALSE(ws.open("-n"));
    EXPECT_FALSE(ws.open("/etc/passwd"));
    EXPECT_FALSE(ws.open("1http://x"));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/a b", "x-settings.pane:privacy?x=1"}));
}

}  // namespace
