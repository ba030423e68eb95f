#include "extension/buffer_editing.hpp"

#include "extension/descriptions.hpp"
#include "platform/core/text.hpp"
#include "shared/log_categories.hpp"
#include "shared/service_errors.hpp"
#include "shared/text_lines.hpp"

namespace quillo {

namespace {

std::string listOf(const platform::xcodekit::SourceTextLines& lines, size_t first, size_t count) {
    std::string out = "[";
    for (size_t i = first; i < first + count; ++i) {
        if (i > first) out += ", ";
        out += quotedLiteral(lines[i]);
    }
    return out + "]";
}

}  // namespace

BufferUpdateError::BufferUpdateError(const std::string& message)
    : platform::Error(kDomain, static_cast<int64_t>(Case::rangeOutOfBounds), message), message_(message) {}

BufferUpdateError BufferUpdateError::rangeOutOfBounds(const std::string& message) { return BufferUpdateError(message); }

platform::xcodekit::SourceTextPosition applyPredictionToLines(const Prediction& prediction,
                                                              platform::xcodekit::SourceTextLines& lines) {
    const int64_t start = prediction.range.start.line;
    const int64_t end = prediction.range.end.line;
    const auto count = static_cast<int64_t>(lines.size());
    if (start < 0 || start >= count) {
        throw BufferUpdateError::rangeOutOfBounds("Extension applyPrediction completion start range is out of bounds");
    }
    if (end < 0 || end >= count) {
        throw BufferUpdateError::rangeOutOfBounds("Extension applyPrediction completion end range is out of bounds");
    }
    if (start > end) {
        throw BufferUpdateError::rangeOutOfBounds(
            "Extension applyPrediction completion range is not valid. start must be less than end.");
    }
    const auto location = static_cast<size_t>(start);
    const auto length = static_cast<size_t>(end - start + 1);

    log::ext().info("Extension applyPrediction replaceLinesRange=%s originalLineCount=%ld",
                    "{" + std::to_string(location) + ", " + std::to_string(length) + "}", count);
    log::ext().info("Extension applyPrediction replacing lines=%s", listOf(lines, location, length));

    lines.erase(location, length);
    const auto pieces = splitLines(prediction.text);
    // One element holding the whole text; the buffer splits it into lines.
    lines.insert(location, prediction.text + newlineCharacter(prediction.text).value_or("\n"));

    return {start + static_cast<int64_t>(pieces.size()) - 1,
            static_cast<int64_t>(platform::text::graphemeCount(pieces.back())) - 1};
}

std::optional<platform::ErrorObject> applyPrediction(platform::xcodekit::SourceTextBuffer& buffer,
                                                     const Prediction& prediction) {
    try {
        auto caret = applyPredictionToLines(prediction, buffer.lines);
        buffer.selections.clear();
        buffer.selections.push_back({caret, caret});
        return std::nullopt;
    } catch (const BufferUpdateError& e) {
        log::ext().error("Extension applyPrediction failed to apply prediction. Error=%{public}s", e.message());
        return e.object();
    } catch (const std::exception& e) {
        log::ext().error("Extension applyPrediction failed to apply prediction. Unknown error.");
        return error_object::from(e);
    }
}

}  // namespace quillo
