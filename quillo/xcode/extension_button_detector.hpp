#pragma once
// Whether Xcode shows the extension's submenu in its Editor menu, and
// whether it is enabled. Xcode builds its menus some time after launch, so
// the first answer after Xcode starts is found by polling with time limits
// on an actor; later answers are one look.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/clock.hpp"
#include "platform/core/error.hpp"
#include "platform/core/reactive.hpp"
#include "platform/core/task.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/xcode/running_xcode_app.hpp"

namespace quillo {

enum class XcodeExtensionButtonDetectorResult { enabled, disabled, notFound };

std::string_view rawValue(XcodeExtensionButtonDetectorResult result);
std::optional<XcodeExtensionButtonDetectorResult> xcodeExtensionButtonDetectorResult(std::string_view rawValue);

// Why the one-shot look could not answer.
class ExtensionMenuButtonStatusError : public platform::Error {
public:
    enum class Case { axAppIsNil, menuBarIsNil, editorMenuNotFound };
    static constexpr const char* kDomain = "Quillo.ExtensionMenuButtonStatusError";
    explicit ExtensionMenuButtonStatusError(Case c);
    Case errorCase() const { return case_; }

private:
    Case case_;
};

// Runs the three polling searches, at most one of each kind at a time:
// a call made while a search runs joins it. The calls block their caller
// (a task) until the answer is there; none throws.
class XcodeExtensionButtonDetectorActor {
public:
    static constexpr platform::Duration extensionMenuSearchInterval = std::chrono::milliseconds(500);
    static constexpr platform::Duration waitForButtonEnabledCheckInterval = std::chrono::milliseconds(500);

    std::optional<AXUIElement> waitForMenuBar();
    std::optional<AXUIElement> waitForExtensionMenu(bool shouldWaitLong);
    XcodeExtensionButtonDetectorResult waitForButtonEnabled(bool shouldWaitLong);

private:
    std::optional<AXUIElement> searchMenuBar();
    std::optional<AXUIElement> searchExtensionMenu(bool shouldWaitLong);
    XcodeExtensionButtonDetectorResult pollButtonEnabled(bool shouldWaitLong);
    static double secondsSince(platform::TimePoint start);

    Injected<RunningXcodeApp> runningXcodeApp_;
    platform::Actor actor_;
    // Touched only on the actor.
    std::optional<platform::Task<std::optional<AXUIElement>>> extensionMenuSearchTask_;
    platform::TimePoint extensionMenuSearchStartTime_ = platform::TimePoint::min();
    std::optional<platform::Task<XcodeExtensionButtonDetectorResult>> waitForButtonEnabledTask_;
    platform::TimePoint waitForButtonEnabledStartTime_ = platform::TimePoint::min();
    std::optional<platform::Task<std::optional<AXUIElement>>> waitForMenuBarTask_;
    platform::TimePoint waitForMenuBarStartTime_ = platform::TimePoint::min();
};

class XcodeExtensionButtonDetector {
public:
    static constexpr const char* extensionMenuTitle = "Quillo Extension";

    XcodeExtensionButtonDetector();

    // Forgets that a wait has happened: called when Xcode quits.
    void reset();
    // Polls until an answer when no wait has finished since construction or
    // the last reset, or when asked to wait long; otherwise looks once and
    // throws ExtensionMenuButtonStatusError when the menus are not there.
    XcodeExtensionButtonDetectorResult waitForButtonDetectorResult(bool shouldWaitLong);
    XcodeExtensionButtonDetectorResult getExtensionMenuButtonDetectorResult();

    bool didWait() const { return didWait_.load(); }

private:
    XcodeExtensionButtonDetectorResult externalToolResult();

    Injected<RunningXcodeApp> runningXcodeApp_;
    Injected<EventPublisher> eventPublisher_;
    platform::CancellableSet cancellables_;
    std::unique_ptr<XcodeExtensionButtonDetectorActor> actor_;
    // Set by waiting tasks, cleared on the main thread.
    std::atomic<bool> didWait_{false};
};

}  // namespace quillo
