#pragma once
// The log of connections and listeners, and peer text made safe for it.
#include <string>
#include <string_view>

#include "platform/core/logger.hpp"

namespace platform::xpc {

const Logger& log();

// Text from a peer made safe for one log line: control characters escaped,
// cut to `limit` bytes.
std::string printable(std::string_view text, size_t limit = 80);

}  // namespace platform::xpc
