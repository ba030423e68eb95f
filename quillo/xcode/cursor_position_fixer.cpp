#include "quillo/xcode/cursor_position_fixer.hpp"

#include "platform/core/main_queue.hpp"
#include "shared/log_categories.hpp"
#include "shared/text_lines.hpp"

namespace quillo {

namespace {

std::string describe(const std::optional<ClosedRange>& range) {
    if (!range) return "nil";
    return std::to_string(range->lowerBound) + "..." + std::to_string(range->upperBound);
}

std::string describe(const SelectionRange& range) {
    auto position = [](const CursorPosition& p) {
        return "(line: " + std::to_string(p.line) + ", character: " + std::to_string(p.character) + ")";
    };
    return "SelectionRange(start: " + position(range.start) + ", end: " + position(range.end) + ")";
}

bool sameBounds(const std::optional<ClosedRange>& a, const std::optional<ClosedRange>& b) {
    if (!a || !b) return !a && !b;
    return a->lowerBound == b->lowerBound && a->upperBound == b->upperBound;
}

}  // namespace

CursorPositionFixer::CursorPositionFixer() = default;

std::optional<ClosedRange> CursorPositionFixer::currentSelection() {
    auto editor = runningXcodeApp_->axEditor();
    return editor ? selectedTextRange(*editor) : std::nullopt;
}

std::optional<std::string> CursorPositionFixer::activeFilePath() {
    auto url = runningXcodeApp_->getActiveFileURL();
    return url ? std::optional<std::string>(url->string()) : std::nullopt;
}

void CursorPositionFixer::clearSaved() {
    log::autocomplete().info("CursorPositionFixer cursorPositionBeforeMostRecentAppliedCompletion cleared");
    saved_.reset();
    valueChanges_ = 0;
}

void CursorPositionFixer::onAppliedCompletion() {
    if (!runningXcodeApp_->axEditor()) {
        log::autocomplete().error("CursorPositionFixer onAppliedCompletion axEditor is nil");
        return;
    }
    saved_ = currentSelection();
    savedFile_ = activeFilePath();
    log::autocomplete().info("CursorPositionFixer cursorPositionBeforeMostRecentAppliedCompletion set to %{public}s",
                             describe(saved_));
}

void CursorPositionFixer::onNotification(const std::string& notification) {
    auto current = currentSelection();
    log::autocomplete().info("CursorPositionFixer notification=%{public}s cursorPosition=%{public}s", notification,
                             describe(current));
    if (pendingRestore_ && notification == "AXValueChanged") {
        restorePendingAfterUndo();
        last_ = currentSelection();
        return;
    }
    if (saved_) {
        if (notification == "AXSelectedTextChanged") {
            // A caret move alone never clears.
        } else if (notification == "AXValueChanged") {
            if (didCursorMoveSinceLastSourceEdit(current)) {
                clearSaved();
            } else {
                ++valueChanges_;
            }
        } else if (canClearAfterNonSourceEditEvent(notification)) {
            clearSaved();
        }
    }
    last_ = current;
}

bool CursorPositionFixer::canClearAfterNonSourceEditEvent(const std::string& notification) {
    if (valueChanges_ <= 0) return false;
    if (notification != "AXFocusedUIElementChanged") return true;
    auto activeFile = activeFilePath();
    if (savedFile_ == activeFile) {
        log::autocomplete().info(
            "CursorPositionFixer canClearAfterNonSourceEditEvent avoided clearing for "
            "kAXFocusedUIElementChangedNotification because file hasn't changed. "
            "fileURLForMostRecentAppliedCompletion=%s activeFileURL=%s",
            savedFile_.value_or("nil"), activeFile.value_or("nil"));
        return false;
    }
    return true;
}

bool CursorPositionFixer::didCursorMoveSinceLastSourceEdit(const std::optional<ClosedRange>& current) {
    if (valueChanges_ <= 0) return false;
    if (current && last_ && sameBounds(current, last_)) return false;
    log::autocomplete().info("CursorPositionFixer didCursorMoveSinceLastSourceEdit=true last=%{public}s current=%{public}s",
                             describe(last_), describe(current));
    return !wasCursorPositionResetAtLineStartByUndo(current);
}

bool CursorPositionFixer::wasCursorPositionResetAtLineStartByUndo(const std::optional<ClosedRange>& current) {
    const auto& log = log::autocomplete();
    auto editor = runningXcodeApp_->axEditor();
    if (!editor) {
        log.error("CursorPositionFixer wasCursorPositionResetAtLineStartByUndo couldn't perform heuristic check. axEditor is nil.");
        return false;
    }
    if (!saved_) {
        log.error("CursorPositionFixer wasCursorPositionResetAtLineStartByUndo couldn't perform heuristic check. "
                  "cursorPositionBeforeMostRecentAppliedCompletion is nil.");
        return false;
    }
    if (!current) {
        log.error("CursorPositionFixer wasCursorPositionResetAtLineStartByUndo couldn't perform heuristic check. cursorPosition is nil.");
        return false;
    }
    std::string text;
    try {
        text = getStringAttribute(*editor, "AXValue").value_or("");
    } catch (const AXError&) {
    }
    auto lines = splitLines(text);
    auto original = SelectionRange::initFrom(*saved_, lines);
    auto now = SelectionRange::initFrom(*current, lines);
    if (original.start.line == now.start.line && now.start.character == 0) {
        log.error("CursorPositionFixer wasCursorPositionResetAtLineStartByUndo heuristic prevented "
                  "cursorPositionBeforeMostRecentAppliedCompletion from being cleared "
                  "originalSelectionRange=%{public}s currentSelectionRange=%{public}s",
                  describe(original), describe(now));
        return true;
    }
    return false;
}

void CursorPositionFixer::undoHotkeyPressed() {
    const auto& log = log::autocomplete();
    if (!runningXcodeApp_->isActive()) {
        log.error("CursorPositionFixer undoHotkeyPressed runningXcodeApp is inactive");
        return;
    }
    if (!saved_) {
        log.error("CursorPositionFixer undoHotkeyPressed cursorPositionBeforeMostRecentAppliedCompletion is nil");
        return;
    }
    if (!runningXcodeApp_->axEditor()) {
        log.error("CursorPositionFixer undoHotkeyPressed axEditor is nil");
        return;
    }
    // The monitor sees the key before Xcode has undone anything: the caret
    // is put back once Xcode reports the undo's change of the text.
    const int64_t target = saved_->lowerBound;
    clearSaved();
    pendingRestore_ = target;
    std::weak_ptr<bool> alive = alive_;
    const uint64_t undo = ++undoCount_;
    platform::MainQueue::asyncAfter(undoWait, [this, alive, undo] {
        if (!alive.lock() || undo != undoCount_) return;
        if (pendingRestore_) log::autocomplete().info("CursorPositionFixer undo changed nothing; caret left alone");
        pendingRestore_.reset();
    });
}

void CursorPositionFixer::restorePendingAfterUndo() {
    const int64_t target = *std::exchange(pendingRestore_, std::nullopt);
    auto editor = runningXcodeApp_->axEditor();
    if (!editor) return;
    const platform::ax::Range range{target, 0};
    log::autocomplete().info("CursorPositionFixer attempting to restore cursor to position=%{public}s",
                             "{location: " + std::to_string(range.location) + ", length: 0}");
    restoreCursorPosition(platform::ax::AXValue::range(range), *editor);
}

void CursorPositionFixer::restoreCursorPosition(const platform::ax::AXValue& range, const AXUIElement& editor) {
    log::autocomplete().info("CursorPositionFixer about to restore cursor position");
    editor.setAttributeValues({{"AXSelectedTextRange", range}}, nullptr);
    log::autocomplete().info("CursorPositionFixer undoHotkeyPressed restored original cursor position before autocomplete");
    clearSaved();
}

}  // namespace quillo
