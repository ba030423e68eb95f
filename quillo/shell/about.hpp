#pragma once
// What the application tells about itself, the same in the status menu and
// in the chat: its short version and the address bugs are reported to.
#include <string>

namespace quillo {

// The defaults key that can replace the bug-report address.
inline constexpr const char* bugReportAddressKey = "bugReportAddress";
inline constexpr const char* defaultBugReportAddress = "support@quillo.dev";

// The version this build reports, e.g. "0.1.0".
std::string applicationShortVersion();
// The address from the defaults when one is set there, else the default.
std::string bugReportAddress();

}  // namespace quillo
