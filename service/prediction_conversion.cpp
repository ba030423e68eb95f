#include "service/prediction_conversion.hpp"

#include <charconv>

namespace quillo {

std::optional<int64_t> parseWholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // Parse with the sign so that the lowest 64-bit value still fits.
    std::string digits = (negative ? "-" : "") + std::string(text);
    int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

namespace {

std::optional<int64_t> numberAt(const std::optional<wire::DocumentPosition>& position,
                                std::optional<std::string> wire::DocumentPosition::*field) {
    if (!position || !((*position).*field)) return std::nullopt;
    return parseWholeNumber(*((*position).*field));
}

}  // namespace

Prediction toPrediction(const std::optional<std::vector<wire::CompletionItem>>& items) {
    if (!items || items->empty()) throw PredictionError(PredictionError::Case::noCompletionInResponse);
    const auto& item = items->front();
    const auto& start = item.range.startPosition;
    const auto& end = item.range.endPosition;
    const int64_t startLine = numberAt(start, &wire::DocumentPosition::row).value_or(0);
    const int64_t startCharacter = numberAt(start, &wire::DocumentPosition::col).value_or(0);
    const int64_t endLine = numberAt(end, &wire::DocumentPosition::row).value_or(startLine);
    const int64_t endCharacter = numberAt(end, &wire::DocumentPosition::col).value_or(0);
    return Prediction{item.completion.completionId, item.completion.text,
                      SelectionRange{CursorPosition{startLine, startCharacter}, CursorPosition{endLine, endCharacter}}};
}

}  // namespace quillo
