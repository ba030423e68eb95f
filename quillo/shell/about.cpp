#include "quillo/shell/about.hpp"

#include "platform/defaults/user_defaults.hpp"

namespace quillo {

std::string applicationShortVersion() { return QUILLO_VERSION; }

std::string bugReportAddress() {
    auto address = platform::UserDefaults::standard().stringForKey(bugReportAddressKey);
    return address && !address->empty() ? *address : defaultBugReportAddress;
}

}  // namespace quillo
