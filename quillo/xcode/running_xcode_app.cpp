#include "quillo/xcode/running_xcode_app.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/ax/editors.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "shared/log_categories.hpp"
#include "shared/text_lines.hpp"

namespace quillo {

namespace ws = platform::workspace;

const std::vector<std::string> RunningXcodeApp::editorNotifications = {"AXValueChanged", "AXSelectedTextChanged"};
const std::vector<std::string> RunningXcodeApp::appNotifications = {
    "AXApplicationActivated", "AXApplicationDeactivated", "AXApplicationHidden",    "AXMoved",
    "AXResized",              "AXMainWindowChanged",      "AXFocusedWindowChanged", "AXFocusedUIElementChanged",
    "AXWindowMoved",          "AXWindowResized",          "AXWindowMiniaturized",   "AXWindowDeminiaturized"};

namespace {

bool isXcode(const ws::RunningApplication& application) { return RunningXcodeApp::isEditor(application); }

const platform::ax::editors::EditorAdapter* adapterOf(const ws::RunningApplicationRef& application) {
    if (!application || !application->bundleIdentifier()) return nullptr;
    return platform::ax::editors::adapterForBundleIdentifier(*application->bundleIdentifier());
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes "%XX" sequences; nothing for a malformed sequence or a result
// that is not UTF-8.
std::optional<std::string> removingPercentEncoding(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!platform::text::isValidUtf8(decoded)) return std::nullopt;
    return decoded;
}

// The file URL as text: every byte a URL path may not hold as it is
// (spaces, "%", "?", "#", anything not ASCII...) percent-encoded.
std::string urlText(const std::filesystem::path& path) {
    static constexpr std::string_view kAllowed = "!$&'()*+,-./:;=@_~";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) && c < 0x80) {
            text += static_cast<char>(c);
        } else if (kAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 0xf];
        }
    }
    return text;
}

}  // namespace

bool RunningXcodeApp::isEditor(const ws::RunningApplication& application) {
    const auto& id = application.bundleIdentifier();
    return id && (*id == xcodeBundleIdentifier || platform::ax::editors::adapterForBundleIdentifier(*id));
}

bool RunningXcodeApp::acceptsByTextInsertion() const {
    const auto* adapter = adapterOf(runningApp());
    return adapter && adapter->acceptance == platform::ax::editors::AcceptanceRoute::textInsertion;
}

bool RunningXcodeApp::acceptsByExternalTool() const {
    const auto* adapter = adapterOf(runningApp());
    return adapter && adapter->acceptance == platform::ax::editors::AcceptanceRoute::externalTool;
}

std::optional<AXUIElement> RunningXcodeApp::externalToolItem() {
    auto app = axApp();
    if (!app || !acceptsByExternalTool()) return std::nullopt;
    auto item = getElementAttribute(*app, "AXExternalToolItem");
    log::autocomplete().info("RunningXcodeApp externalToolItem found=%{bool}d", item.has_value());
    return item;
}

uint64_t RunningXcodeApp::contentVersion() const {
    auto app = runningApp();
    return app ? platform::ax::contentVersion(app->processIdentifier()) : 0;
}

bool RunningXcodeApp::answers() const {
    auto app = runningApp();
    return !app || platform::ax::answers(app->processIdentifier());
}

RunningXcodeApp::RunningXcodeApp() {
    auto& workspace = ws::Workspace::shared();
    appTerminatedObserver_ =
        workspace.addObserver(ws::didTerminateApplication, [this](const ws::Notification& n) { onTerminated(n); });
    appStartedObserver_ =
        workspace.addObserver(ws::didLaunchApplication, [this](const ws::Notification& n) { onLaunched(n); });
    appActivatedObserver_ =
        workspace.addObserver(ws::didActivateApplication, [this](const ws::Notification& n) { onActivated(n); });
    appDeactivatedObserver_ =
        workspace.addObserver(ws::didDeactivateApplication, [this](const ws::Notification& n) { onDeactivated(n); });

    std::vector<ws::RunningApplicationRef> running;
    for (const auto& app : workspace.runningApplications()) {
        if (isXcode(*app)) running.push_back(app);
    }
    // The frontmost editor, else the first one.
    std::stable_partition(running.begin(), running.end(), [](const auto& app) { return app->isActive(); });
    if (!running.empty()) {
        const auto& xcode = running.front();
        log::autocomplete().info("RunningXcodeApp detect running app detected");
        updateApp(xcode);
        std::lock_guard lock(mutex_);
        isActive_ = xcode->isActive();
        isLaunched_ = true;
        return;
    }
    std::string identifiers;
    for (const auto& app : workspace.runningApplications()) {
        if (!identifiers.empty()) identifiers += ", ";
        identifiers += app->bundleIdentifier().value_or("nil");
    }
    log::autocomplete().info("RunningXcodeApp Xcode was not detected at init time. runningApplications=%s",
                             identifiers);
}

