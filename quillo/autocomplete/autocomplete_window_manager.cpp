#include "quillo/autocomplete/autocomplete_window_manager.hpp"

#include "platform/core/main_queue.hpp"
#include "quillo/autocomplete/autocomplete_auth_checker.hpp"
#include "quillo/autocomplete/autocomplete_log_text.hpp"
#include "quillo/autocomplete/autocomplete_panel_view.hpp"
#include "quillo/autocomplete/source_code_files.hpp"
#include "quillo/xcode/kate_tools.hpp"
#include "shared/halvane_client.hpp"
#include "shared/keychain.hpp"
#include "shared/preferences.hpp"

namespace quillo {

using namespace autocomplete_log;
using platform::errorDescription;

namespace {

ExtensionMenuButtonStatus statusOf(XcodeExtensionButtonDetectorResult result) {
    switch (result) {
        case XcodeExtensionButtonDetectorResult::enabled: return ExtensionMenuButtonStatus::enabled;
        case XcodeExtensionButtonDetectorResult::disabled: return ExtensionMenuButtonStatus::disabled;
        case XcodeExtensionButtonDetectorResult::notFound: return ExtensionMenuButtonStatus::extensionNotInstalled;
    }
    return ExtensionMenuButtonStatus::extensionNotInstalled;
}

}  // namespace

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
        if (runningXcodeApp_->axEditor()) markExtensionInstalledForGtkEditor();
    }

    bus.xcodeDidStart
        .sink([this] {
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
        .sink([this](const std::filesystem::path& url) {
            dropPredictionMadeElsewhere();
            spawn([this, url] { activeFileDidChange(url); });
        })
        .store(cancellables_);

    AutocompleteAuthChecker::newAuthDecision()
        .sink([this](const AutocompleteAuthChecker::AuthDecision& decision) {
            auto active = runningXcodeApp_->activeFileURL();
            logger().info("newAuthDecision sink activeFileURL=%{public}s authDecision=%{public}s", optionalURL(active),
                          decision.description());
            if (!active || active->string() != decision.filePath) return;
            if (!storeDecisionIfActive(*active, decision.enabled)) return;
            logger().info("newAuthDecision sink updated isAutocompleteEnabledForCurrentFile to %{bool}d",
                          decision.enabled);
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
        storeDecisionIfActive(*url, AutocompleteAuthChecker::isAutocompleteEnabled(url->string()));
    });

    bool installed = Preferences::isExtensionInstalled();
    platform::MainQueue::async([this, installed] { panelViewModel_->isExtensionEnabled = installed; });
    if (!installed) {
        observer_ = observeIsExtensionInstalled(Preferences::sharedDefaults(), [this](bool value) {
            logger().info("UserDefaults isExtensionInstalled observer newValue=%{public}s", optionalBool(value));
            platform::MainQueue::async([this, value] { panelViewModel_->isExtensionEnabled = value; });
        });
    }

    // The keyring is another process: it is asked on its own thread, and a
    // key stored meanwhile is not undone by an older answer.
    keychainCancellable_ = Keychain::setKeyEvent().sink([this](const std::string& key) {
        if (key != Keychain::codeiumApiKeyKey) return;
        platform::MainQueue::async([this] { panelViewModel_->haveApiKey = true; });
    });
    Keychain::read(Keychain::codeiumApiKeyKey, [this, alive = std::weak_ptr<bool>(alive_)](const Keychain::Answer& key) {
        if (alive.lock() && key.value) panelViewModel_->haveApiKey = true;
    });

    autocompleteEnabledObserver_ =
        Preferences::observeIsAutocompleteEnabled([this](bool enabled) { autocompleteEnabledDidChange(enabled); });

    runningXcodeApp_->updatedEditor
        .sink([this] {
            // Another application or window in front, told by its
            // activation alone, or another widget focused.
            dropPredictionMadeElsewhere();
            // Xcode's launch is announced before it is recorded: the panel is
            // made here, once the running Xcode is known.
            if (!window_) createWindow();
            if (!runningXcodeApp_->axEditor()) return;
            checkTitleNamesFolder();
            markExtensionInstalledForGtkEditor();
            updateExtensionMenuButtonStatus(false);
        })
        .store(cancellables_);
}

AutocompleteWindowManager::~AutocompleteWindowManager() {
    cancellables_.cancelAll();
    observer_.cancel();
    keychainCancellable_.cancel();
    autocompleteEnabledObserver_.cancel();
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
    // Once: the notifications of every later Xcode come through the same subject.
    if (std::exchange(subscribedToXcode_, true)) return;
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

// --- Where a prediction belongs, and whether completion is on -------------------

bool AutocompleteWindowManager::isFollowed(const PredictionOrigin& origin) const {
    auto app = runningXcodeApp_->runningApp();
    if (!app || app->processIdentifier() != origin.editor.pid()) return false;
    if (runningXcodeApp_->axEditor() != origin.editor) return false;
    auto file = runningXcodeApp_->getActiveFileURL();
    return file && file->string() == origin.file;
}

bool AutocompleteWindowManager::currentPredictionIsFollowed() const {
    std::lock_guard lock(mutex_);
    return currentOrigin_ && isFollowed(*currentOrigin_);
}

void AutocompleteWindowManager::dropPredictionMadeElsewhere() {
    {
        std::lock_guard lock(mutex_);
        if (!currentPrediction_ || !currentOrigin_) return;
        // An editor or file not read for a moment (a slow editor) is not
        // another one: only one known to differ takes the prediction away.
        auto app = runningXcodeApp_->runningApp();
        auto editor = runningXcodeApp_->axEditor();
        auto file = runningXcodeApp_->getActiveFileURL();
        const bool elsewhere = !app || app->processIdentifier() != currentOrigin_->editor.pid() ||
                               (editor && *editor != currentOrigin_->editor) ||
                               (file && file->string() != currentOrigin_->file);
        if (!elsewhere) return;
    }
    logger().info("Autocomplete another application, window or file is in front: the prediction goes");
    withdrawPrediction();
}

void AutocompleteWindowManager::withdrawPrediction() {
    cancelRequests();
    {
        std::lock_guard lock(mutex_);
        currentPrediction_.reset();
        currentOrigin_.reset();
    }
    panelViewModel_->clear();
    if (window_) window_->hide();
    hotkeyManager_->tabHotkey().setPaused(true);
}

void AutocompleteWindowManager::autocompleteEnabledDidChange(bool enabled) {
    const auto before = std::exchange(autocompleteEnabled_, enabled);
    if (!before || *before == enabled) return;
    logger().info("Autocomplete isAutocompleteEnabled changed to %{bool}d", enabled);
    if (!enabled) withdrawPrediction();
    updatePanelVisibility();
}

// --- Extension command status and the active file -------------------------------

bool AutocompleteWindowManager::storeDecisionIfActive(const std::filesystem::path& file, std::optional<bool> answer) {
    // Checked and stored under one lock: an answer for a file the user has
    // already left never overwrites the one for the file now active.
    std::lock_guard lock(mutex_);
    if (runningXcodeApp_->activeFileURL() != file) return false;
    isAutocompleteEnabledForCurrentFile_ = answer;
    return true;
}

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
        if (result != XcodeExtensionButtonDetectorResult::notFound && runningXcodeApp_->acceptsByExternalTool()) {
            markExtensionInstalled();
        }
        auto status = statusOf(result);
        auto current = panelViewModel_->extensionMenuButtonStatus.get();
        logger().error("updateExtensionMenuButtonStatus waitForButtonDetectorResult=%{public}s currentStatus=%{public}s",
                       std::string(rawValue(status)), std::string(rawValue(current)));
        if (status == current) return;
        platform::MainQueue::async([this, status] { panelViewModel_->extensionMenuButtonStatus = status; });
    });
}

