#pragma once
// The observable state of the prediction panel: the lines of the shown
// prediction, the waiting and error states of a request, what is known of the
// active file, the extension and the completion key, and whether Xcode has a
// source editor in focus. The window manager drives it; the panel view draws
// it. Published properties change on the main queue only.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/reactive.hpp"
#include "platform/core/task.hpp"
#include "platform/core/uuid.hpp"
#include "quillo/markdown/attributed_string.hpp"
#include "service/language_name.hpp"
#include "shared/completion_model.hpp"

namespace quillo {

// What the last look at the extension's menu command in Xcode found.
enum class ExtensionMenuButtonStatus { waiting, enabled, disabled, extensionNotInstalled };
std::string_view rawValue(ExtensionMenuButtonStatus status);

struct ContentSize {
    double width = 0;
    double height = 0;
    bool operator==(const ContentSize&) const = default;
};

// The k leading spaces that every line with content shares; empty lines and
// lines of spaces only take no part, and a tab ends the count.
std::string commonIndentation(const std::vector<std::string_view>& pieces);
// The text cut at every newline character (a CR LF pair is one), n newlines
// giving n + 1 lines, each without the common indentation and keeping the
// attributes of its characters. Falls back to the plain text when the
// attributed text does not hold the same characters.
std::vector<AttributedString> dedentLines(const AttributedString& text);
std::vector<AttributedString> dedentLines(const AttributedString& text, std::string_view plainText);

// The lines of a shown prediction, shared with the view rather than copied;
// never changed once made.
class PanelLines {
public:
    using Shared = std::shared_ptr<const std::vector<AttributedString>>;

    PanelLines();
    PanelLines(std::vector<AttributedString> lines);  // NOLINT: lines are what the model shows

    const Shared& shared() const { return lines_; }
    size_t size() const { return lines_->size(); }
    bool empty() const { return lines_->empty(); }
    const AttributedString& operator[](size_t i) const { return (*lines_)[i]; }
    auto begin() const { return lines_->begin(); }
    auto end() const { return lines_->end(); }
    bool operator==(const PanelLines& other) const { return lines_ == other.lines_ || *lines_ == *other.lines_; }

private:
    Shared lines_;
};

class AutocompletePanelViewModel : public platform::ObservableObject {
public:
    static constexpr platform::Duration completionDelayedMessageDelay = std::chrono::seconds(2);
    // Lines of a long prediction coloured on the main thread, more than the
    // box shows at first; the rest is plain until the worker has coloured
    // and cut the whole.
    static constexpr size_t highlightedLineLimit = 60;

    AutocompletePanelViewModel();
    ~AutocompletePanelViewModel() override;
    AutocompletePanelViewModel(const AutocompletePanelViewModel&) = delete;
    AutocompletePanelViewModel& operator=(const AutocompletePanelViewModel&) = delete;

    platform::Published<PanelLines> lines{this, {}};
    platform::Published<int64_t> startLine{this, 0};
    platform::Published<std::optional<std::filesystem::path>> activeFileURL{this, std::nullopt};
    // Kate's title names no file's folder, so the file is not known: the
    // setting that makes it do so is off.
    platform::Published<bool> titleNamesNoFolder{this, false};
    platform::Published<std::optional<bool>> isAutocompleteEnabledForCurrentFile{this, std::nullopt};
    platform::Published<bool> isExtensionEnabled{this, false};
    platform::Published<ExtensionMenuButtonStatus> extensionMenuButtonStatus{this, ExtensionMenuButtonStatus::waiting};
    platform::Published<bool> haveApiKey{this, false};
    platform::Published<ContentSize> contentSize{this, {}};
    platform::Published<bool> showCompletionDelayedMessage{this, false};
    platform::Published<std::string> errorText{this, {}};
    platform::Published<bool> forceHide{this, false};

    // On the main queue: shows the prediction's lines, coloured for the
    // language. Tab stays paused until the panel has painted them.
    void setPrediction(const Prediction& prediction, LanguageName language);
    // Ends the waiting state, pauses Tab and empties the panel.
    void clear();
    // Clears only for the request whose waiting state the panel shows.
    void clearIfTask(const platform::Uuid& taskId);
    void setErrorText(std::string message);
    // A new request: ignored while lines are shown; otherwise clears and,
    // unless cleared within 2 s, says that it is taking longer.
    void setFetchingPrediction(const platform::Uuid& taskId);
    // Stores the user's decision for the file (or its project) and shows
    // it; throws what the store throws.
    void setAutocompleteEnabled(bool enabled, const std::filesystem::path& file, bool forProject);
    // On the main queue, after a change of appearance: colours the shown
    // prediction again for it.
    void recolour(bool darkMode);

    std::optional<platform::Uuid> currentTaskId() const;

private:
    // Shows the text's lines: coloured at once when short, else its head
    // coloured and the whole from the worker.
    void showLines(const std::string& text, LanguageName language, bool darkMode);
    void pauseTab();

    // Main thread: the prediction shown, its language, and the token of its
    // colouring on the worker (a new prediction drops the one before).
    std::optional<std::string> shownText_;
    LanguageName shownLanguage_ = LanguageName::plaintext;
    std::shared_ptr<int> requester_;
    // forceHide as it is once the changes scheduled for it have run.
    std::atomic<bool> forceHideOnceScheduledRan_{false};
    mutable std::mutex mutex_;  // guards the two request fields below
    std::optional<platform::Task<>> fetchingPredictionTask_;
    std::optional<platform::Uuid> currentTaskId_;
    platform::CancellableSet cancellables_;
};

}  // namespace quillo
