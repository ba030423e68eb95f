#pragma once
// quillo-extension as an editor's external tool (Kate's "Accept
// Autocompletion"): the editor has the prediction's lines selected and
// replaces them with what the program prints. The program asks the service
// for the prediction it holds, as the accept command does (once more when
// the first request is unanswered after 200 ms, at most 5 s in all), and
// prints its replacement text; nothing when there is none.
#include <optional>
#include <string>

namespace quillo {

inline constexpr const char* kPrintReplacementArgument = "--print-replacement";

std::optional<std::string> fetchReplacement();

}  // namespace quillo