// A real editor loads no extension that could mark itself installed, as the
// simulated editor's host does: the set-up's mark follows the first GTK
// editor followed, and Kate once its tool's menu item is found.
void AutocompleteWindowManager::markExtensionInstalled() {
    if (Preferences::isExtensionInstalled()) return;
    logger().info("Autocomplete the editor takes predictions: isExtensionInstalled set to true");
    Preferences::setIsExtensionInstalled(true);
}

// Kate names the file's folder in its title only with its setting on; until
// then no file is known, and the panel says what to turn on. Its saved
// settings tell an untitled document apart.
void AutocompleteWindowManager::checkTitleNamesFolder() {
    if (!runningXcodeApp_->acceptsByExternalTool() || runningXcodeApp_->activeFileURL()) {
        platform::MainQueue::async([this] { panelViewModel_->titleNamesNoFolder = false; });
        return;
    }
    spawn([this] {
        const bool named = kate_tools::showsPathInTitle();
        if (!named) logger().info("Autocomplete Kate's title names no folder: the panel asks to turn on its setting");
        platform::MainQueue::async([this, named] { panelViewModel_->titleNamesNoFolder = !named; });
    });
}

void AutocompleteWindowManager::markExtensionInstalledForGtkEditor() {
    if (runningXcodeApp_->acceptsByTextInsertion()) spawn([this] { markExtensionInstalled(); });
}

void AutocompleteWindowManager::activeFileDidChange(const std::filesystem::path& url) {
    logger().info("xcodeActiveFileDidChange to %{public}s", "file://" + url.string());
    auto answer = AutocompleteAuthChecker::isAutocompleteEnabled(url.string());
    if (!storeDecisionIfActive(url, answer)) return;
    platform::MainQueue::async([this, url] {
        panelViewModel_->isAutocompleteEnabledForCurrentFile = isAutocompleteEnabledForCurrentFile();
        panelViewModel_->activeFileURL = std::optional<std::filesystem::path>(url);
        panelViewModel_->titleNamesNoFolder = false;
    });
    platform::MainQueue::asyncAfter(platform::seconds(1.0), [this] { updatePanelVisibility(); });
    logger().info("xcodeActiveFileDidChange isAutocompleteEnabledForCurrentFile=%{public}s", optionalBool(answer));
}

}  // namespace quillo
