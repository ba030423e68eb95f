#include "platform/xpc/threads.hpp"

#include <atomic>

namespace platform::xpc {

namespace {
std::atomic<int> gRunningThreads{0};
}  // namespace

void countRunningThread(int change) { gRunningThreads.fetch_add(change); }

int runningThreads() { return gRunningThreads.load(); }

}  // namespace platform::xpc
