#include "tests/support/processes.hpp"

#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/polling.hpp"

namespace testing_support {

namespace {

std::vector<pid_t> processesWithEnvironmentEntry(const std::string& entry) {
    std::vector<pid_t> found;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environment(process.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(environment, variable, '\0');) {
            if (variable != entry) continue;
            found.push_back(std::stoi(name));
            break;
        }
    }
    return found;
}

}  // namespace

bool stopProcessesStartedFor(const std::filesystem::path& runtimeFolder) {
    const std::string marker = "XDG_RUNTIME_DIR=" + runtimeFolder.string();
    return eventually([&] {
        const auto found = processesWithEnvironmentEntry(marker);
        for (pid_t pid : found) ::kill(pid, SIGTERM);
        return found.empty();
    });
}

}  // namespace testing_support
