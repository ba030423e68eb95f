#include "tests/support/peak_memory.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace testing_support {

long statusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
    }
    return -1;
}

PeakMemory::PeakMemory() {
    // "5" resets the high-water mark to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    baseline_ = int64_t{statusField(::getpid(), "VmRSS")} * 1024;
}

int64_t PeakMemory::growth() const { return int64_t{statusField(::getpid(), "VmHWM")} * 1024 - baseline_; }

}  // namespace testing_support
