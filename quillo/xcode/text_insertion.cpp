#include "quillo/xcode/text_insertion.hpp"

#include <vector>

#include "platform/core/text.hpp"
#include "shared/log_categories.hpp"
#include "shared/text_lines.hpp"

namespace quillo {

namespace {

// Byte offsets where each line starts, and where each line's text ends
// (before its newline character).
struct Lines {
    std::vector<size_t> starts;
    std::vector<size_t> ends;
};

Lines linesOf(std::string_view text) {
    Lines lines;
    lines.starts.push_back(0);
    for (size_t i = 0; i < text.size();) {
        if (size_t length = newlineLengthAt(text, i)) {
            lines.ends.push_back(i);
            i += length;
            lines.starts.push_back(i);
        } else {
            ++i;
        }
    }
    lines.ends.push_back(text.size());
    return lines;
}

int64_t characters(std::string_view text, size_t byte) {
    return static_cast<int64_t>(platform::text::graphemeIndexOfByte(text, byte));
}

// The bytes of the prediction's lines, less their final line break.
std::optional<std::pair<size_t, size_t>> lineBytes(const std::string& text, const Prediction& prediction) {
    const auto lines = linesOf(text);
    const int64_t first = prediction.range.start.line;
    const int64_t last = prediction.range.end.line;
    const auto count = static_cast<int64_t>(lines.starts.size());
    if (first < 0 || last < first || last >= count) return std::nullopt;
    return std::pair{lines.starts[static_cast<size_t>(first)], lines.ends[static_cast<size_t>(last)]};
}

}  // namespace

std::optional<platform::ax::Range> predictionLines(const std::string& text, const Prediction& prediction) {
    auto bytes = lineBytes(text, prediction);
    if (!bytes) return std::nullopt;
    const int64_t start = characters(text, bytes->first);
    return platform::ax::Range{start, characters(text, bytes->second) - start};
}

std::optional<TextEdit> predictionEdit(const std::string& text, const Prediction& prediction) {
    auto bytes = lineBytes(text, prediction);
    if (!bytes) return std::nullopt;
    const auto [from, to] = *bytes;
    const std::string_view replaced = std::string_view(text).substr(from, to - from);
    // The lines keep their own final newline character.
    const std::string replacement = prediction.replacementText();
    const std::string_view insert = replacement;
    const int64_t start = characters(text, from);
    const int64_t end = characters(text, to);
    if (insert.starts_with(replaced)) {
        return TextEdit{{end, 0}, std::string(insert.substr(replaced.size()))};
    }
    return TextEdit{{start, end - start}, std::string(insert)};
}

std::string applyEdit(const std::string& text, const TextEdit& edit) {
    const auto from = platform::text::byteOffsetOfGrapheme(text, static_cast<size_t>(edit.range.location));
    const auto to =
        platform::text::byteOffsetOfGrapheme(text, static_cast<size_t>(edit.range.location + edit.range.length));
    if (!from || !to) return text;
    return text.substr(0, *from) + edit.text + text.substr(*to);
}

std::variant<PlannedInsertion, Insertion> planInsertion(const AXUIElement& editor, const Prediction& prediction,
                                                        Overwrite overwrite) {
    using platform::ax::AXErrorCode;
    const auto& log = log::autocomplete();
    std::optional<std::string> before;
    try {
        before = getStringAttribute(editor, "AXValue");
    } catch (const AXError& e) {
        log.error("Autocomplete insertPrediction could not read the text. Error=%{public}@", e.what());
        return e.axCode() == AXErrorCode::cannotComplete ? Insertion::unanswered : Insertion::refused;
    }
    if (!before) return Insertion::refused;
    auto edit = predictionEdit(*before, prediction);
    if (!edit) {
        log.error("Autocomplete insertPrediction the prediction's lines are not in the text");
        return Insertion::refused;
    }
    if (overwrite == Overwrite::onlyAdding && edit->range.length > 0) {
        log.error("Autocomplete insertPrediction the lines changed meanwhile; the prediction is left out");
        return Insertion::refused;
    }
    std::string expected = applyEdit(*before, *edit);
    return PlannedInsertion{std::move(*edit), std::move(*before), std::move(expected)};
}

void writeInsertion(const AXUIElement& editor, PlannedInsertion planned, InsertionDone done) {
    using platform::ax::AXErrorCode;
    std::vector<platform::ax::AttributeWrite> writes{
        {"AXSelectedTextRange", platform::ax::AXValue::range(planned.edit.range)},
        {"AXSelectedText", planned.edit.text}};
    // The text read back is compared with the expected one where it is
    // read: a long text is neither copied nor walked on the main thread.
    editor.setAttributeValues(
        std::move(writes),
        [size = planned.edit.text.size(), done](AXErrorCode code) {
            const auto& log = log::autocomplete();
            if (code != AXErrorCode::success) {
                log.error("Autocomplete insertPrediction the editor refused the edit, or its text read back differs "
                          "from the edit. Error=%{public}@",
                          AXError(code).what());
                return done(Insertion::refused);
            }
            log.info("Autocomplete insertPrediction inserted size=%ld", static_cast<long>(size));
            done(Insertion::inserted);
        },
        std::move(planned.before), std::move(planned.expected));
}

}  // namespace quillo
