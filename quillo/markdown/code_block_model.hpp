#pragma once
// The model of one code block of an answer: its code (without the one line
// break that ends it), its language, its coloured text from the shared
// CodeHighlighter, and the copy feedback that shows for 1.5 s after a copy.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/reactive.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/shell/dependency_injector.hpp"

namespace quillo {

// The code without its last character when that is a line break that does
// not follow another line break; otherwise unchanged.
std::string dropSingleTrailingLineBreak(std::string_view code);

// The file named by a language of the form "name:path": the text after the
// first colon that ends a non-empty piece; nothing without one. Not trimmed:
// a title of blanks still makes a header (with an empty label).
std::optional<std::string> headerTitle(const std::optional<std::string>& language);
// The title as shown: trimmed of white space at both ends.
std::string displayedHeaderTitle(const std::string& title);

class MarkdownCodeBlockViewModel {
public:
    static constexpr double kCopyFeedbackSeconds = 1.5;

    // Colours the code before it returns, so cached or short code shows
    // coloured from its first drawing; long code gets its colours from the
    // worker and shows uncoloured until then.
    MarkdownCodeBlockViewModel(std::string_view code, std::optional<std::string> language, bool darkMode);
    ~MarkdownCodeBlockViewModel();
    MarkdownCodeBlockViewModel(const MarkdownCodeBlockViewModel&) = delete;
    MarkdownCodeBlockViewModel& operator=(const MarkdownCodeBlockViewModel&) = delete;

    const std::string& text() const { return text_; }
    const std::optional<std::string>& language() const { return language_; }
    std::optional<std::string> headerTitle() const { return quillo::headerTitle(language_); }

    // The coloured code; nothing while the code shows uncoloured.
    const platform::Published<std::shared_ptr<const HighlightedCode>>& highlighted() const { return highlighted_; }
    // What uncoloured code is drawn in, chosen to read against the box.
    uint32_t plainTextColor(bool darkMode) const;

    // New code for the same block (a streaming answer): coloured anew, the
    // copy feedback kept.
    void setCode(std::string_view code, std::optional<std::string> language, bool darkMode);
    // Colours the code for an appearance. When colouring fails, or is left
    // to the worker, the colouring shown stays if it is of that appearance;
    // one of the other appearance would not read, and gives way to none.
    void highlight(bool darkMode);

    // Puts the code on the clipboard as plain text and shows the feedback
    // until 1.5 s later; a second copy does not move that end.
    void copy();
    const platform::Published<bool>& didJustCopy() const { return didJustCopy_; }

private:
    // The colouring now, or nothing while the worker colours long code.
    std::shared_ptr<const HighlightedCode> colour(bool darkMode);

    std::string text_;
    bool colouredDark_ = false;
    std::optional<std::string> language_;
    Injected<CodeHighlighter> highlighter_;
    platform::Published<std::shared_ptr<const HighlightedCode>> highlighted_{nullptr};
    platform::Published<bool> didJustCopy_{false};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillo
