#include "quillo/autocomplete/autocomplete_window_manager.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "quillo/autocomplete/autocomplete_auth_checker.hpp"
#include "quillo/autocomplete/autocomplete_panel_view.hpp"
#include "quillo/autocomplete/panel_state.hpp"
#include "quillo/xcode/text_insertion.hpp"
#include "quillo/xcode/ax_element.hpp"
#include "service/language_name.hpp"
#include "shared/halvane_client.hpp"
#include "shared/keychain.hpp"
#include "shared/log_categories.hpp"
#include "shared/preferences.hpp"

namespace quillo {

namespace {

const platform::Logger& logger() { return log::autocomplete(); }

std::string optionalURL(const std::optional<std::filesystem::path>& url) {
    return url ? "Optional(file://" + url->string() + ")" : "nil";
}

std::string optionalBool(const std::optional<bool>& value) {
    if (!value) return "nil";
    return *value ? "Optional(true)" : "Optional(false)";
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string rectText(const QRect& r) {
    return "(" + number(r.x()) + ", " + number(r.y()) + ", " + number(r.width()) + ", " + number(r.height()) + ")";
}

using platform::errorDescription;

ExtensionMenuButtonStatus statusOf(XcodeExtensionButtonDetectorResult result) {
    switch (result) {
        case XcodeExtensionButtonDetectorResult::enabled: return ExtensionMenuButtonStatus::enabled;
        case XcodeExtensionButtonDetectorResult::disabled: return ExtensionMenuButtonStatus::disabled;
        case XcodeExtensionButtonDetectorResult::notFound: return ExtensionMenuButtonStatus::extensionNotInstalled;
    }
    return ExtensionMenuButtonStatus::extensionNotInstalled;
}

// The attribute read, or nothing when it fails.
template <class Read>
auto orNothing(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const AXError&) {
        return std::nullopt;
    }
}

std::optional<std::string> titleOf(const AXUIElement& element) {
    return orNothing([&] { return getStringAttribute(element, "AXTitle"); });
}

bool isEnabled(const AXUIElement& element) {
    return orNothing([&] { return getBoolAttribute(element, "AXEnabled"); }).value_or(false);
}

}  // namespace

const std::vector<std::string> AutocompleteWindowManager::appNotifications = {
    "AXApplicationActivated", "AXApplicationDeactivated", "AXApplicationHidden",       "AXMoved",
    "AXResized",              "AXMainWindowChanged",      "AXFocusedWindowChanged",    "AXFocusedUIElementChanged",
    "AXWindowMoved",          "AXWindowResized",          "AXWindowMiniaturized",      "AXWindowDeminiaturized",
};

bool AutocompleteWindowManager::isSourceCodePathExtension(const std::filesystem::path& path) {
    static const std::vector<std::string> extensions = {"mm",   "m",    "c",     "cpp",  "cc",  "cxx", "h",
                                                        "hpp",  "hxx",  "hh",    "swift", "json", "xml", "html",
                                                        "css",  "js",   "md",    "yaml", "yml", "sh"};
    std::string name = path.filename().string();
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

QRect AutocompleteWindowManager::panelFrame(QRect editor, int windowWidth) {
    int right = editor.x() + editor.width();
    return QRect(static_cast<int>(right - windowWidth - rightInset), editor.y(), windowWidth, editor.height());
}

AutocompleteWindowManager::AutocompleteWindowManager(HalvaneClient* serviceClient)
    : client_(serviceClient ? serviceClient : &HalvaneClient::shared()),
      panelViewModel_(std::make_unique<AutocompletePanelViewModel>()),
      cursorPositionFixer_(std::make_unique<CursorPositionFixer>()),
      xcodeExtensionButtonDetector_(std::make_unique<XcodeExtensionButtonDetector>()) {
    installClearItemViewBackgrounds();
    auto& bus = eventPublisher_.get();
    bus.serviceRegistered
        .sink([this] {
            serviceDidStart_ = true;
            startLanguageServer();
        })
        .store(cancellables_);

    auto running = runningXcodeApp_->runningApp();
    if (running && !running->isTerminated()) {
        if (!window_) createWindow();
        subscribeToXcodeNotifications();
    }

    bus.xcodeDidStart
        .sink([this] {
            if (!window_) createWindow();
            subscribeToXcodeNotifications();
            updateExtensionMenuButtonStatus(true);
        })
        .store(cancellables_);
    bus.xcodeDidTerminate
        .sink([this] {
            if (window_) window_->hide();
            hotkeyManager_->tabHotkey().setPaused(true);
            onClient([](HalvaneClient& client) {
                if (auto proxy = client.getProxy()) proxy->stopServer();
            });
            logger().error(
                "Autocomplete xcodeDidTerminate XcodeExtensionButtonDetector panelViewModel.extensionMenuButtonStatus "
                "reset to waiting");
            platform::MainQueue::async(
                [this] { panelViewModel_->extensionMenuButtonStatus = ExtensionMenuButtonStatus::waiting; });
        })
        .store(cancellables_);
    bus.xcodeDetected
        .sink([this] {
            if (serviceDidStart_) startLanguageServer();
        })
        .store(cancellables_);
    bus.xcodeDidBecomeActive
        .sink([this] {
            logger().error("Autocomplete xcodeDidBecomeActive");
            onClient([](HalvaneClient& client) { client.sendHeartbeat(); });
            if (runningXcodeApp_->isLaunched()) updateExtensionMenuButtonStatus(false);
            platform::MainQueue::async([this] { updatePanelVisibility(); });
        })
        .store(cancellables_);
    bus.xcodeDidBecomeInactive.sink([this] { platform::MainQueue::async([this] { updatePanelVisibility(); }); })
        .store(cancellables_);
    bus.tabHotkeyDown.sink([this] { onAcceptKey(); }).store(cancellables_);
    bus.autocompleteHotkeyPressed
        .sink([this] {
            logger().info("Autocomplete hotkey pressed");
            onAcceptKey();
        })
        .store(cancellables_);
    bus.undoHotkeyPressed
        .sink([this] {
            if (!runningXcodeApp_->isActive()) return;
            platform::printLine("undoHotkeyPressed()");
            cursorPositionFixer_->undoHotkeyPressed();
        })
        .store(cancellables_);

    if (auto url = runningXcodeApp_->activeFileURL()) {
        spawn([this, url = *url] { activeFileDidChange(url); });
    }
    bus.xcodeActiveFileDidChange
        .sink([this](const std::filesystem::path& url) { spawn([this, url] { activeFileDidChange(url); }); })
        .store(cancellables_);

    AutocompleteAuthChecker::newAuthDecision()
        .sink([this](const AutocompleteAuthChecker::AuthDecision& decision) {
            auto active = runningXcodeApp_->activeFileURL();
            logger().info("newAuthDecision sink activeFileURL=%{public}s authDecision=%{public}s", optionalURL(active),
                          decision.description());
            if (!active || active->string() != decision.filePath) return;
            logger().info("newAuthDecision sink updated isAutocompleteEnabledForCurrentFile to %{bool}d",
                          decision.enabled);
            {
                std::lock_guard lock(mutex_);
                isAutocompleteEnabledForCurrentFile_ = decision.enabled;
            }
            platform::MainQueue::async([this] { updatePanelVisibility(); });
        })
        .store(cancellables_);

    panelViewModel_->contentSize
        .sink([this](const ContentSize& size) {
            platform::MainQueue::asyncAfter(platform::seconds(1.0), [this, size] {
                platform::printLine("contentSize sink size=(" + number(size.width) + ", " + number(size.height) +
                                    ") - calling updateFrame");
                updateFrame(!window_ || window_->isVisible());
            });
        })
        .store(cancellables_);

    spawn([this] {
        auto url = runningXcodeApp_->getActiveFileURL();
        if (!url) return;
        auto enabled = AutocompleteAuthChecker::isAutocompleteEnabled(url->string());
        // A file that is no longer active keeps its answer out of the field.
        if (runningXcodeApp_->activeFileURL() != url) return;
        std::lock_guard lock(mutex_);
        isAutocompleteEnabledForCurrentFile_ = enabled;
    });

    bool installed = Preferences::isExtensionInstalled();
    platform::MainQueue::async([this, installed] { panelViewModel_->isExtensionEnabled = installed; });
    if (!installed) {
        observer_ = observeIsExtensionInstalled(Preferences::sharedDefaults(), [this](bool value) {
            logger().info("UserDefaults isExtensionInstalled observer newValue=%{public}s", optionalBool(value));
            platform::MainQueue::async([this, value] { panelViewModel_->isExtensionEnabled = value; });
        });
    }

    bool haveKey = Keychain::get(Keychain::codeiumApiKeyKey).has_value();
    platform::MainQueue::async([this, haveKey] { panelViewModel_->haveApiKey = haveKey; });
    if (!haveKey) {
        keychainCancellable_ = Keychain::setKeyEvent().sink([this](const std::string& key) {
            if (key != Keychain::codeiumApiKeyKey) return;
            platform::MainQueue::async([this] { panelViewModel_->haveApiKey = true; });
            keychainCancellable_.cancel();
        });
    }

    runningXcodeApp_->updatedEditor
        .sink([this] {
            if (runningXcodeApp_->axEditor()) updateExtensionMenuButtonStatus(false);
        })
        .store(cancellables_);
}

AutocompleteWindowManager::~AutocompleteWindowManager() {
    cancellables_.cancelAll();
    observer_.cancel();
    keychainCancellable_.cancel();
    cancelRequests();
    std::vector<platform::Task<>> tasks;
    std::optional<platform::Task<>> completion;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
        completion = completionTask_;
    }
    if (completion) completion->wait();
    for (auto& task : tasks) {
        task.cancel();
        task.wait();
    }
    delete window_.data();
}

void AutocompleteWindowManager::spawn(std::function<void()> work) {
    auto task = platform::Task<>::run(std::move(work));
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [](const platform::Task<>& t) { return t.isFinished(); });
    tasks_.push_back(std::move(task));
}

