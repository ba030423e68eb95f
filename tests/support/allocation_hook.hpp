#pragma once
// Every allocation a test program makes through operator new is shown to a
// hook first, on the allocating thread: a test sees what the code under test
// allocates, and where. Linking this in replaces the program's operator new
// (with one that allocates with malloc).
#include <cstddef>

namespace testing_support {

using AllocationHook = void (*)(size_t size);
// The hook from now on; null for none. Any thread.
void setAllocationHook(AllocationHook hook);

}  // namespace testing_support
