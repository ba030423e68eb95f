#include <gtest/gtest.h>

#include <algorithm>

#include "quillo/xcode/cursor_position_fixer.hpp"
#include "tests/quillo/xcode/xcode_fixture.hpp"

namespace quillo::testing {
namespace {

using platform::ax::AXErrorCode;

constexpr const char* kText = "line one\nline two\n";  // line two starts at 9

class CursorPositionFixerTest : public XcodeFixture {
protected:
    void SetUp() override {
        startXcodeWithFile("/src/a.swift", kText, 8);  // end of line one
        makeTracker();
        fixer = std::make_unique<CursorPositionFixer>();
    }

    // Arms the fixer at the caret and counts the first value change (the insertion).
    void armAndInsert() {
        fixer->onAppliedCompletion();
        ASSERT_TRUE(fixer->cursorPositionBeforeMostRecentAppliedCompletion());
        fixer->onNotification("AXValueChanged");
        ASSERT_EQ(fixer->numAXValueChangedNotificationSinceUndo(), 1);
    }

    bool armed() const { return fixer->cursorPositionBeforeMostRecentAppliedCompletion().has_value(); }

    long writes() const {
        auto all = logs.messages();
        return std::count(all.begin(), all.end(), "CursorPositionFixer about to restore cursor position");
    }