void AutocompleteWindowManager::subscribeToXcodeNotifications() {
    runningXcodeApp_->axNotification.sink([this](const std::string& name) { onXcodeNotification(name); })
        .store(cancellables_);
}

void AutocompleteWindowManager::startLanguageServer() {
    onClient([](HalvaneClient& client) {
        if (auto proxy = client.getProxy()) proxy->startServerIfNeeded();
    });
}

void AutocompleteWindowManager::onClient(std::function<void(HalvaneClient&)> work) {
    // The client outlives the manager; these tasks may wait on its
    // reconnection, so the manager does not wait for them.
    platform::Task<>::run([client = client_, work = std::move(work)] { work(*client); });
}

std::optional<Prediction> AutocompleteWindowManager::currentPrediction() const {
    std::lock_guard lock(mutex_);
    return currentPrediction_;
}

std::optional<bool> AutocompleteWindowManager::isAutocompleteEnabledForCurrentFile() const {
    std::lock_guard lock(mutex_);
    return isAutocompleteEnabledForCurrentFile_;
}

void AutocompleteWindowManager::cancelRequests() {
    std::lock_guard lock(mutex_);
    if (completionTask_) completionTask_->cancel();
    if (requestTask_) requestTask_->cancel();
}

// --- Requests ---------------------------------------------------------------

