#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Standard alphabet with padding. When lineLength is set, lines of that many
// characters are joined by CR LF.
std::string base64Encode(std::string_view bytes, size_t lineLength = 0);
// Accepts padded input; CR and LF are skipped. Anything else invalid fails.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace platform
