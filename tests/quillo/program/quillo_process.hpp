#pragma once
// The quillo program started as a user starts it, with folders of the
// test's own.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/processes.hpp"
#include "tests/support/scratch.hpp"

namespace testing_support {

// quillo with its own folders. An extra entry replaces the one of the same
// name (a test's own bus or display).
inline std::vector<std::string> quilloEnvironment(const testing_support::TempDir& home, const std::vector<std::string>& extra) {
    std::vector<std::string> environment{"HOME=" + home.path().string(),
                                         "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                         "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                         "XDG_RUNTIME_DIR=" + (home.path() / "runtime").string(),
                                         "PATH=/usr/bin:/bin",
                                         // The service's downloads, the account and the update
                                         // feed go to a closed port here, never off the machine.
                                         "HALVANE_RELEASE_HOST=http://127.0.0.1:1",
                                         "HALVANE_API_SERVER_URL=http://127.0.0.1:1",
                                         "QUILLO_ACCOUNT_HOST=http://127.0.0.1:1",
                                         "QUILLO_UPDATE_FEED_URL=http://127.0.0.1:1/feed.json"};
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    // Under a sanitizer the program reports, and is excused, as the run
    // says; the suite's marker lets its end find what the program left.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "QUILLO_SUITE_RUN"}) {
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    for (const auto& entry : extra) {
        const auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        environment.push_back(entry);
    }
    return environment;
}

// Run behind the prefix command, if one is given (a private mount, fewer
// privileges).
class QuilloProcess : public testing_support::RunningProgram {
public:
    explicit QuilloProcess(const testing_support::TempDir& home, const std::vector<std::string>& extra = {},
                           std::vector<std::string> arguments = {}, std::vector<std::string> prefix = {})
        : RunningProgram(prefix.empty() ? QUILLO_PROGRAM : prefix.front(), behind(prefix, std::move(arguments)),
                         quilloEnvironment(home, extra)) {}

private:
    static std::vector<std::string> behind(const std::vector<std::string>& prefix, std::vector<std::string> arguments) {
        if (prefix.empty()) return arguments;
        std::vector<std::string> all(prefix.begin() + 1, prefix.end());
        all.push_back(QUILLO_PROGRAM);
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }
};

}  // namespace testing_support