void AutocompleteWindowManager::onXcodeNotification(const std::string& name) {
    platform::printLine("AutocompleteWindowManager received Xcode notif=" + name);
    cursorPositionFixer_->onNotification(name);
    const bool focusChange = name == "AXFocusedWindowChanged" || name == "AXFocusedUIElementChanged";
    if (focusChange) {
        panelViewModel_->clear();
        cancelRequests();
    }
    if (std::find(appNotifications.begin(), appNotifications.end(), name) != appNotifications.end()) {
        platform::MainQueue::async([this] { updatePanelVisibility(); });
    }
    if (name == "AXValueChanged") getCompletionsDebounced();
    if (name == "AXSelectedTextChanged") {
        panelViewModel_->clear();
        cancelRequests();
    }
    if (name == "AXValueChanged" || name == "AXSelectedTextChanged" || focusChange) {
        activityMonitor_->markActivity();
        onClient([](HalvaneClient& client) { client.heartbeat(); });
    }
    if (focusChange) onClient([](HalvaneClient& client) { client.sendHeartbeat(); });
}

void AutocompleteWindowManager::getCompletionsDebounced() {
    if (!Preferences::isAutocompleteEnabled()) {
        logger().error("Autocomplete getCompletionsDebounced autocomplete is disabled.");
        return;
    }
    if (isAutocompleteEnabledForCurrentFile() != true) {
        logger().error("Autocomplete getCompletionsDebounced autocomplete is disabled for current file.");
        return;
    }
    auto taskId = platform::Uuid::random();
    logger().error("Autocomplete getCompletionsDebounced taskId=%{public}s", taskId.uuidString());
    cancelRequests();
    auto task = platform::Task<>::run([this, taskId] { debounce(taskId); });
    std::lock_guard lock(mutex_);
    completionTask_ = std::move(task);
}

