#pragma once
// Puts the caret back where it was when a completion was accepted, when the
// user undoes that completion. Between the acceptance and the undo it
// watches Xcode's notifications and forgets the place once the user has
// evidently moved on (typed elsewhere, moved the caret, switched files).
// Everything runs on the main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ax/ax.hpp"
#include "platform/core/clock.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/xcode/running_xcode_app.hpp"
#include "shared/completion_model.hpp"

namespace quillo {

class CursorPositionFixer {
public:
    // How long after the undo key Xcode may take to report its undo.
    static constexpr platform::Duration undoWait = std::chrono::milliseconds(500);

    CursorPositionFixer();
    virtual ~CursorPositionFixer() = default;
    CursorPositionFixer(const CursorPositionFixer&) = delete;
    CursorPositionFixer& operator=(const CursorPositionFixer&) = delete;

    std::optional<ClosedRange> cursorPositionBeforeMostRecentAppliedCompletion() const { return saved_; }
    std::optional<std::string> fileURLForMostRecentAppliedCompletion() const { return savedFile_; }
    int64_t numAXValueChangedNotificationSinceUndo() const { return valueChanges_; }
    std::optional<ClosedRange> lastEventCursorPosition() const { return last_; }

    virtual void onNotification(const std::string& notification);
    virtual bool canClearAfterNonSourceEditEvent(const std::string& notification);
    virtual bool didCursorMoveSinceLastSourceEdit(const std::optional<ClosedRange>& cursorPosition);
    virtual bool wasCursorPositionResetAtLineStartByUndo(const std::optional<ClosedRange>& cursorPosition);
    virtual void undoHotkeyPressed();
    virtual void restoreCursorPosition(const platform::ax::AXValue& range, const AXUIElement& editor);
    virtual void onAppliedCompletion();

private:
    std::optional<ClosedRange> currentSelection();
    std::optional<std::string> activeFilePath();
    void clearSaved();
    void restorePendingAfterUndo();

    Injected<RunningXcodeApp> runningXcodeApp_;
    std::optional<ClosedRange> saved_;           // S
    std::optional<std::string> savedFile_;       // F
    int64_t valueChanges_ = 0;                   // N
    std::optional<ClosedRange> last_;            // L
    // The caret to put back once Xcode reports the undo, and which undo key
    // press that was.
    std::optional<int64_t> pendingRestore_;
    uint64_t undoCount_ = 0;
    // Delayed blocks check it, so none runs after the fixer is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillo
