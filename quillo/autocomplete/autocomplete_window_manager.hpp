#pragma once
// The controller of inline completion: follows Xcode, turns its editor's
// notifications into debounced completion requests to the background
// service (completion_requests.cpp), shows the predictions in a floating
// panel laid against the editor (panel_window.cpp), accepts one by pressing
// the extension's command in Xcode's Editor menu (menu_acceptance.cpp), keeps
// the panel told whether that command is there, and applies the per-project
// decision whether completion may run.
//
// Handlers run on the main thread; the debounce, request and look-up work
// runs in tasks, which hand every change of the panel to the main queue.
#include <QPointer>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/reactive.hpp"
#include "platform/core/task.hpp"
#include "quillo/autocomplete/autocomplete_panel_view.hpp"
#include "quillo/autocomplete/autocomplete_panel_view_model.hpp"
#include "quillo/autocomplete/panel_window.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "quillo/xcode/activity_monitor.hpp"
#include "quillo/xcode/cursor_position_fixer.hpp"
#include "quillo/xcode/extension_button_detector.hpp"
#include "quillo/xcode/running_xcode_app.hpp"
#include "quillo/xcode/text_insertion.hpp"
#include "shared/completion_model.hpp"

namespace quillo {

class HalvaneClient;

class AutocompleteWindowManager {
public:
    static constexpr platform::Duration debounceDelay = std::chrono::milliseconds(200);
    static constexpr int maxRetries = 3;
    // Said in the panel in place of a prediction for a file whose text the
    // accessibility layer does not follow (chunked_read.hpp).
    static constexpr std::string_view fileTooLargeText = "This file is too large for autocomplete (over 32 MB).";
    static const std::vector<std::string> appNotifications;

    // With the process's service client, or the given one (tests).
    explicit AutocompleteWindowManager(HalvaneClient* client = nullptr);
    ~AutocompleteWindowManager();
    AutocompleteWindowManager(const AutocompleteWindowManager&) = delete;
    AutocompleteWindowManager& operator=(const AutocompleteWindowManager&) = delete;

    void updateExtensionMenuButtonStatus(bool shouldWaitLong);
    void activeFileDidChange(const std::filesystem::path& url);

    // The request pipeline.
    void onXcodeNotification(const std::string& name);
    void getCompletionsDebounced();

    // The panel window.
    void createWindow();
    void updatePanelVisibility();
    void performPanelUpdate(std::function<void()> update);
    void updateFrame(bool animate);

    // Acceptance through the menu.
    void acceptCompletion();

    AutocompletePanelViewModel& panelViewModel() { return *panelViewModel_; }
    PanelWindow* window() const { return window_.data(); }
    std::optional<Prediction> currentPrediction() const;
    std::optional<bool> isAutocompleteEnabledForCurrentFile() const;

private:
    // The editor's widget (of its process) and the file a prediction was
    // asked for: it is shown and accepted there only.
    struct PredictionOrigin {
        AXUIElement editor;
        std::string file;
    };

    void subscribeToXcodeNotifications();
    // The set-up's "extension installed" mark for a real editor, written off
    // the main thread: once a GTK editor is followed, or Kate's tool item
    // found.
    void markExtensionInstalled();
    void markExtensionInstalledForGtkEditor();
    void checkTitleNamesFolder();
    void startLanguageServer();
    // Stores the decision when the file is still the active one.
    bool storeDecisionIfActive(const std::filesystem::path& file, std::optional<bool> answer);
    void debounce(platform::Uuid taskId);
    // Empties the panel for an answer that would add nothing to the line.
    void dropPredictionThatAddsNothing(const platform::Uuid& taskId);
    void cancelRequests();
    // Whether the followed editor is that widget, showing that file.
    bool isFollowed(const PredictionOrigin& origin) const;
    bool currentPredictionIsFollowed() const;
    // A prediction asked for in another application, window or file than
    // the one now followed goes at once, and Tab with it.
    void dropPredictionMadeElsewhere();
    // Forgets the prediction, hides the panel and gives Tab back.
    void withdrawPrediction();
    // "Enable Autocomplete" is followed as it changes: off takes the panel
    // and Tab away at once.
    void autocompleteEnabledDidChange(bool enabled);
    // The panel is mapped, has painted the prediction's lines (and set its
    // shape) since they last changed, and its box is wholly on a screen.
    bool predictionIsOnScreen() const;
    // Tab is taken from the editor only while the prediction is on screen;
    // told after every frame.
    void armTabIfPredictionShown();
    void onAcceptKey();
    bool canAccept() const;
    void acceptanceFailed();
    // The route of editors that take text through their accessibility
    // interface, and of those that take it through their external tool.
    void acceptByTextInsertion(const Prediction& prediction, Overwrite overwrite = Overwrite::allowed);
    void acceptByExternalTool(const Prediction& prediction);
    // Presses an editor's Accept Autocompletion menu item.
    void pressAcceptItem(const AXUIElement& item);
    // Forgets the prediction once it is in the editor.
    void completionApplied();
    // Starts a task the manager waits for when it goes.
    void spawn(std::function<void()> work);
    // Starts a task that only talks to the service client.
    void onClient(std::function<void(HalvaneClient&)> work);
    HalvaneClient& client() const { return *client_; }

    HalvaneClient* client_;
    QPointer<PanelWindow> window_;
    // Whether window_ was made, for tasks off the main thread.
    std::atomic<bool> hasWindow_{false};
    // An edit whose editor did not answer the read before the request.
    std::atomic<bool> editMissedItsRead_{false};
    // An accepting key whose editor did not answer the insertion's read.
    std::atomic<bool> acceptanceOwed_{false};
    // An acceptance on its way (to the editor, or handed to the service for
    // the tool) whose outcome has not come back: the accepting key does
    // nothing meanwhile.
    std::atomic<bool> acceptanceInFlight_{false};
    platform::CancellableSet cancellables_;
    std::unique_ptr<AutocompletePanelViewModel> panelViewModel_;
    std::unique_ptr<CursorPositionFixer> cursorPositionFixer_;
    std::unique_ptr<XcodeExtensionButtonDetector> xcodeExtensionButtonDetector_;
    platform::AnyCancellable observer_;
    platform::AnyCancellable keychainCancellable_;
    platform::AnyCancellable autocompleteEnabledObserver_;
    // The setting as last told, on the main thread.
    std::optional<bool> autocompleteEnabled_;
    // Lets answers and outcomes that come on the main queue after the
    // manager is gone be dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool serviceDidStart_ = false;
    bool subscribedToXcode_ = false;

    // Written by tasks and other threads as well as the main thread.
    mutable std::mutex mutex_;
    std::optional<platform::Task<std::optional<Prediction>>> requestTask_;
    std::optional<platform::Task<>> completionTask_;
    std::optional<Prediction> currentPrediction_;
    // Where currentPrediction_ was asked for.
    std::optional<PredictionOrigin> currentOrigin_;
    std::optional<bool> isAutocompleteEnabledForCurrentFile_;
    std::vector<platform::Task<>> tasks_;

    Injected<EventPublisher> eventPublisher_;
    Injected<HotkeyManager> hotkeyManager_;
    Injected<RunningXcodeApp> runningXcodeApp_;
    Injected<ActivityMonitor> activityMonitor_;
};

}  // namespace quillo
