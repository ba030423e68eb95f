#include "quillo/autocomplete/autocomplete_panel_view_model.hpp"

#include <algorithm>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "platform/ui/color_scheme_detector.hpp"
#include "quillo/autocomplete/autocomplete_auth_checker.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "quillo/xcode/running_xcode_app.hpp"

namespace quillo {

namespace {

bool isNewline(std::string_view character) {
    return character == "\n" || character == "\r" || character == "\r\n" || character == "\v" ||
           character == "\f" || character == "\xC2\x85" || character == "\xE2\x80\xA8" || character == "\xE2\x80\xA9";
}

struct Piece {
    std::string text;
    size_t characters = 0;
};

// The text cut at every newline character; n newlines give n + 1 pieces.
std::vector<Piece> cutAtNewlines(std::string_view text) {
    auto bounds = platform::text::graphemeBoundaries(text);
    std::vector<Piece> pieces(1);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        std::string_view character = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
        if (isNewline(character)) {
            pieces.emplace_back();
        } else {
            pieces.back().text.append(character);
            ++pieces.back().characters;
        }
    }
    return pieces;
}

}  // namespace

std::string_view rawValue(ExtensionMenuButtonStatus status) {
    switch (status) {
        case ExtensionMenuButtonStatus::waiting: return "waiting";
        case ExtensionMenuButtonStatus::enabled: return "enabled";
        case ExtensionMenuButtonStatus::disabled: return "disabled";
        case ExtensionMenuButtonStatus::extensionNotInstalled: return "extensionNotInstalled";
    }
    return "";
}

std::string commonIndentation(const std::vector<std::string>& pieces) {
    std::optional<size_t> smallest;
    for (const auto& piece : pieces) {
        size_t count = piece.find_first_not_of(' ');
        if (count == std::string::npos) continue;  // empty, or spaces only
        smallest = std::min(smallest.value_or(count), count);
    }
    return std::string(smallest.value_or(0), ' ');
}

std::vector<AttributedString> dedentLines(const AttributedString& text) {
    return dedentLines(text, text.string());
}

std::vector<AttributedString> dedentLines(const AttributedString& text, std::string_view plainText) {
    // A highlighter that changed the characters would shift every slice.
    if (text.string() != plainText) return dedentLines(AttributedString(std::string(plainText)));

    auto pieces = cutAtNewlines(plainText);
    std::vector<std::string> texts;
    texts.reserve(pieces.size());
    for (const auto& piece : pieces) texts.push_back(piece.text);
    const std::string indentation = commonIndentation(texts);
    const size_t k = indentation.size();

    std::vector<AttributedString> lines;
    lines.reserve(pieces.size());
    size_t position = 0;
    for (const auto& piece : pieces) {
        AttributedString slice = text.substring(position, piece.characters);
        lines.push_back(k > 0 && slice.hasPrefix(indentation) ? slice.substring(k) : std::move(slice));
        position += piece.characters + 1;
    }
    return lines;
}

AutocompletePanelViewModel::AutocompletePanelViewModel() {
    auto& xcode = DependencyInjector::resolve<RunningXcodeApp>();
    xcode.updatedEditor
        .sink([this] {
            bool editorIsNil = !DependencyInjector::resolve<RunningXcodeApp>().axEditor().has_value();
            platform::printLine(std::string("AutocompletePanelViewModel runningXcodeApp.updatedEditor sink. axEditor is nil=") +
                                (editorIsNil ? "true" : "false"));
            if (editorIsNil == forceHide.get()) return;
            platform::MainQueue::async([this, editorIsNil] { forceHide = editorIsNil; });
        })
        .store(cancellables_);
}

AutocompletePanelViewModel::~AutocompletePanelViewModel() {
    cancellables_.cancelAll();
    std::optional<platform::Task<>> task;
    {
        std::lock_guard lock(mutex_);
        task = fetchingPredictionTask_;
    }
    if (task) {
        task->cancel();
        task->wait();
    }
}

std::optional<platform::Uuid> AutocompletePanelViewModel::currentTaskId() const {
    std::lock_guard lock(mutex_);
    return currentTaskId_;
}

void AutocompletePanelViewModel::pauseTab() {
    // Hot keys live on the main thread; request tasks clear from theirs.
    auto pause = [] { DependencyInjector::resolve<HotkeyManager>().tabHotkey().setPaused(true); };
    if (platform::MainQueue::isMainThread()) {
        pause();
    } else {
        platform::MainQueue::async(pause);
    }
}

void AutocompletePanelViewModel::setPrediction(const Prediction& prediction, LanguageName language) {
    {
        std::lock_guard lock(mutex_);
        if (fetchingPredictionTask_) fetchingPredictionTask_->cancel();
    }
    pauseTab();
    // The reset is written here, before the new lines, so a reset block
    // scheduled by clear() can never wipe them.
    showCompletionDelayedMessage = false;
    errorText = std::string();
    lines = highlightLines(prediction.text, language);
    startLine = prediction.range.start.line;
    if (DependencyInjector::resolve<RunningXcodeApp>().isActive()) {
        DependencyInjector::resolve<HotkeyManager>().tabHotkey().setPaused(false);
    }
}

std::vector<AttributedString> AutocompletePanelViewModel::highlightLines(const std::string& text,
                                                                         LanguageName language) {
    bool darkMode = DependencyInjector::resolve<platform::ui::ColorSchemeDetector>().darkMode;
    auto highlighted = DependencyInjector::resolve<CodeHighlighter>().getHighlight(
        text, std::string(rawValue(language)), darkMode);
    if (!highlighted) return dedentLines(AttributedString(text));
    return dedentLines(attributedCode(*highlighted), text);
}

void AutocompletePanelViewModel::clear() {
    {
        std::lock_guard lock(mutex_);
        if (fetchingPredictionTask_) fetchingPredictionTask_->cancel();
    }
    pauseTab();
    if (showCompletionDelayedMessage.get() || !errorText.get().empty() || !lines.get().empty() || forceHide.get()) {
        platform::MainQueue::async([this] {
            showCompletionDelayedMessage = false;
            errorText = std::string();
            lines = std::vector<AttributedString>{};
        });
    }
}

void AutocompletePanelViewModel::clearIfTask(const platform::Uuid& taskId) {
    if (currentTaskId() != taskId) return;
    clear();
}

void AutocompletePanelViewModel::setErrorText(std::string message) {
    platform::MainQueue::async([this, message = std::move(message)] { errorText = message; });
}

void AutocompletePanelViewModel::setFetchingPrediction(const platform::Uuid& taskId) {
    if (!lines.get().empty()) return;
    platform::printLine("setFetchingPrediction");
    {
        std::lock_guard lock(mutex_);
        currentTaskId_ = taskId;
    }
    clear();
    auto task = platform::Task<>::run([this] {
        platform::sleepFor(completionDelayedMessageDelay);
        if (platform::isCancelled()) return;
        platform::MainQueue::async([this] { showCompletionDelayedMessage = true; });
    });
    std::lock_guard lock(mutex_);
    fetchingPredictionTask_ = std::move(task);
}

void AutocompletePanelViewModel::setAutocompleteEnabled(bool enabled, const std::filesystem::path& file,
                                                        bool forProject) {
    AutocompleteAuthChecker::saveAuthorizationDecision(enabled, file.string(), forProject);
    platform::MainQueue::async([this, enabled] { isAutocompleteEnabledForCurrentFile = std::optional<bool>(enabled); });
}

}  // namespace quillo
