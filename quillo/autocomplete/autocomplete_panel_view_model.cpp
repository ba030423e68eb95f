#include "quillo/autocomplete/autocomplete_panel_view_model.hpp"

#include <algorithm>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/ui/color_scheme_detector.hpp"
#include "quillo/autocomplete/autocomplete_auth_checker.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/markdown/freed_off_main.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "quillo/xcode/running_xcode_app.hpp"
#include "shared/text_lines.hpp"

namespace quillo {

namespace {

// The text cut at every newline character; n newlines give n + 1 pieces.
std::vector<std::string_view> cutAtNewlines(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t length = newlineLengthAt(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        pieces.push_back(text.substr(start, i - start));
        i += length;
        start = i;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// The attributed text cut along the pieces of its plain text, in one walk
// over the runs.
std::vector<AttributedString> cutRuns(const AttributedString& text, std::string_view plainText,
                                      const std::vector<std::string_view>& pieces) {
    std::vector<AttributedString> lines(pieces.size());
    const auto& runs = text.runs();
    auto run = runs.begin();
    size_t runStart = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const size_t begin = static_cast<size_t>(pieces[i].data() - plainText.data());
        const size_t end = begin + pieces[i].size();
        while (run != runs.end() && runStart + run->text.size() <= begin) runStart += (run++)->text.size();
        size_t partStart = runStart;
        for (auto part = run; part != runs.end() && partStart < end; partStart += (part++)->text.size()) {
            const size_t a = std::max(begin, partStart);
            const size_t b = std::min(end, partStart + part->text.size());
            if (a < b) lines[i].append(part->text.substr(a - partStart, b - a), part->attributes);
        }
    }
    return lines;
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

std::string commonIndentation(const std::vector<std::string_view>& pieces) {
    std::optional<size_t> smallest;
    for (const auto piece : pieces) {
        size_t count = piece.find_first_not_of(' ');
        if (count == std::string_view::npos) continue;  // empty, or spaces only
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

    const auto pieces = cutAtNewlines(plainText);
    const std::string indentation = commonIndentation(pieces);
    const size_t k = indentation.size();
    auto lines = cutRuns(text, plainText, pieces);
    if (k == 0) return lines;
    for (auto& line : lines) {
        if (line.hasPrefix(indentation)) line = line.substring(k);
    }
    return lines;
}

PanelLines::PanelLines() {
    static const Shared none = std::make_shared<const std::vector<AttributedString>>();
    lines_ = none;
}

PanelLines::PanelLines(std::vector<AttributedString> lines) {
    // A long prediction's thousands of small strings go on a worker too.
    const bool large = lines.size() > 1000;
    lines_ = sharedFreedOffMain(std::move(lines), large);
}

AutocompletePanelViewModel::AutocompletePanelViewModel() {
    auto& xcode = DependencyInjector::resolve<RunningXcodeApp>();
    xcode.updatedEditor
        .sink([this] {
            bool editorIsNil = !DependencyInjector::resolve<RunningXcodeApp>().axEditor().has_value();
            platform::printLine(std::string("AutocompletePanelViewModel runningXcodeApp.updatedEditor sink. axEditor is nil=") +
                                (editorIsNil ? "true" : "false"));
            // Compared with what the changes already on their way leave, so
            // an answer that undoes one of them is not dropped.
            if (forceHideOnceScheduledRan_.exchange(editorIsNil) == editorIsNil) return;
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
    shownText_ = prediction.text;
    shownLanguage_ = language;
    showLines(prediction.text, language, DependencyInjector::resolve<platform::ui::ColorSchemeDetector>().darkMode);
    startLine = prediction.range.start.line;
}

void AutocompletePanelViewModel::recolour(bool darkMode) {
    if (shownText_) showLines(*shownText_, shownLanguage_, darkMode);
}

void AutocompletePanelViewModel::showLines(const std::string& text, LanguageName language, bool darkMode) {
    auto& highlighter = DependencyInjector::resolve<CodeHighlighter>();
    const std::string languageName(rawValue(language));
    // A new request drops the colours of the one before.
    requester_ = std::make_shared<int>(0);
    if (text.size() <= CodeHighlighter::kMainThreadBytes) {
        auto whole = highlighter.getHighlight(text, languageName, darkMode);
        lines = whole ? dedentLines(attributedCode(*whole), text) : dedentLines(AttributedString(text));
        return;
    }
    // A long prediction: the head the panel shows first is coloured here,
    // the tail stays plain until the worker has coloured and cut the whole.
    size_t headEnd = 0;
    for (size_t newlines = 0; newlines < highlightedLineLimit; ++newlines) {
        const size_t found = text.find('\n', headEnd);
        if (found == std::string::npos) {
            headEnd = text.size();
            break;
        }
        headEnd = found + 1;
    }
    const std::string_view head = std::string_view(text).substr(0, headEnd);
    if (auto highlighted = highlighter.getHighlight(head, languageName, darkMode)) {
        AttributedString coloured = attributedCode(*highlighted);
        coloured.append(plainCode(text.substr(head.size()), highlighter.plainTextColor(darkMode)));
        lines = dedentLines(coloured, text);
    } else {
        lines = dedentLines(AttributedString(text));
    }
    highlighter.prepareSoon(text, languageName, darkMode, requester_, [this, text](auto result) {
        if (!result) return std::function<void()>([] {});
        return std::function<void()>([this, text, whole = PanelLines(dedentLines(attributedCode(*result), text))] {
            if (shownText_ == text) lines = whole;
        });
    });
}

void AutocompletePanelViewModel::clear() {
    {
        std::lock_guard lock(mutex_);
        if (fetchingPredictionTask_) fetchingPredictionTask_->cancel();
    }
    pauseTab();
    const bool hasLines = lines.read([](const auto& shown) { return !shown.empty(); });
    if (showCompletionDelayedMessage.get() || !errorText.get().empty() || hasLines || forceHide.get()) {
        platform::MainQueue::async([this] {
            showCompletionDelayedMessage = false;
            errorText = std::string();
            shownText_.reset();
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
    if (lines.read([](const auto& shown) { return !shown.empty(); })) return;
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
