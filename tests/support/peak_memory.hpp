#pragma once
// The growth of the process's peak resident memory over the moment the
// measure began, from the kernel's own high-water mark (reset at the start).
#include <cstdint>

namespace testing_support {

class PeakMemory {
public:
    PeakMemory();
    // Bytes by which the peak exceeds the resident size at the start.
    int64_t growth() const;

private:
    int64_t baseline_;
};

}  // namespace testing_support