void AutocompleteWindowManager::debounce(platform::Uuid taskId) {
    platform::sleepFor(debounceDelay);
    if (platform::isCancelled()) return;
    auto snapshot = runningXcodeApp_->getEditorSnapshot();
    if (!snapshot) return;
    if (!snapshot->cursorPosition.isEndOfLine) {
        logger().error("Autocomplete getCompletionsDebounced abort - cursor position is not at end of line = %{public}s",
                       snapshot->cursorPosition.description());
        return;
    }
    panelViewModel_->setFetchingPrediction(taskId);
    CompletionContext context(snapshot->filePath, snapshot->text,
                              CursorPosition{snapshot->cursorPosition.line, snapshot->cursorPosition.character});
    auto request = client().getCompletion(context, maxRetries, taskId);
    {
        std::lock_guard lock(mutex_);
        requestTask_ = request;
    }
    // A request that a newer edit, a cursor move, a focus change or an
    // acceptance superseded changes nothing on screen, whatever its outcome.
    try {
        auto prediction = request.value();
        if (!prediction) {
            if (platform::isCancelled()) return;
            panelViewModel_->clearIfTask(taskId);
            logger().error("Autocomplete getCompletionsDebounced service client returned nil completion, taskId=%{public}s",
                           taskId.uuidString());
            return;
        }
        logger().error("Autocomplete getCompletionsDebounced prediction received = %{public}s, taskId=%{public}s",
                       prediction->text, taskId.uuidString());
        if (platform::isCancelled()) return;
        logger().error("Autocomplete getCompletionsDebounced updating panelViewModel with prediction. taskId=%{public}s",
                       taskId.uuidString());
        // Shown only once the extension can fetch it from the service.
        std::string data = encodeJson(*prediction);
        auto proxy = client().getProxy();
        if (!proxy) {
            panelViewModel_->clearIfTask(taskId);
            logger().error("Autocomplete getCompletionsDebounced no proxy to cache the prediction, taskId=%{public}s",
                           taskId.uuidString());
            return;
        }
        proxy->cachePrediction(data);
        {
            std::lock_guard lock(mutex_);
            // Cancellation happens under this lock: a request superseded from
            // here on finds the field already set and replaces or clears it.
            if (platform::isCancelled()) return;
            currentPrediction_ = *prediction;
        }
        performPanelUpdate([this, stop = platform::currentStopToken(), prediction = *prediction,
                            path = snapshot->filePath] {
            if (stop.stop_requested()) return;
            panelViewModel_->setPrediction(prediction, languageNameFromFilePath(path));
        });
    } catch (const platform::CancellationError&) {
        if (!platform::isCancelled()) panelViewModel_->clearIfTask(taskId);
        logger().error("Autocomplete request was aborted, taskId=%{public}s", taskId.uuidString());
    } catch (const std::exception& e) {
        logger().error("Autocomplete getCompletionsDebounced error=%{public}@ taskId=%{public}s", errorDescription(e),
                       taskId.uuidString());
        if (platform::isCancelled()) return;
        panelViewModel_->clearIfTask(taskId);
        panelViewModel_->setErrorText("Error generating autocomplete suggestions.");
    }
}

// --- Panel window -------------------------------------------------------------

void AutocompleteWindowManager::createWindow() {
    platform::printLine("Codeium createWindow");
    if (!runningXcodeApp_->runningApp() || !runningXcodeApp_->axApp()) return;
    if (window_) return;
    if (!QApplication::instance()) return;
    window_ = new platform::ui::CustomPanelWindow();
    hasWindow_ = true;
    window_->setGeometry(0, 0, static_cast<int>(maxWidth), static_cast<int>(maxHeight));
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AutocompletePanelView(*panelViewModel_, window_));
}

void AutocompleteWindowManager::updatePanelVisibility() {
    bool shouldShowPanel = runningXcodeApp_->isActive();
    logger().info("updatePanelVisibility shouldShowPanel=%{public}s activeFileURL=%{public}s",
                  std::string(shouldShowPanel ? "true" : "false"), optionalURL(runningXcodeApp_->activeFileURL()));
    if (shouldShowPanel) {
        updateFrame(!window_ || window_->isVisible());
        if (window_) {
            window_->show();
            window_->raise();
        }
    } else {
        if (window_) window_->hide();
        hotkeyManager_->tabHotkey().setPaused(true);
    }
}