ws::RunningApplicationRef RunningXcodeApp::runningApp() const {
    std::lock_guard lock(mutex_);
    return runningApp_;
}

std::optional<AXUIElement> RunningXcodeApp::axApp() const {
    std::lock_guard lock(mutex_);
    return axApp_;
}

std::optional<AXUIElement> RunningXcodeApp::axEditor() const {
    std::lock_guard lock(mutex_);
    return axEditor_;
}

bool RunningXcodeApp::editorChangedAtLastLookUp() const {
    std::lock_guard lock(mutex_);
    return editorChanged_;
}

std::optional<std::filesystem::path> RunningXcodeApp::activeFileURL() const {
    std::lock_guard lock(mutex_);
    return activeFileURL_;
}

bool RunningXcodeApp::isActive() const {
    std::lock_guard lock(mutex_);
    return isActive_;
}

bool RunningXcodeApp::isLaunched() const {
    std::lock_guard lock(mutex_);
    return isLaunched_;
}

void RunningXcodeApp::onTerminated(const ws::Notification& notification) {
    if (!notification.application || !isXcode(*notification.application)) return;
    // Another editor than the one followed leaves nothing to forget.
    if (auto current = runningApp(); current && current != notification.application) return;
    log::autocomplete().error("RunningXcodeApp NSWorkspace detect termination detected");
    {
        std::lock_guard lock(mutex_);
        runningApp_.reset();
        axApp_.reset();
        axEditor_.reset();
        isLaunched_ = false;
    }
    _eventPublisher->xcodeDidTerminate.send();
}

void RunningXcodeApp::onLaunched(const ws::Notification& notification) {
    if (!notification.application) return;
    const auto& app = notification.application;
    if (auto id = app->bundleIdentifier()) {
        log::autocomplete().error("RunningXcodeApp NSWorkspace didLaunchApplicationNotification bundleIdentifier=%{public}s",
                                  *id);
    } else {
        log::autocomplete().error(
            "RunningXcodeApp NSWorkspace didLaunchApplicationNotification: unexpected nil app bundle identifier");
    }
    if (!isXcode(*app)) return;
    log::autocomplete().error("RunningXcodeApp NSWorkspace detect did start detected");
    {
        std::lock_guard lock(mutex_);
        isLaunched_ = true;
    }
    // Recorded before it is announced: what the announcement starts (the
    // extension check) asks about this editor, not the one before it.
    updateApp(app);
    _eventPublisher->xcodeDidStart.send();
}

void RunningXcodeApp::onActivated(const ws::Notification& notification) {
    if (!notification.application) return;
    const auto& app = notification.application;
    if (isXcode(*app)) {
        log::autocomplete().error("RunningXcodeApp NSWorkspace detect Xcode did activate");
        {
            std::lock_guard lock(mutex_);
            isActive_ = true;
        }
        updateApp(app);
        _eventPublisher->xcodeDidBecomeActive.send();
    }
    if (auto id = app->bundleIdentifier()) {
        log::autocomplete().error(
            "RunningXcodeApp NSWorkspace didActivateApplicationNotification bundleIdentifier=%{public}s", *id);
    } else {
        log::autocomplete().error(
            "RunningXcodeApp NSWorkspace didActivateApplicationNotification: unexpected nil app bundle identifier");
    }
}

void RunningXcodeApp::onDeactivated(const ws::Notification& notification) {
    if (!notification.application || !isXcode(*notification.application)) return;
    if (auto current = runningApp(); current && current != notification.application) return;
    bool wasActive;
    {
        std::lock_guard lock(mutex_);
        wasActive = isActive_;
        isActive_ = false;
    }
    log::autocomplete().error("RunningXcodeApp NSWorkspace detect Xcode did deactivate. runningXcodeApp.isActive=%{bool}d",
                              wasActive);
    _eventPublisher->xcodeDidBecomeInactive.send();
}

void RunningXcodeApp::updateApp(const ws::RunningApplicationRef& application) {
    log::autocomplete().info("RunningXcodeApp updateApp pid=%d", static_cast<int>(application->processIdentifier()));
    bool detected;
    {
        std::lock_guard lock(mutex_);
        detected = runningApp_ == nullptr;
    }
    if (detected) _eventPublisher->xcodeDetected.send();
    {
        std::lock_guard lock(mutex_);
        runningApp_ = application;
        axApp_ = AXUIElement::application(application->processIdentifier());
    }
    updateEditor();
    observeApp();
}

