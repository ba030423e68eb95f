#pragma once
// At most a fixed number of worker threads, started as work arrives and kept
// while work keeps coming: a worker idle for the idle time ends. Blocks start
// in the order they came, as many at once as there are workers. For work that
// peers ask for, so their calls never set how many threads we run. Workers
// are tasks' threads and wait on the platform clock: the manual-time harness
// sees them run and wait.
#include <functional>
#include <memory>

#include "platform/core/clock.hpp"

namespace platform {

class WorkerPool {
public:
    explicit WorkerPool(size_t workers, Duration idleTime = seconds(5));
    // The workers still run the blocks that were queued, then end.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void async(std::function<void()> block);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
