#include "quillo/xcode/extension_button_detector.hpp"

#include <chrono>

#include "shared/log_categories.hpp"

namespace quillo {

using platform::ax::AttributeValue;
using platform::ax::AXErrorCode;
using Result = XcodeExtensionButtonDetectorResult;

namespace {

constexpr double kMenuBarLimit = 15.0;
constexpr double kLongSearchLimit = 15.0;
constexpr double kShortSearchLimit = 4.0;
constexpr double kEnabledLimit = 5.0;

// A title that cannot be read never matches.
auto titled(std::string title) {
    return [title = std::move(title)](const AXUIElement& element) {
        try {
            return getStringAttribute(element, "AXTitle") == title;
        } catch (const AXError&) {
            return false;
        }
    };
}

// Clears a task field on every way out of the task's work.
template <class Field>
struct ClearOnExit {
    Field& field;
    ~ClearOnExit() { field.reset(); }
};

std::optional<AXUIElement> findExtensionMenu(const AXUIElement& menuBar) {
    std::vector<AXUIElement> path;
    auto editorMenu = children(menuBar, true, path, titled("Editor"));
    if (!editorMenu) return std::nullopt;
    std::vector<AXUIElement> extensionPath;
    return children(*editorMenu, false, extensionPath, titled(XcodeExtensionButtonDetector::extensionMenuTitle));
}

}  // namespace

std::string_view rawValue(Result result) {
    switch (result) {
        case Result::enabled: return "enabled";
        case Result::disabled: return "disabled";
        case Result::notFound: return "notFound";
    }
    return "";
}

std::optional<Result> xcodeExtensionButtonDetectorResult(std::string_view raw) {
    for (auto result : {Result::enabled, Result::disabled, Result::notFound}) {
        if (rawValue(result) == raw) return result;
    }
    return std::nullopt;
}

namespace {
const char* caseName(ExtensionMenuButtonStatusError::Case c) {
    switch (c) {
        case ExtensionMenuButtonStatusError::Case::axAppIsNil: return "axAppIsNil";
        case ExtensionMenuButtonStatusError::Case::menuBarIsNil: return "menuBarIsNil";
        case ExtensionMenuButtonStatusError::Case::editorMenuNotFound: return "editorMenuNotFound";
    }
    return "";
}
}  // namespace

ExtensionMenuButtonStatusError::ExtensionMenuButtonStatusError(Case c)
    : platform::Error(kDomain, static_cast<int64_t>(c), caseName(c)), case_(c) {}

double XcodeExtensionButtonDetectorActor::secondsSince(platform::TimePoint start) {
    return std::chrono::duration<double>(platform::Clock::current().now() - start).count();
}

std::optional<AXUIElement> XcodeExtensionButtonDetectorActor::waitForMenuBar() {
    return actor_.run([this] {
        if (!waitForMenuBarTask_ || waitForMenuBarTask_->isCancelled()) {
            waitForMenuBarTask_ = platform::Task<std::optional<AXUIElement>>::run(
                [this] { return actor_.run([this] { return searchMenuBar(); }); });
        }
        auto task = *waitForMenuBarTask_;
        return task.value();
    });
}

std::optional<AXUIElement> XcodeExtensionButtonDetectorActor::waitForExtensionMenu(bool shouldWaitLong) {
    return actor_.run([this, shouldWaitLong] {
        if (!extensionMenuSearchTask_ || extensionMenuSearchTask_->isCancelled()) {
            extensionMenuSearchTask_ = platform::Task<std::optional<AXUIElement>>::run(
                [this, shouldWaitLong] { return actor_.run([&] { return searchExtensionMenu(shouldWaitLong); }); });
        }
        auto task = *extensionMenuSearchTask_;
        return task.value();
    });
}

Result XcodeExtensionButtonDetectorActor::waitForButtonEnabled(bool shouldWaitLong) {
    return actor_.run([this, shouldWaitLong] {
        if (!waitForButtonEnabledTask_ || waitForButtonEnabledTask_->isCancelled()) {
            waitForButtonEnabledTask_ = platform::Task<Result>::run(
                [this, shouldWaitLong] { return actor_.run([&] { return pollButtonEnabled(shouldWaitLong); }); });
        }
        auto task = *waitForButtonEnabledTask_;
        return task.value();
    });
}

std::optional<AXUIElement> XcodeExtensionButtonDetectorActor::searchMenuBar() {
    ClearOnExit<decltype(waitForMenuBarTask_)> clear{waitForMenuBarTask_};
    const auto& log = log::autocomplete();
    log.error("XcodeExtensionButtonDetector waitForMenuBarTask enter. Will wait up to %{public}f seconds.",
              kMenuBarLimit);
    auto app = runningXcodeApp_->axApp();
    if (!app) {
        log.error("XcodeExtensionButtonDetector waitForMenuBar xcodeApp is nil");
        return std::nullopt;
    }
    waitForMenuBarStartTime_ = platform::Clock::current().now();
    if (platform::isCancelled()) return std::nullopt;
    for (;;) {
        log.error("XcodeExtensionButtonDetector waitForMenuBar task searching for AXUIElement");
        AttributeValue value;
        if (app->copyAttributeValue("AXMenuBar", value) == AXErrorCode::success) {
            if (auto* menuBar = std::get_if<AXUIElement>(&value)) return *menuBar;
        }
        platform::sleepFor(extensionMenuSearchInterval);
        if (secondsSince(waitForMenuBarStartTime_) >= kMenuBarLimit || platform::isCancelled()) return std::nullopt;
    }
}

std::optional<AXUIElement> XcodeExtensionButtonDetectorActor::searchExtensionMenu(bool shouldWaitLong) {
    ClearOnExit<decltype(extensionMenuSearchTask_)> clear{extensionMenuSearchTask_};
    const auto& log = log::autocomplete();
    const double limit = shouldWaitLong ? kLongSearchLimit : kShortSearchLimit;
    auto menuBar = waitForMenuBar();
    if (!menuBar) {
        log.error("XcodeExtensionButtonDetector waitForExtensionMenu menuBar is nil");
        return std::nullopt;
    }
    log.error("XcodeExtensionButtonDetector extensionMenuSearchTask enter. Will wait up to %{public}f seconds.", limit);
    extensionMenuSearchStartTime_ = platform::Clock::current().now();
    if (platform::isCancelled()) return std::nullopt;
    for (;;) {
        log.error("XcodeExtensionButtonDetector waitForExtensionMenu task searching for AXUIElement");
        if (auto menu = findExtensionMenu(*menuBar)) return menu;
        platform::sleepFor(extensionMenuSearchInterval);
        if (secondsSince(extensionMenuSearchStartTime_) >= limit || platform::isCancelled()) return std::nullopt;
    }
}

Result XcodeExtensionButtonDetectorActor::pollButtonEnabled(bool shouldWaitLong) {
    ClearOnExit<decltype(waitForButtonEnabledTask_)> clear{waitForButtonEnabledTask_};
    const auto& log = log::autocomplete();
    auto menu = waitForExtensionMenu(shouldWaitLong);
    if (!menu) return Result::notFound;
    log.error("XcodeExtensionButtonDetector waitForButtonEnabledTask enter. Will wait up to %{public}f seconds.",
              kEnabledLimit);
    waitForButtonEnabledStartTime_ = platform::Clock::current().now();
    for (;;) {
        if (platform::isCancelled()) return Result::disabled;
        log.error("XcodeExtensionButtonDetector waitForButtonEnabled waitForButtonEnabledTask checking if enabled");
        AttributeValue value;
        if (menu->copyAttributeValue("AXEnabled", value) == AXErrorCode::success && value == AttributeValue(true)) {
            log.error("XcodeExtensionButtonDetector waitForButtonEnabled waitForButtonEnabledTask - isEnabled returned true.");
            return Result::enabled;
        }
        if (secondsSince(waitForButtonEnabledStartTime_) >= kEnabledLimit) {
            log.error("XcodeExtensionButtonDetector waitForButtonEnabled waitForButtonEnabledTask exceeded time limit.");
            return Result::disabled;
        }
        platform::sleepFor(waitForButtonEnabledCheckInterval);
    }
}

XcodeExtensionButtonDetector::XcodeExtensionButtonDetector()
    : actor_(std::make_unique<XcodeExtensionButtonDetectorActor>()) {
    eventPublisher_->xcodeDidTerminate.sink([this] { reset(); }).store(cancellables_);
}

void XcodeExtensionButtonDetector::reset() {
    log::autocomplete().error("xcodeDidTerminate XcodeExtensionButtonDetector calling reset()");
    didWait_ = false;
}

Result XcodeExtensionButtonDetector::waitForButtonDetectorResult(bool shouldWaitLong) {
    const auto& log = log::autocomplete();
    // An editor that takes text through its accessibility interface needs
    // no extension: it is always ready.
    if (runningXcodeApp_->acceptsByTextInsertion()) return Result::enabled;
    if (runningXcodeApp_->acceptsByExternalTool()) return externalToolResult();
    if (!didWait_ || shouldWaitLong) {
        log.error("XcodeExtensionButtonDetector waitForButtonDetectorResult didWait=false");
        auto result = actor_->waitForButtonEnabled(shouldWaitLong);
        didWait_ = true;
        return result;
    }
    log.error("XcodeExtensionButtonDetector waitForButtonDetectorResult didWait=true");
    try {
        return getExtensionMenuButtonDetectorResult();
    } catch (const ExtensionMenuButtonStatusError& e) {
        log.error("XcodeExtensionButtonDetector waitForButtonDetectorResult getExtensionMenuButtonDetectorResult error=%{public}@",
                  e.what());
        throw;
    }
}

Result XcodeExtensionButtonDetector::getExtensionMenuButtonDetectorResult() {
    using Case = ExtensionMenuButtonStatusError::Case;
    if (runningXcodeApp_->acceptsByTextInsertion()) return Result::enabled;
    if (runningXcodeApp_->acceptsByExternalTool()) return externalToolResult();
    auto app = runningXcodeApp_->axApp();
    if (!app) throw ExtensionMenuButtonStatusError(Case::axAppIsNil);
    std::optional<AXUIElement> menuBar;
    try {
        menuBar = getElementAttribute(*app, "AXMenuBar");
    } catch (const AXError&) {
    }
    if (!menuBar) throw ExtensionMenuButtonStatusError(Case::menuBarIsNil);
    std::vector<AXUIElement> path;
    auto editorMenu = children(*menuBar, true, path, titled("Editor"));
    if (!editorMenu) throw ExtensionMenuButtonStatusError(Case::editorMenuNotFound);
    auto extensionMenu = children(*editorMenu, false, path, titled(extensionMenuTitle));
    if (!extensionMenu) return Result::notFound;
    try {
        return getBoolAttribute(*extensionMenu, "AXEnabled").value_or(false) ? Result::enabled : Result::disabled;
    } catch (const AXError&) {
        return Result::disabled;
    }
}

// An editor's external tool is ready when its menu item is there and
// enabled; the editor reads new tools only when it starts. Its menus are
// looked at by the thread that reads the editor: the answer is waited for.
Result XcodeExtensionButtonDetector::externalToolResult() {
    std::optional<AXUIElement> item;
    const auto start = platform::Clock::current().now();
    for (;;) {
        try {
            item = runningXcodeApp_->externalToolItem();
            break;
        } catch (const AXError&) {
        }
        if (std::chrono::duration<double>(platform::Clock::current().now() - start).count() >= kLongSearchLimit ||
            platform::isCancelled()) {
            break;
        }
        platform::sleepFor(XcodeExtensionButtonDetectorActor::extensionMenuSearchInterval);
    }
    if (!item) return Result::notFound;
    return orNothing([&] { return getBoolAttribute(*item, "AXEnabled"); }).value_or(false) ? Result::enabled
                                                                                          : Result::disabled;
}

}  // namespace quillo
