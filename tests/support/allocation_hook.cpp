#include "tests/support/allocation_hook.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace testing_support {
namespace {

std::atomic<AllocationHook> current{nullptr};

void* allocate(size_t size) {
    if (AllocationHook hook = current.load()) hook(size);
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

}  // namespace

void setAllocationHook(AllocationHook hook) { current = hook; }

}  // namespace testing_support

void* operator new(size_t size) { return testing_support::allocate(size); }
void* operator new[](size_t size) { return testing_support::allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
