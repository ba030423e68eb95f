// Acceptance through the menu: a prediction the user can see is inserted by
// pressing the extension's "Accept Autocompletion" item in the editor's
// Editor menu, found afresh through accessibility each time. Kate's
// external tool item of that name is found once and kept.
#include "quillo/autocomplete/autocomplete_log_text.hpp"
#include "quillo/autocomplete/autocomplete_window_manager.hpp"
#include "platform/core/main_queue.hpp"
#include "quillo/xcode/ax_element.hpp"
#include "quillo/xcode/kate_tools.hpp"
#include "quillo/xcode/text_insertion.hpp"
#include "shared/halvane_client.hpp"
#include "shared/preferences.hpp"

namespace quillo {

using namespace autocomplete_log;
using platform::errorDescription;

namespace {

std::optional<std::string> titleOf(const AXUIElement& element) {
    return orNothing([&] { return getStringAttribute(element, "AXTitle"); });
}

bool isEnabled(const AXUIElement& element) {
    return orNothing([&] { return getBoolAttribute(element, "AXEnabled"); }).value_or(false);
}

}  // namespace

bool AutocompleteWindowManager::canAccept() const {
    if (!runningXcodeApp_->isActive()) return false;
    // One acceptance at a time: the one handed to the service goes in first.
    if (acceptanceInFlight_) return false;
    if (!Preferences::isAutocompleteEnabled()) return false;
    if (!currentPrediction()) return false;
    // Never into another editor or file than the one it was asked for.
    if (!currentPredictionIsFollowed()) return false;
    if (isAutocompleteEnabledForCurrentFile() != true) return false;
    // Only a prediction the user can see in the panel is inserted.
    return predictionIsOnScreen();
}

void AutocompleteWindowManager::onAcceptKey() {
    // One acceptance at a time: the editor has not taken the last one yet.
    if (acceptanceInFlight_) return;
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
    if (runningXcodeApp_->acceptsByExternalTool()) return acceptByExternalTool(*currentPrediction());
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
    pressAcceptItem(*item);
}

void AutocompleteWindowManager::pressAcceptItem(const AXUIElement& item) {
    logger().info("acceptCompletion attempting to simulate button press with AX");
    acceptanceInFlight_ = true;
    item.performAction("AXPress", [this, alive = std::weak_ptr<bool>(alive_)](platform::ax::AXErrorCode code) {
        if (!alive.lock()) return;
        acceptanceInFlight_ = false;
        if (code != platform::ax::AXErrorCode::success) {
            logger().error("Failed to simulate Accept Completion action via AX. Error=%@",
                           errorDescription(AXError(code)));
            hotkeyManager_->tabHotkey().setPaused(true);
            return;
        }
        completionApplied();
    });
}

void AutocompleteWindowManager::acceptByTextInsertion(const Prediction& prediction, Overwrite overwrite) {
    auto editor = runningXcodeApp_->axEditor();
    if (!editor) {
        logger().error("Autocomplete acceptCompletion the editor did not take the prediction.");
        hotkeyManager_->tabHotkey().setPaused(true);
        return;
    }
    acceptanceInFlight_ = true;
    auto finished = [this, alive = std::weak_ptr<bool>(alive_)](Insertion insertion) {
        if (!alive.lock()) return;
        acceptanceInFlight_ = false;
        if (insertion == Insertion::unanswered) {
            // The key was the user's word: it is kept until the editor
            // answers again, and Tab stays taken meanwhile.
            logger().error(
                "Autocomplete acceptCompletion the editor did not answer; the prediction goes in once it does.");
            acceptanceOwed_ = true;
            return;
        }
        if (insertion != Insertion::inserted) {
            logger().error("Autocomplete acceptCompletion the editor did not take the prediction.");
            hotkeyManager_->tabHotkey().setPaused(true);
            return;
        }
        completionApplied();
    };
    // A long text takes a while to read and count: the edit is worked out
    // off the main thread, and written from it.
    spawn([editor = *editor, prediction, overwrite, finished = std::move(finished)]() mutable {
        auto planned = planInsertion(editor, prediction, overwrite);
        platform::MainQueue::async([editor, planned = std::move(planned), finished = std::move(finished)]() mutable {
            if (auto* outcome = std::get_if<Insertion>(&planned)) return finished(*outcome);
            writeInsertion(editor, std::get<PlannedInsertion>(std::move(planned)), std::move(finished));
        });
    });
}

// The tool runs quillo-extension, which prints the acceptance the service
// holds; the editor puts it in a moment later. The item is pressed only once
// the service holds this acceptance, so the tool never meets an older one.
void AutocompleteWindowManager::acceptByExternalTool(const Prediction& prediction) {
    auto editor = runningXcodeApp_->axEditor();
    std::optional<AXUIElement> item;
    try {
        item = runningXcodeApp_->externalToolItem();
    } catch (const AXError&) {
    }
    if (!item) {
        logger().error("acceptCompletion AX could not find the editor's Accept Autocompletion tool.");
        return acceptanceFailed();
    }
    spawn([this] { markExtensionInstalled(); });
    if (!editor) return acceptanceFailed();
    acceptanceInFlight_ = true;
    auto readied = [this, alive = std::weak_ptr<bool>(alive_), item = *item](std::optional<std::string> text) {
        if (!alive.lock()) return;
        if (!text) {
            acceptanceInFlight_ = false;
            return acceptanceFailed();
        }
        Acceptance acceptance{platform::Uuid::random().uuidString(), std::move(*text)};
        logger().info("acceptCompletion offering acceptance id=%{public}s", acceptance.id);
        spawn([this, acceptance = std::move(acceptance), item] {
            const bool held = client().offerAcceptance(acceptance);
            platform::MainQueue::async([this, held, item] {
                acceptanceInFlight_ = false;
                if (!held) {
                    logger().error("acceptCompletion the service did not take the acceptance.");
                    return acceptanceFailed();
                }
                pressAcceptItem(item);
            });
        });
    };
    // A long text takes a while to read and count: the readying is worked
    // out off the main thread, and written from it.
    spawn([editor = *editor, prediction, readied = std::move(readied)]() mutable {
        auto readying = kate_tools::planToolReadying(editor, prediction);
        platform::MainQueue::async([editor, readying = std::move(readying), readied = std::move(readied)]() mutable {
            if (!readying) return readied(std::nullopt);
            kate_tools::readyEditorForTool(editor, std::move(*readying), std::move(readied));
        });
    });
}

void AutocompleteWindowManager::completionApplied() {
    cursorPositionFixer_->onAppliedCompletion();
    panelViewModel_->clear();
    cancelRequests();
    // Applied once: a later key must not insert it again.
    std::lock_guard lock(mutex_);
    currentPrediction_.reset();
}

}  // namespace quillo