void AutocompleteWindowManager::performPanelUpdate(std::function<void()> update) {
    if (!hasWindow_) return;
    platform::MainQueue::async([this, update = std::move(update)] {
        update();
        platform::MainQueue::asyncAfter(platform::seconds(0.1), [this] { updatePanelVisibility(); });
    });
}

void AutocompleteWindowManager::updateFrame(bool /*animate: the frame is set at once*/) {
    platform::printLine("Codeium updateFrame enter");
    if (!window_) {
        platform::printLine("Codeium updateFrame no window");
        return;
    }
    auto editor = runningXcodeApp_->axEditor();
    if (!editor) {
        platform::printLine("Codeium updateFrame no axEditor");
        return;
    }
    auto parent = orNothing([&] { return getElementAttribute(*editor, "AXParent"); });
    auto origin = parent ? position(*parent) : std::nullopt;
    auto extent = parent ? size(*parent) : std::nullopt;
    if (!origin || !extent) {
        platform::printLine("Codeium updateFrame no parent");
        return;
    }
    auto* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        platform::printLine("Codeium main screen nil");
        return;
    }
    QRect editorFrame(static_cast<int>(origin->x), static_cast<int>(origin->y), static_cast<int>(extent->width),
                      static_cast<int>(extent->height));
    QRect screenFrame = screen->geometry();
    // By value: the second line is printed later, from the main queue.
    auto line = [screenFrame, editorFrame](const char* head, const QRect& window) {
        return std::string(head) + rectText(screenFrame) + " screenMaxY=" + number(screenFrame.y() + screenFrame.height()) +
               " minY=" + number(screenFrame.y()) + " editorScrollViewFrame=" + rectText(editorFrame) +
               " editorMaxY=" + number(editorFrame.y() + editorFrame.height()) + " minY=" + number(editorFrame.y()) +
               " window=" + rectText(window);
    };
    platform::printLine(line("Codeium updateFrame before screen=", window_->geometry()));
    QRect frame = panelFrame(editorFrame, window_->width());
    platform::MainQueue::async([this, frame, line] {
        if (!window_) return;
        window_->setGeometry(frame);
        platform::printLine(line("Codeium updateFrame after screen=", window_->geometry()));
    });
}

// --- Acceptance ----------------------------------------------------------------

bool AutocompleteWindowManager::canAccept() const {
    if (!runningXcodeApp_->isActive()) return false;
    if (!Preferences::isAutocompleteEnabled()) return false;
    if (!currentPrediction()) return false;
    if (isAutocompleteEnabledForCurrentFile() != true) return false;
    // Only a prediction the user can see in the panel is inserted.
    if (!window_ || !window_->isVisible()) return false;
    return choosePanelState(PanelInputs::of(*panelViewModel_)).content == PanelContent::predictionLines;
}

void AutocompleteWindowManager::onAcceptKey() {
    if (canAccept()) acceptCompletion();
}

void AutocompleteWindowManager::acceptanceFailed() {
    logger().error("Failed to simulate Accept Completion action via AX.");
    // The user's next Tab goes to the editor again.
    hotkeyManager_->tabHotkey().setPaused(true);
}

