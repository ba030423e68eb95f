#include "quillo/markdown/code_block_model.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include "platform/core/main_queue.hpp"

namespace quillo {

namespace {

// The scalar that ends text[0, end) and where it starts; U+FFFD for a byte
// that is not UTF-8.
std::pair<char32_t, size_t> scalarBefore(std::string_view text, size_t end) {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(start);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length != end - start) return {U'\uFFFD', end - 1};
    char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t i = start + 1; i < end; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return {c, start};
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

// Line breaks are characters of their own, so testing the scalars that end
// the text tells the characters apart; CR LF is one character.
std::string dropSingleTrailingLineBreak(std::string_view code) {
    if (code.empty()) return std::string(code);
    auto [last, lastStart] = scalarBefore(code, code.size());
    if (!isLineBreak(last)) return std::string(code);
    if (last == U'\n' && lastStart > 0 && code[lastStart - 1] == '\r') --lastStart;  // CR LF
    if (lastStart == 0) return std::string(code);  // a single character
    auto [previous, previousStart] = scalarBefore(code, lastStart);
    (void)previousStart;
    if (isLineBreak(previous)) return std::string(code);
    return std::string(code.substr(0, lastStart));
}

std::optional<std::string> headerTitle(const std::optional<std::string>& language) {
    if (!language) return std::nullopt;
    std::string_view s = *language;
    size_t first = s.find_first_not_of(':');
    if (first == std::string_view::npos) return std::nullopt;
    size_t colon = s.find(':', first);
    if (colon == std::string_view::npos || colon + 1 >= s.size()) return std::nullopt;
    return std::string(s.substr(colon + 1));
}

std::string displayedHeaderTitle(const std::string& title) {
    QString trimmed = QString::fromStdString(title).trimmed();  // Unicode white space
    return trimmed.toStdString();
}

MarkdownCodeBlockViewModel::MarkdownCodeBlockViewModel(std::string_view code, std::optional<std::string> language,
                                                       bool darkMode)
    : text_(dropSingleTrailingLineBreak(code)), language_(std::move(language)) {
    highlight(darkMode);
}

MarkdownCodeBlockViewModel::~MarkdownCodeBlockViewModel() { *alive_ = false; }

void MarkdownCodeBlockViewModel::setCode(std::string_view code, std::optional<std::string> language, bool darkMode) {
    std::string text = dropSingleTrailingLineBreak(code);
    if (text == text_ && language == language_) {
        highlight(darkMode);
        return;
    }
    text_ = std::move(text);
    const bool sameLanguage = language == language_;
    language_ = std::move(language);
    // Other code: its colouring, or none when that fails.
    auto result = colour(darkMode);
    if (!result && sameLanguage && darkMode == colouredDark_) {
        // Long code coloured on the worker: while it is, code that grew
        // keeps its colours and shows its new end uncoloured.
        if (const auto& shown = highlighted_.get(); shown && shown->isPrefixOf(text_) && shown->size() < text_.size())
            result = shown->followedBy(std::string_view(text_).substr(shown->size()),
                                       CodeStyle{highlighter_->plainTextColor(darkMode)});
    }
    colouredDark_ = darkMode;
    highlighted_.set(std::move(result));
}

void MarkdownCodeBlockViewModel::highlight(bool darkMode) {
    auto result = colour(darkMode);
    if (!result && darkMode == colouredDark_) return;
    colouredDark_ = darkMode;
    if (result != highlighted_.get()) highlighted_.set(std::move(result));
}

std::shared_ptr<const HighlightedCode> MarkdownCodeBlockViewModel::colour(bool darkMode) {
    return highlighter_->highlightSoon(
        text_, language_, darkMode, alive_,
        [this, alive = std::weak_ptr<bool>(alive_), text = text_, darkMode](
            std::shared_ptr<const HighlightedCode> result) {
            // Only the colours of the code still shown.
            auto living = alive.lock();
            if (!living || !*living || !result || text != text_) return;
            colouredDark_ = darkMode;
            highlighted_.set(std::move(result));
        });
}

uint32_t MarkdownCodeBlockViewModel::plainTextColor(bool darkMode) const {
    return highlighter_->plainTextColor(darkMode);
}

void MarkdownCodeBlockViewModel::copy() {
    if (auto* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(text_));
    }
    didJustCopy_.set(true);
    platform::MainQueue::asyncAfter(platform::seconds(kCopyFeedbackSeconds), [this, alive = alive_] {
        if (*alive) didJustCopy_.set(false);
    });
}

}  // namespace quillo
