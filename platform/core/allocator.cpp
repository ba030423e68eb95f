#include "platform/core/allocator.hpp"

#include <malloc.h>

namespace platform {

void keepFreedMemoryReturnable() {
    ::mallopt(M_ARENA_MAX, 2);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

}  // namespace platform
