#pragma once
// Readable one-line forms of values for the extension's logs and printed
// diagnostics.
#include <string>

#include "shared/completion_model.hpp"

namespace quillo {

// The text as a quoted literal with its escapes: "say \"hi\"\n".
std::string quotedLiteral(const std::string& text);

// Prediction(id: "…", text: <private>, range: SelectionRange(start: …, end: …))
std::string describe(const Prediction& prediction);

}  // namespace quillo
