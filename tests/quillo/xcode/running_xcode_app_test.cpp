#include <gtest/gtest.h>

#include "platform/workspace/workspace.hpp"
#include "tests/quillo/xcode/xcode_fixture.hpp"

namespace quillo::testing {
namespace {

using platform::ax::AXErrorCode;
using Strings = std::vector<std::string>;

class RunningXcodeAppTest : public XcodeFixture {};

TEST_F(RunningXcodeAppTest, StartingWithXcodeRunningAdoptsItAndObservesBothElements) {
    startXcodeWithFile("/src/main.swift", "let a = 1\n", 3);
    makeTracker();
    EXPECT_EQ(takeJournal(), (Strings{"xcodeDetected", "xcodeActiveFileDidChange /src/main.swift"}));
    EXPECT_TRUE(tracker->isLaunched());
    EXPECT_TRUE(tracker->isActive());
    EXPECT_EQ(tracker->runningApp(), xcode.runningApplication());
    EXPECT_EQ(tracker->axApp(), xcode.element(Part::application));
    EXPECT_EQ(tracker->axEditor(), xcode.element(Part::editor));
    EXPECT_EQ(tracker->activeFileURL(), std::filesystem::path("/src/main.swift"));
    EXPECT_TRUE(logs.contains("RunningXcodeApp detect running app detected"));

    // Both observers forward their names, a keystroke in Xcode's order.
    xcode.type("x");
    xcode.moveWindow({10, 10});
    time.settle();
    EXPECT_EQ(takeJournal(), (Strings{"AXSelectedTextChanged", "AXValueChanged", "AXWindowMoved"}));
}

TEST_F(RunningXcodeAppTest, FollowsLaunchActivationAndTerminationAndIgnoresOtherApplications) {
    auto& workspace = platform::workspace::Workspace::shared();
    auto other = workspace.launch("org.example.other");
    auto anonymous = workspace.launch(std::nullopt);
    time.settle();
    makeTracker();
    EXPECT_TRUE(logs.contains("RunningXcodeApp Xcode was not detected at init time. runningApplications=<private>"));
    EXPECT_FALSE(tracker->isLaunched());
    EXPECT_FALSE(tracker->runningApp());

    // The start is told once the editor is recorded: what it starts (the
    // extension check) asks about this editor.
    platform::workspace::RunningApplicationRef recordedAtStart;
    auto started = bus.xcodeDidStart.sink([&] { recordedAtStart = tracker->runningApp(); });
    xcode.launch();
    time.settle();
    EXPECT_EQ(takeJournal(), (Strings{"xcodeDetected", "updatedEditor", "xcodeDidStart"}));
    EXPECT_EQ(recordedAtStart, xcode.runningApplication());
    started.cancel();
    EXPECT_TRUE(tracker->isLaunched());
    EXPECT_FALSE(tracker->isActive());
    EXPECT_TRUE(logs.contains("RunningXcodeApp NSWorkspace didLaunchApplicationNotification bundleIdentifier=com.apple.dt.Xcode"));

    // Activation replaces the application observer, so what Xcode posted
    // before the workspace notification arrived goes to the old one.
    xcode.activate();
    time.settle();
    EXPECT_EQ(takeJournal(), (Strings{"updatedEditor", "xcodeDidBecomeActive"}));
    xcode.openFile("/src/a.swift", "a\n");
    time.settle();
    EXPECT_EQ(takeJournal(),
              (Strings{"updatedEditor", "xcodeActiveFileDidChange /src/a.swift", "AXFocusedUIElementChanged"}));
    EXPECT_TRUE(tracker->isActive());

    // Another application's life changes nothing.
    workspace.activate(other);  // Xcode deactivates first
    workspace.activate(anonymous);
    workspace.terminate(other);
    time.settle();
    EXPECT_EQ(takeJournal(), (Strings{"xcodeDidBecomeInactive"}));
    EXPECT_TRUE(logs.contains("RunningXcodeApp NSWorkspace detect Xcode did deactivate. runningXcodeApp.isActive=true"));
    EXPECT_TRUE(logs.contains("RunningXcodeApp NSWorkspace didActivateApplicationNotification: unexpected nil app bundle identifier"));
    EXPECT_FALSE(tracker->isActive());
    EXPECT_TRUE(tracker->axApp());

    xcode.activate();
    time.settle();
    takeJournal();
    xcode.terminate();
    time.settle();
    EXPECT_EQ(takeJournal(), (Strings{"xcodeDidTerminate"}));
    EXPECT_FALSE(tracker->runningApp());
    EXPECT_FALSE(tracker->axApp());
    EXPECT_FALSE(tracker->axEditor());
    EXPECT_FALSE(tracker->isLaunched());
    EXPECT_TRUE(tracker->isActive());  // termination leaves it alone
    EXPECT_EQ(tracker->activeFileURL(), std::filesystem::path("/src/a.swift"));

    // A later launch is a new detection.
    xcode.launch();
    time.settle();
    EXPECT_EQ(takeJournal(), (Strings{"xcodeDetected", "updatedEditor", "xcodeDidStart"}));
    workspace.terminate(anonymous);
}

TEST_F(RunningXcodeAppTest, FocusChangesLookTheEditorUpAgainBeforeTheirNameIsForwarded) {
    startXcodeWithFile("/src/a.swift", "alpha\n", 0);
    makeTracker();
    takeJournal();
    const auto editor = xcode.element(Part::editor);

    xcode.focusEditorChild();
    time.settle();
    EXPECT_EQ(takeJournal(), (Strings{"updatedEditor", "AXFocusedUIElementChanged"}));
    EXPECT_EQ(tracker->axEditor(), editor);
    EXPECT_TRUE(logs.contains("RunningXcodeApp updateEditor found axEditor focusedElement.firstParent(where: isSourceEditor)"));

    xcode.focusNavigator("a.swift");
    time.settle();
    EXPECT_EQ(takeJournal(), (Strings{"updatedEditor", "AXFocusedUIElementChanged"}));
    EXPECT_FALSE(tracker->axEditor());
    EXPECT_FALSE(tracker->getSelectedText().text);  // a selection outside the editor
    EXPECT_TRUE(logs.contains("RunningXcodeApp updateEditor focusedElement sourceEditor not found"));

    xcode.openFile("/src/b.swift", "beta\n");
    time.settle();
    EXPECT_EQ(takeJournal(), (Strings{"updatedEditor", "xcodeActiveFileDidChange /src/b.swift",
                                      "AXFocusedUIElementChanged"}));
    EXPECT_EQ(tracker->axEditor(), xcode.element(Part::editor));
    EXPECT_NE(tracker->axEditor(), editor);

    // The new editor is observed, the old one no longer.
    xcode.select(2);
    xcode.focusEditor();  // same file: no file event
    time.settle();
    EXPECT_EQ(takeJournal(), (Strings{"AXSelectedTextChanged", "updatedEditor", "AXFocusedUIElementChanged"}));

    xcode.select(0, 3);
    EXPECT_EQ(tracker->getSelectedText().text, "bet");
    EXPECT_TRUE(prints.contains("RunningXcodeApp getSelectedText = <private>")) << "the editor's text stays out of logs";
    xcode.select(1);
    EXPECT_FALSE(tracker->getSelectedText().text);  // empty selection
}

TEST_F(RunningXcodeAppTest, ActiveFileTakesOnlyTheSchemePrefixAwayAndFallsBackToOtherWindows) {
    startXcodeWithFile("/Users/me/My Project/main.swift", "x\n", 0);
    makeTracker();
    EXPECT_EQ(tracker->getActiveFileURL(), std::filesystem::path("/Users/me/My Project/main.swift"));

    struct Case {
        std::string document;
        std::optional<std::string> path;
    };
    for (const auto& c : std::vector<Case>{
             {"file:///tmp/a%20b/file://x.swift", "/tmp/a b/file://x.swift"},
             {"file://localhost/tmp/c.swift", "/tmp/c.swift"},
             {"/plain/path.swift", "/plain/path.swift"},
             {"file:///tmp/bad%zz.swift", std::nullopt},
             {"file:///tmp/cut%2", std::nullopt},
             {"file:///tmp/nul%00.swift", std::nullopt},
         }) {
        xcode.set(Part::window, "AXDocument", c.document);
        auto url = tracker->getActiveFileURL();
        EXPECT_EQ(url ? std::optional<std::string>(url->string()) : std::nullopt, c.path) << c.document;
    }

    xcode.set(Part::window, "AXDocument", std::string("file:///tmp/d.swift"));
    xcode.fail(Part::application, "AXFocusedWindow", AXErrorCode::cannotComplete);
    EXPECT_EQ(tracker->getActiveFileURL(), std::filesystem::path("/tmp/d.swift"));  // through "AXWindows"
    xcode.fail(Part::application, "AXWindows", AXErrorCode::cannotComplete);
    EXPECT_FALSE(tracker->getActiveFileURL());

    // The same file announced twice is one change; none keeps the old value.
    xcode.clearFailure(Part::application, "AXFocusedWindow");
    xcode.clearFailure(Part::application, "AXWindows");
    takeJournal();
    tracker->updateActiveFileURL();
    tracker->updateActiveFileURL();
    EXPECT_EQ(takeJournal(), (Strings{"xcodeActiveFileDidChange /tmp/d.swift"}));
    EXPECT_TRUE(prints.contains("updateActiveFileURL file:///tmp/d.swift"));
    xcode.set(Part::window, "AXDocument", std::string("file:///tmp/My%20App/caf%C3%A9%25%3F%23.swift"));
    tracker->updateActiveFileURL();
    EXPECT_TRUE(prints.contains("updateActiveFileURL file:///tmp/My%20App/caf%C3%A9%25%3F%23.swift"))
        << prints.lines().back();
    xcode.set(Part::window, "AXDocument", std::monostate{});
    tracker->updateActiveFileURL();
    EXPECT_TRUE(prints.contains("updateActiveFileURL newActiveFileURL=nil"));
    EXPECT_EQ(tracker->activeFileURL(), std::filesystem::path("/tmp/My App/caf\u00e9%?#.swift"));
}

struct SnapshotCase {
    std::string name;
    std::string text;
    int64_t caret;
    CursorPositionExtended expected;
};

void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

class SnapshotTest : public XcodeFixture, public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(SnapshotTest, PlacesTheCaretOnItsLine) {
    const auto& c = GetParam();
    startXcodeWithFile("/src/s.swift", c.text, c.caret);
    makeTracker();
    auto snapshot = tracker->getEditorSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->filePath, "/src/s.swift");
    EXPECT_EQ(snapshot->text, c.text);
    EXPECT_EQ(snapshot->cursorPosition.line, c.expected.line);
    EXPECT_EQ(snapshot->cursorPosition.character, c.expected.character);
    EXPECT_EQ(snapshot->cursorPosition.isEndOfLine, c.expected.isEndOfLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotTest,
    ::testing::Values(SnapshotCase{"EndOfLine", "let a = 1\nlet b\n", 15, {1, 5, true}},
                      SnapshotCase{"MidLine", "let a = 1\nlet b\n", 4, {0, 4, false}},
                      SnapshotCase{"CrLf", "ab\r\ncd", 5, {1, 2, true}},
                      SnapshotCase{"EmojiBeforeCaret", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "x\ny", 2, {0, 2, true}},
                      SnapshotCase{"EmojiMidLine", "a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9" "b\n", 2, {0, 2, false}}),
    [](const ::testing::TestParamInfo<SnapshotCase>& info) { return info.param.name; });

TEST_F(RunningXcodeAppTest, SnapshotNeedsEditorFileAndSelectionButNotTheText) {
    startXcodeWithFile("/src/s.swift", "one\ntwo\n", 6);
    makeTracker();
    xcode.fail(Part::editor, "AXValue", AXErrorCode::cannotComplete);
    auto snapshot = tracker->getEditorSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->text, "");
    EXPECT_EQ(snapshot->cursorPosition.line, 0);
    EXPECT_EQ(snapshot->cursorPosition.character, 0);
    EXPECT_TRUE(snapshot->cursorPosition.isEndOfLine);

