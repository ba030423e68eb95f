#pragma once
// At most a fixed number of worker threads, started as work arrives and then
// kept: blocks start in the order they came, as many at once as there are
// workers. For work that peers ask for, so their calls never set how many
// threads we run. Workers are tasks' threads: the manual-time harness sees
// them run and wait.
#include <functional>
#include <memory>

namespace platform {

class WorkerPool {
public:
    explicit WorkerPool(size_t workers);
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