    std::unique_ptr<CursorPositionFixer> fixer;
};

TEST_F(CursorPositionFixerTest, RemembersTheSelectionAndFileOfAnAcceptance) {
    xcode.select(4, 3);
    fixer->onAppliedCompletion();
    EXPECT_EQ(fixer->cursorPositionBeforeMostRecentAppliedCompletion()->lowerBound, 4);
    EXPECT_EQ(fixer->cursorPositionBeforeMostRecentAppliedCompletion()->upperBound, 7);
    EXPECT_EQ(fixer->fileURLForMostRecentAppliedCompletion(), "/src/a.swift");
    EXPECT_TRUE(logs.contains("CursorPositionFixer cursorPositionBeforeMostRecentAppliedCompletion set to 4...7"));

    // Unreadable selection: armed with nothing. No editor: nothing changes.
    xcode.fail(Part::editor, "AXSelectedTextRange", AXErrorCode::cannotComplete);
    fixer->onAppliedCompletion();
    EXPECT_FALSE(armed());
    xcode.clearFailure(Part::editor, "AXSelectedTextRange");
    fixer->onAppliedCompletion();
    fixer->onNotification("AXSelectedTextChanged");
    xcode.focusNavigator();
    time.settle();
    fixer->onAppliedCompletion();
    EXPECT_TRUE(logs.contains("CursorPositionFixer onAppliedCompletion axEditor is nil"));
    EXPECT_EQ(fixer->cursorPositionBeforeMostRecentAppliedCompletion()->lowerBound, 4);
    EXPECT_EQ(fixer->lastEventCursorPosition()->lowerBound, 4);
}

TEST_F(CursorPositionFixerTest, NothingClearsBeforeTheFirstValueChangeWhichOnlyCounts) {
    fixer->onAppliedCompletion();
    for (const char* name : {"AXFocusedUIElementChanged", "AXWindowMoved", "AXApplicationDeactivated"}) {
        fixer->onNotification(name);
    }
    EXPECT_TRUE(armed());
    EXPECT_EQ(fixer->numAXValueChangedNotificationSinceUndo(), 0);
    xcode.select(2);  // wherever the caret went
    fixer->onNotification("AXValueChanged");
    EXPECT_TRUE(armed());
    EXPECT_EQ(fixer->numAXValueChangedNotificationSinceUndo(), 1);
}

TEST_F(CursorPositionFixerTest, SelectionChangesNeverClearButAreRemembered) {
    armAndInsert();
    xcode.select(14);
    fixer->onNotification("AXSelectedTextChanged");
    EXPECT_TRUE(armed());
    EXPECT_EQ(fixer->numAXValueChangedNotificationSinceUndo(), 1);
    EXPECT_EQ(fixer->lastEventCursorPosition()->lowerBound, 14);
    // A value change with the caret where the last notification saw it counts.
    fixer->onNotification("AXValueChanged");
    EXPECT_TRUE(armed());
    EXPECT_EQ(fixer->numAXValueChangedNotificationSinceUndo(), 2);
}

TEST_F(CursorPositionFixerTest, ValueChangeClearsUnlessTheCaretIsAtTheStartOfTheRememberedLine) {
    armAndInsert();
    xcode.select(0);  // start of line one: what Xcode's undo leaves
    fixer->onNotification("AXValueChanged");
    EXPECT_TRUE(armed());
    EXPECT_EQ(fixer->numAXValueChangedNotificationSinceUndo(), 2);
    EXPECT_TRUE(logs.contains("CursorPositionFixer wasCursorPositionResetAtLineStartByUndo heuristic prevented "
                              "cursorPositionBeforeMostRecentAppliedCompletion from being cleared "
                              "originalSelectionRange=SelectionRange(start: (line: 0, character: 8), end: (line: 0, "
                              "character: 8)) currentSelectionRange=SelectionRange(start: (line: 0, character: 0), "
                              "end: (line: 0, character: 0))"));

    for (int64_t elsewhere : {9, 3}) {  // start of another line, middle of the same line
        fixer = std::make_unique<CursorPositionFixer>();
        xcode.select(8);
        armAndInsert();
        fixer->onNotification("AXSelectedTextChanged");
        xcode.select(elsewhere);
        fixer->onNotification("AXValueChanged");
        EXPECT_FALSE(armed()) << elsewhere;
        EXPECT_EQ(fixer->numAXValueChangedNotificationSinceUndo(), 0);
    }
    EXPECT_TRUE(logs.contains("CursorPositionFixer cursorPositionBeforeMostRecentAppliedCompletion cleared"));
}

TEST_F(CursorPositionFixerTest, FocusChangeClearsOnlyWhenTheFileChanged) {
    armAndInsert();
    fixer->onNotification("AXFocusedUIElementChanged");
    EXPECT_TRUE(armed());
    EXPECT_TRUE(logs.contains("CursorPositionFixer canClearAfterNonSourceEditEvent avoided clearing for "
                              "kAXFocusedUIElementChangedNotification because file hasn't changed. "
                              "fileURLForMostRecentAppliedCompletion=<private> activeFileURL=<private>"));
    fixer->onNotification("AXWindowMoved");  // any other name clears after the first value change
    EXPECT_FALSE(armed());

    armAndInsert();
    xcode.openFile("/src/b.swift", "b\n");
    fixer->onNotification("AXFocusedUIElementChanged");
    EXPECT_FALSE(armed());

    xcode.openFile("/src/a.swift", kText);
    time.settle();
    armAndInsert();
    xcode.set(Part::window, "AXDocument", std::monostate{});
    xcode.fail(Part::application, "AXWindows", AXErrorCode::cannotComplete);
    fixer->onNotification("AXFocusedUIElementChanged");  // one side missing
    EXPECT_FALSE(armed());
}

// The monitor sees the undo key before Xcode handles it: the caret is put
// back only once Xcode reports the undo's change of the text.
TEST_F(CursorPositionFixerTest, UndoRestoresTheCaretAfterXcodeReportsTheUndo) {
    xcode.select(8);
    armAndInsert();
    fixer->undoHotkeyPressed();
    EXPECT_FALSE(armed());
    EXPECT_EQ(writes(), 0);
    xcode.select(0);  // Xcode's undo puts the caret at the line start
    fixer->onNotification("AXSelectedTextChanged");
    EXPECT_EQ(writes(), 0);
    fixer->onNotification("AXValueChanged");
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(xcode.selection(), (platform::ax::Range{8, 0}));
    EXPECT_TRUE(logs.contains("CursorPositionFixer attempting to restore cursor to position={location: 8, length: 0}"));
    fixer->onNotification("AXValueChanged");  // a later edit is the user's own
    EXPECT_EQ(writes(), 1);
}

TEST_F(CursorPositionFixerTest, AnUndoThatChangesNothingLeavesLaterEditsAlone) {
    xcode.select(8);
    armAndInsert();
    fixer->undoHotkeyPressed();
    time.advance(CursorPositionFixer::undoWait);
    xcode.select(3);
    fixer->onNotification("AXValueChanged");
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(xcode.selection(), (platform::ax::Range{3, 0}));
}

TEST_F(CursorPositionFixerTest, UndoDoesNothingWhenXcodeIsInactiveOrNothingIsRemembered) {
    fixer->undoHotkeyPressed();
    EXPECT_TRUE(logs.contains("CursorPositionFixer undoHotkeyPressed cursorPositionBeforeMostRecentAppliedCompletion is nil"));

    armAndInsert();
    xcode.deactivate();
    time.settle();
    fixer->undoHotkeyPressed();
    EXPECT_TRUE(logs.contains("CursorPositionFixer undoHotkeyPressed runningXcodeApp is inactive"));
    EXPECT_TRUE(armed());

    xcode.activate();
    xcode.focusNavigator();
    time.settle();
    fixer->undoHotkeyPressed();
    EXPECT_TRUE(logs.contains("CursorPositionFixer undoHotkeyPressed axEditor is nil"));
    EXPECT_TRUE(armed());
    EXPECT_EQ(writes(), 0);
}

// The road as the completion front end drives it: press the extension's
// command, let its edit arrive, then the undo key, seen by the monitor
// before Xcode undoes.
TEST_F(CursorPositionFixerTest, AcceptedCompletionUndoneInXcodeGetsItsCaretBack) {
    tracker->axNotification.sink([this](const std::string& n) { fixer->onNotification(n); }).store(subscriptions);
    xcode.setCommandHandler([this](const std::string& command) {
        EXPECT_EQ(command, "Accept Autocompletion");
        xcode.replaceText("line one();\nline two\n", {11, 0});
    });
    auto menuBar = getElementAttribute(*tracker->axApp(), "AXMenuBar");
    auto item = findChild(*menuBar, std::nullopt, "AXMenuItem", "Accept Autocompletion");
    ASSERT_TRUE(item);
    ASSERT_EQ(item->performAction("AXPress"), AXErrorCode::success);
    fixer->onAppliedCompletion();
    time.settle();
    EXPECT_EQ(xcode.text(), "line one();\nline two\n");
    EXPECT_EQ(xcode.commandPresses(), 1);
    EXPECT_TRUE(armed());

    fixer->undoHotkeyPressed();
    xcode.undo();
    time.settle();
    EXPECT_EQ(xcode.text(), kText);
    EXPECT_EQ(xcode.selection(), (platform::ax::Range{8, 0}));
    EXPECT_FALSE(armed());
}

}  // namespace
}  // namespace quillo::testing
