#pragma once
// Cutting editor text into lines. A newline character is a user-perceived
// character whose first scalar is LF, VT, FF, CR, NEL, LS or PS; a CR LF pair
// is one newline character.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// Length in bytes of the newline character that starts at byte i, or 0.
size_t newlineLengthAt(std::string_view text, size_t i);

// The text's last newline character (CR LF as one), or none.
std::optional<std::string> newlineCharacter(std::string_view text);

// The text cut at every newline character, empty pieces kept (n newline
// characters give n + 1 pieces), each piece followed by the text's last
// newline character (LF when it has none). Every line thus ends in exactly
// one newline character, the last one included.
std::vector<std::string> splitLines(std::string_view text);

}  // namespace quillo
