#pragma once
// What the kernel says of a process's memory and threads: a field of its
// status, and the growth of this process's peak resident memory over the
// moment the measure began, from the kernel's own high-water mark (reset at
// the start).
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace testing_support {

// A field of /proc/<pid>/status in its own unit (kB, or a count); -1 when
// the process or the field is not there.
long statusField(pid_t pid, const std::string& name);

class PeakMemory {
public:
    PeakMemory();
    // Bytes by which the peak exceeds the resident size at the start.
    int64_t growth() const;

private:
    int64_t baseline_;
};

}  // namespace testing_support
