// The request pipeline: editor notifications become debounced completion
// requests, whose answers reach the panel's model unless a newer edit, a
// cursor move, a focus change or an acceptance superseded them.
#include "platform/core/main_queue.hpp"
#include "quillo/autocomplete/autocomplete_log_text.hpp"
#include "quillo/autocomplete/autocomplete_window_manager.hpp"
#include "quillo/xcode/text_insertion.hpp"
#include "service/language_name.hpp"
#include "shared/halvane_client.hpp"
#include "shared/preferences.hpp"

namespace quillo {

using namespace autocomplete_log;
using platform::errorDescription;

const std::vector<std::string> AutocompleteWindowManager::appNotifications = {
    "AXApplicationActivated", "AXApplicationDeactivated", "AXApplicationHidden",       "AXMoved",
    "AXResized",              "AXMainWindowChanged",      "AXFocusedWindowChanged",    "AXFocusedUIElementChanged",
    "AXWindowMoved",          "AXWindowResized",          "AXWindowMiniaturized",      "AXWindowDeminiaturized",
};

void AutocompleteWindowManager::cancelRequests() {
    editMissedItsRead_ = false;
    acceptanceOwed_ = false;
    std::lock_guard lock(mutex_);
    if (completionTask_) completionTask_->cancel();
    if (requestTask_) requestTask_->cancel();
}

void AutocompleteWindowManager::onXcodeNotification(const std::string& name) {
    platform::printLine("AutocompleteWindowManager received Xcode notif=" + name);
    cursorPositionFixer_->onNotification(name);
    const bool focusChange = name == "AXFocusedWindowChanged" || name == "AXFocusedUIElementChanged";
    // A slow editor that answers again has its focus told afresh, so that it
    // is read again: the same editor still focused keeps what the panel
    // shows for it (an edit made meanwhile comes as a notice of its own).
    const bool sameEditor = name == "AXFocusedUIElementChanged" && runningXcodeApp_->axEditor() &&
                            !runningXcodeApp_->editorChangedAtLastLookUp();
    if (focusChange && !sameEditor) {
        panelViewModel_->clear();
        cancelRequests();
    }
    if (std::find(appNotifications.begin(), appNotifications.end(), name) != appNotifications.end()) {
        platform::MainQueue::async([this] { updatePanelVisibility(); });
    }
    // The acceptance and the edit a slow editor left unread are taken up
    // once it answers again. Its edits made meanwhile are told only after
    // this notice, so the late acceptance only adds to what the lines hold.
    if (sameEditor && acceptanceOwed_.exchange(false) && canAccept()) {
        if (auto prediction = currentPrediction()) acceptByTextInsertion(*prediction, Overwrite::onlyAdding);
    }
    if (name == "AXValueChanged" || (sameEditor && editMissedItsRead_.exchange(false))) getCompletionsDebounced();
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

namespace {

// The line already reads what the prediction proposes: accepting it would
// change nothing.
bool addsNothing(const std::string& text, const Prediction& prediction) {
    auto edit = predictionEdit(text, prediction);
    return edit && edit->range.length == 0 && edit->text.empty();
}

}  // namespace

// Whatever the panel still shows goes as well: the user has typed it, so its
// Tab would change nothing either.
void AutocompleteWindowManager::dropPredictionThatAddsNothing(const platform::Uuid& taskId) {
    logger().info("Autocomplete getCompletionsDebounced the prediction adds nothing to the line, taskId=%{public}s",
                  taskId.uuidString());
    std::lock_guard lock(mutex_);
    if (platform::isCancelled()) return;
    currentPrediction_.reset();
    panelViewModel_->clear();
}

void AutocompleteWindowManager::getCompletionsDebounced() {
    if (!Preferences::isAutocompleteEnabled()) {
        logger().info("Autocomplete getCompletionsDebounced autocomplete is disabled.");
        return;
    }
    if (isAutocompleteEnabledForCurrentFile() != true) {
        logger().info("Autocomplete getCompletionsDebounced autocomplete is disabled for current file.");
        return;
    }
    auto taskId = platform::Uuid::random();
    logger().info("Autocomplete getCompletionsDebounced taskId=%{public}s", taskId.uuidString());
    cancelRequests();
    auto task = platform::Task<>::run([this, taskId] { debounce(taskId); });
    std::lock_guard lock(mutex_);
    completionTask_ = std::move(task);
}

void AutocompleteWindowManager::debounce(platform::Uuid taskId) {
    platform::sleepFor(debounceDelay);
    if (platform::isCancelled()) return;
    auto snapshot = runningXcodeApp_->getEditorSnapshot();
    if (!snapshot) {
        if (!platform::isCancelled()) editMissedItsRead_ = true;
        return;
    }
    if (snapshot->textTooLarge) {
        logger().info("Autocomplete getCompletionsDebounced abort - the file is too large to follow");
        panelViewModel_->setErrorText(std::string(fileTooLargeText));
        return;
    }
    if (!snapshot->cursorPosition.isEndOfLine) {
        logger().info("Autocomplete getCompletionsDebounced abort - cursor position is not at end of line = %{public}s",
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
            logger().info("Autocomplete getCompletionsDebounced service client returned nil completion, taskId=%{public}s",
                           taskId.uuidString());
            return;
        }
        logger().info("Autocomplete getCompletionsDebounced prediction received = %s, taskId=%{public}s",
                       prediction->text, taskId.uuidString());
        if (platform::isCancelled()) return;
        if (addsNothing(snapshot->text, *prediction)) {
            dropPredictionThatAddsNothing(taskId);
            return;
        }
        logger().info("Autocomplete getCompletionsDebounced updating panelViewModel with prediction. taskId=%{public}s",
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
        // A prediction asked for one version of the editor's text is never
        // shown over another, nor over another editor or file.
        const uint64_t version = snapshot->version;
        const PredictionOrigin origin{snapshot->editor, snapshot->filePath};
        auto outdated = [this, version, origin, taskId] {
            if (!isFollowed(origin)) {
                logger().info(
                    "Autocomplete getCompletionsDebounced another editor or file is in front; prediction dropped, "
                    "taskId=%{public}s",
                    taskId.uuidString());
                return true;
            }
            if (runningXcodeApp_->contentVersion() == version) return false;
            logger().info("Autocomplete getCompletionsDebounced the editor moved on; prediction dropped, taskId=%{public}s",
                          taskId.uuidString());
            return true;
        };
        {
            std::lock_guard lock(mutex_);
            // Cancellation happens under this lock: a request superseded from
            // here on finds the field already set and replaces or clears it.
            if (platform::isCancelled() || outdated()) return;
            currentPrediction_ = *prediction;
            currentOrigin_ = origin;
        }
        performPanelUpdate([this, stop = platform::currentStopToken(), prediction = *prediction,
                            path = snapshot->filePath, outdated, taskId] {
            if (stop.stop_requested()) return;
            if (outdated()) {
                {
                    std::lock_guard lock(mutex_);
                    currentPrediction_.reset();
                }
                panelViewModel_->clearIfTask(taskId);
                return;
            }
            panelViewModel_->setPrediction(prediction, languageNameFromFilePath(path));
        });
    } catch (const platform::CancellationError&) {
        if (!platform::isCancelled()) panelViewModel_->clearIfTask(taskId);
        logger().info("Autocomplete request was aborted, taskId=%{public}s", taskId.uuidString());
    } catch (const std::exception& e) {
        logger().error("Autocomplete getCompletionsDebounced error=%{public}@ taskId=%{public}s", errorDescription(e),
                       taskId.uuidString());
        if (platform::isCancelled()) return;
        panelViewModel_->clearIfTask(taskId);
        panelViewModel_->setErrorText("Error generating autocomplete suggestions.");
    }
}

}  // namespace quillo