void RunningXcodeApp::updateEditor() {
    log::autocomplete().error("RunningXcodeApp updateEditor");
    auto app = axApp();
    if (!app) {
        log::autocomplete().error("RunningXcodeApp updateEditor axApp is nil");
        return;
    }
    auto editor = findEditor(*app);
    {
        std::lock_guard lock(mutex_);
        editorChanged_ = axEditor_ != editor;
        axEditor_ = editor;
    }
    if (editor) {
        observeEditor();
    } else {
        log::autocomplete().error("RunningXcodeApp updateEditor was unable to find editor");
    }
    updatedEditor.send();
    updateActiveFileURL();
}

std::optional<AXUIElement> RunningXcodeApp::findEditor(const AXUIElement& app) {
    const auto& log = log::autocomplete();
    std::optional<AXUIElement> focused;
    try {
        focused = getElementAttribute(app, "AXFocusedUIElement");
    } catch (const AXError&) {
    }
    if (!focused) {
        log.error("RunningXcodeApp updateEditor axApp.focusedElement is nil");
        return std::nullopt;
    }
    std::string description;
    try {
        description = getStringAttribute(*focused, "AXDescription").value_or("");
    } catch (const AXError&) {
    }
    log.error("RunningXcodeApp updateEditor focusedElement desc=%{public}s", description);
    log.error("RunningXcodeApp updateEditor focusedElement ancestors=%{public}s", ancestorsDescription(*focused));
    if (description == "Source Editor") {
        log.error("RunningXcodeApp updateEditor found axEditor focusedElement.isSourceEditor=true");
        return focused;
    }
    if (auto editor = firstParent(*focused, isSourceEditor)) {
        log.error("RunningXcodeApp updateEditor found axEditor focusedElement.firstParent(where: isSourceEditor)");
        return editor;
    }
    log.error("RunningXcodeApp updateEditor focusedElement sourceEditor not found");
    return std::nullopt;
}

void RunningXcodeApp::observeEditor() {
    log::autocomplete().info("RunningXcodeApp observeEditor");
    auto editor = axEditor();
    auto app = runningApp();
    if (!editor) {
        log::autocomplete().error("RunningXcodeApp observeEditor axEditor is nil");
        return;
    }
    if (!app) {
        log::autocomplete().error("RunningXcodeApp observeEditor runningApp nil");
        return;
    }
    replaceObserver(
        editorObserver_, *app, *editor, editorNotifications,
        [this](ObserverAX&, const AXUIElement&, const std::string& name, const nlohmann::json&) {
            log::autocomplete().info("RunningXcodeApp editorObserver received notification=%{public}@", name);
            // An editor that could not be read for a moment is looked for
            // again once it reports a change.
            if (!axEditor()) updateEditor();
            axNotification.send(name);
        },
        "RunningXcodeApp observeEditor error=%@");
}

void RunningXcodeApp::observeApp() {
    log::autocomplete().info("RunningXcodeApp observeApp");
    auto app = runningApp();
    auto element = axApp();
    if (!app) {
        log::autocomplete().error("RunningXcodeApp observeApp runningApp nil");
        return;
    }
    if (!element) {
        log::autocomplete().error("RunningXcodeApp observeApp axApp nil");
        return;
    }
    replaceObserver(
        appObserver_, *app, *element, appNotifications,
        [this](ObserverAX&, const AXUIElement&, const std::string& name, const nlohmann::json&) {
            log::autocomplete().info("RunningXcodeApp appObserver received notification=%{public}@", name);
            if (name == "AXFocusedWindowChanged" || name == "AXFocusedUIElementChanged") updateEditor();
            axNotification.send(name);
        },
        "RunningXcodeApp observeApp error=%{public}@");
}

void RunningXcodeApp::replaceObserver(std::unique_ptr<ObserverAX>& slot, const ws::RunningApplication& app,
                                      const AXUIElement& element, const std::vector<std::string>& notifications,
                                      ObserverAX::Callback callback, std::string_view errorFormat) {
    if (slot) slot->removeFromRunLoop();
    try {
        slot = std::make_unique<ObserverAX>(app, std::move(callback));
        slot->addNotification(notifications, element);
    } catch (const AXError& e) {
        log::autocomplete().error(errorFormat, e.what());
    }
}