    xcode.fail(Part::editor, "AXSelectedTextRange", AXErrorCode::cannotComplete);
    EXPECT_FALSE(tracker->getEditorSnapshot());
    xcode.clearFailure(Part::editor, "AXSelectedTextRange");
    xcode.set(Part::window, "AXDocument", std::monostate{});
    xcode.fail(Part::application, "AXWindows", AXErrorCode::cannotComplete);
    EXPECT_FALSE(tracker->getEditorSnapshot());

    xcode.focusNavigator();
    time.settle();
    EXPECT_FALSE(tracker->getEditorSnapshot());
}

TEST_F(RunningXcodeAppTest, WithoutTrustItKnowsTheProcessButFindsNothing) {
    platform::ax::setProcessTrusted(false);
    startXcodeWithFile("/src/s.swift", "one\n", 1);
    makeTracker();
    platform::ax::setProcessTrusted(true);
    EXPECT_TRUE(tracker->runningApp());
    EXPECT_FALSE(tracker->axEditor());
    EXPECT_TRUE(logs.contains("RunningXcodeApp updateEditor axApp.focusedElement is nil"));
    EXPECT_TRUE(logs.contains(
        "RunningXcodeApp observeApp error=The operation couldn\u2019t be completed. (ApplicationServices.AXError error -25211.)"));
}

}  // namespace
}  // namespace quillo::testing
