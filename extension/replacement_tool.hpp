#pragma once
// quillo-extension as an editor's external tool (Kate's "Accept
// Autocompletion"): the editor puts what the program prints at its caret,
// or over its selection. The program takes from the service the acceptance
// the application handed it just before pressing the tool's menu item
// (acceptance.hpp), asking as the accept command does (once more when the
// first request is unanswered after 200 ms, at most 5 s in all), and prints
// its text; nothing when there is none.
#include <optional>
#include <string>

namespace quillo {

inline constexpr const char* kPrintReplacementArgument = "--print-replacement";

std::optional<std::string> fetchAcceptedText();

}  // namespace quillo
