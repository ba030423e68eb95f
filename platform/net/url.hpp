#pragma once
// The address rules of platform/net, for callers that check an address
// before they use it.
#include <optional>
#include <string>

#include "platform/net/http.hpp"

namespace platform::net {

// "scheme://host:port" with the default port filled in; empty when the URL
// cannot be parsed.
std::string originOf(const std::string& url);

// "host" or "host:port" when the port is not the scheme's default, as a
// user would name the server; empty when the URL cannot be parsed.
std::string hostOf(const std::string& url);

// Why the URL may not be fetched, or nothing when it may: only https, and
// plain http to loopback hosts.
std::optional<URLError::Code> checkURL(const std::string& url);

}  // namespace platform::net
