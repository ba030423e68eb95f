#include "tests/support/peak_memory.hpp"

#include <fstream>
#include <string>

namespace testing_support {

namespace {

// A "Name:   123 kB" line of /proc/self/status, in bytes.
int64_t statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1)) * 1024;
    }
    return 0;
}

}  // namespace

PeakMemory::PeakMemory() {
    // "5" resets the high-water mark to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    baseline_ = statusField("VmRSS");
}

int64_t PeakMemory::growth() const { return statusField("VmHWM") - baseline_; }

}  // namespace testing_support