void AutocompleteWindowManager::acceptCompletion() {
    platform::printLine("Autocomplete acceptCompletion");
    if (!currentPrediction()) {
        logger().error("Autocomplete currentPrediction is nil.");
        return;
    }
    if (runningXcodeApp_->acceptsByTextInsertion()) return acceptByTextInsertion(*currentPrediction());
    auto app = runningXcodeApp_->axApp();
    if (!app) {
        logger().error("Autocomplete acceptCompletion axApp is nil.");
        hotkeyManager_->tabHotkey().setPaused(true);
        return;
    }
    auto menuBar = orNothing([&] { return getElementAttribute(*app, "AXMenuBar"); });
    if (!menuBar) {
        logger().error("Autocomplete acceptCompletion could not find menu bar");
        hotkeyManager_->tabHotkey().setPaused(true);
        return;
    }
    std::vector<AXUIElement> path;
    auto editorMenu = children(*menuBar, true, path, [](const AXUIElement& e) { return titleOf(e).value_or("") == "Editor"; });
    if (!editorMenu) {
        logger().error("acceptCompletion AX could not find Editor menu.");
        return acceptanceFailed();
    }
    std::vector<AXUIElement> extensionPath;
    auto extensionMenu = children(*editorMenu, false, extensionPath, [](const AXUIElement& e) {
        return titleOf(e).value_or("") == XcodeExtensionButtonDetector::extensionMenuTitle && isEnabled(e);
    });
    if (!extensionMenu) {
        logger().error("acceptCompletion AX could not find enabled Quillo Extension menu under Editor.");
        return acceptanceFailed();
    }
    platform::printLine("extensionMenu path=" + describeElements(extensionPath));
    auto item = findChild(*extensionMenu, std::nullopt, std::string("AXMenuItem"), std::string("Accept Autocompletion"));
    if (!item) {
        logger().error("acceptCompletion AX could not find Accept Completion button under Quillo Extension menu.");
        return acceptanceFailed();
    }
    logger().info("acceptCompletion attempting to simulate button press with AX");
    auto code = item->performAction("AXPress");
    if (code != platform::ax::AXErrorCode::success) {
        logger().error("Failed to simulate Accept Completion action via AX. Error=%@", errorDescription(AXError(code)));
        hotkeyManager_->tabHotkey().setPaused(true);
        return;
    }
    completionApplied();
}

void AutocompleteWindowManager::acceptByTextInsertion(const Prediction& prediction) {
    auto editor = runningXcodeApp_->axEditor();
    if (!editor || !insertPrediction(*editor, prediction)) {
        logger().error("Autocomplete acceptCompletion the editor did not take the prediction.");
        hotkeyManager_->tabHotkey().setPaused(true);
        return;
    }
    completionApplied();
}

void AutocompleteWindowManager::completionApplied() {
    cursorPositionFixer_->onAppliedCompletion();
    panelViewModel_->clear();
    cancelRequests();
    // Applied once: a later key must not insert it again.
    std::lock_guard lock(mutex_);
    currentPrediction_.reset();
}

// --- Extension command status and the active file -------------------------------

void AutocompleteWindowManager::updateExtensionMenuButtonStatus(bool shouldWaitLong) {
    logger().error("updateExtensionMenuButtonStatus enter");
    auto url = runningXcodeApp_->activeFileURL();
    if (!url || !isSourceCodePathExtension(*url)) {
        logger().error(
            "updateExtensionMenuButtonStatus abort - activeFileURL is not source code based on path extension. "
            "activeFileURL=%{public}s",
            url ? "file://" + url->string() : std::string("nil"));
        return;
    }
    spawn([this, shouldWaitLong] {
        XcodeExtensionButtonDetectorResult result;
        try {
            result = xcodeExtensionButtonDetector_->waitForButtonDetectorResult(shouldWaitLong);
        } catch (const std::exception& e) {
            logger().error("Autocomplete notification waitForButtonDetectorResult error=%{public}@", errorDescription(e));
            return;
        }
        auto status = statusOf(result);
        auto current = panelViewModel_->extensionMenuButtonStatus.get();
        logger().error("updateExtensionMenuButtonStatus waitForButtonDetectorResult=%{public}s currentStatus=%{public}s",
                       std::string(rawValue(status)), std::string(rawValue(current)));
        if (status == current) return;
        platform::MainQueue::async([this, status] { panelViewModel_->extensionMenuButtonStatus = status; });
    });
}

void AutocompleteWindowManager::activeFileDidChange(const std::filesystem::path& url) {
    logger().info("xcodeActiveFileDidChange to %{public}s", "file://" + url.string());
    auto answer = AutocompleteAuthChecker::isAutocompleteEnabled(url.string());
    // The answer for a file the user has already left is not stored.
    if (runningXcodeApp_->activeFileURL() != url) return;
    {
        std::lock_guard lock(mutex_);
        isAutocompleteEnabledForCurrentFile_ = answer;
    }
    platform::MainQueue::async([this, url] {
        panelViewModel_->isAutocompleteEnabledForCurrentFile = isAutocompleteEnabledForCurrentFile();
        panelViewModel_->activeFileURL = std::optional<std::filesystem::path>(url);
    });
    platform::MainQueue::asyncAfter(platform::seconds(1.0), [this] { updatePanelVisibility(); });
    logger().info("xcodeActiveFileDidChange isAutocompleteEnabledForCurrentFile=%{public}s", optionalBool(answer));
}

}  // namespace quillo
