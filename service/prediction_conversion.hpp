#pragma once
// Turns the completion items of a language-server answer into the one
// prediction the service hands back: the first item's id, text and range.
#include <optional>
#include <string_view>
#include <vector>

#include "service/wire_format.hpp"
#include "shared/completion_model.hpp"

namespace quillo {

// Throws PredictionError(noCompletionInResponse) when there is no item.
Prediction toPrediction(const std::optional<std::vector<wire::CompletionItem>>& items);

// An optional sign and at least one decimal digit, nothing else, within 64
// bits; none otherwise.
std::optional<int64_t> parseWholeNumber(std::string_view text);

}  // namespace quillo