void RunningXcodeApp::readEditorAfresh(std::function<void()> done) {
    auto app = axApp();
    auto focused = app ? orNothing([&] { return getElementAttribute(*app, "AXFocusedUIElement"); }) : std::nullopt;
    if (!focused) return platform::MainQueue::async(std::move(done));
    focused->readAfresh(freshReadBound, std::move(done));
}

RunningXcodeApp::Selection RunningXcodeApp::getSelectedText() {
    constexpr auto noAnswer = platform::ax::AXErrorCode::cannotComplete;
    auto app = axApp();
    if (!app) return {};
    std::optional<AXUIElement> focused;
    try {
        focused = getElementAttribute(*app, "AXFocusedUIElement");
    } catch (const AXError& e) {
        if (e.axCode() == noAnswer) return {.text = std::nullopt, .unanswered = true};
    }
    if (!focused || !isSourceEditor(*focused)) return {};
    std::optional<std::string> selected;
    bool unanswered = false;
    try {
        selected = getStringAttribute(*focused, "AXSelectedText");
    } catch (const AXError& e) {
        unanswered = e.axCode() == noAnswer;
    }
    platform::printLine("RunningXcodeApp getSelectedText = %s", selected.value_or("nil"));
    if (!selected || selected->empty()) return {.text = std::nullopt, .unanswered = unanswered};
    return {.text = selected, .unanswered = false};
}

std::optional<std::filesystem::path> RunningXcodeApp::getActiveFileURL() {
    auto app = axApp();
    if (!app) return std::nullopt;
    auto documentOf = [](const AXUIElement& window) -> std::optional<std::string> {
        try {
            return getStringAttribute(window, "AXDocument");
        } catch (const AXError&) {
            return std::nullopt;
        }
    };
    std::optional<std::string> document;
    try {
        if (auto window = getElementAttribute(*app, "AXFocusedWindow")) document = documentOf(*window);
    } catch (const AXError&) {
    }
    if (!document) {
        std::vector<AXUIElement> windows;
        try {
            windows = getElementsAttribute(*app, "AXWindows").value_or(std::vector<AXUIElement>{});
        } catch (const AXError&) {
        }
        for (const auto& window : windows) {
            if ((document = documentOf(window))) break;
        }
    }
    if (!document) return std::nullopt;
    auto path = removingPercentEncoding(*document);
    if (!path) return std::nullopt;
    // Only the scheme prefix goes; the same letters inside the path stay.
    if (path->starts_with("file://localhost/")) {
        path->erase(0, std::string_view("file://localhost").size());
    } else if (path->starts_with("file://")) {
        path->erase(0, std::string_view("file://").size());
    }
    if (path->empty() || path->find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(*path);
}

void RunningXcodeApp::updateActiveFileURL() {
    auto url = getActiveFileURL();
    if (!url) {
        platform::printLine("updateActiveFileURL newActiveFileURL=nil");
        if (acceptsByExternalTool()) {
            log::autocomplete().info("Kate's title names no folder: its \"Settings › Show Path in Titlebar\" is off");
        }
        return;
    }
    platform::printLine("updateActiveFileURL " + urlText(*url));
    {
        std::lock_guard lock(mutex_);
        if (activeFileURL_ == url) return;
        activeFileURL_ = url;
    }
    _eventPublisher->xcodeActiveFileDidChange.send(*url);
}

std::optional<EditorSnapshot> RunningXcodeApp::getEditorSnapshot() {
    // Its reads are one version's: one that moved on meanwhile is read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint64_t version = contentVersion();
        auto editor = axEditor();
        if (!editor) return std::nullopt;
        auto file = getActiveFileURL();
        if (!file) return std::nullopt;
        std::string text;
        bool tooLarge = false;
        try {
            text = getStringAttribute(*editor, "AXValue").value_or("");
        } catch (const AXError& error) {
            // The accessibility layer's word for a text too long to follow.
            tooLarge = error.axCode() == platform::ax::AXErrorCode::failure;
        }
        if (tooLarge) {
            if (contentVersion() != version) continue;
            return EditorSnapshot{file->string(), {}, {}, version, *editor, true};
        }
        auto range = selectedTextRange(*editor);
        if (!range) return std::nullopt;
        if (contentVersion() != version) continue;
        auto lines = splitLines(text);
        auto cursor = SelectionRangeExtended::initFrom(*range, lines).start;
        return EditorSnapshot{file->string(), std::move(text), cursor, version, *editor};
    }
    return std::nullopt;
}

}  // namespace quillo
