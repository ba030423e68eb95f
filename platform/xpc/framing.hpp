#pragma once
// Frames on a stream socket: one frame's payload read within its time
// limits, one encoded frame written whole.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/xpc/value.hpp"

namespace platform::xpc {

using SteadyTime = std::chrono::steady_clock::time_point;

// A frame's buffer grows by this much at a time, as its bytes arrive.
inline constexpr size_t kReadStep = 64 * 1024;

enum class FrameRead { frame, ended, stalled, silent, overLimit };

// The bytes of large frames being read, shared by every connection of the
// process, so many peers sending large frames at once cannot take the
// service's memory.
class FrameBudget {
public:
    static FrameBudget& shared();
    // Takes `bytes`, waiting while more than `limit` would be in use (a frame
    // larger than the limit waits until it is alone), until the deadline
    // passes or `ending` is set (false then).
    bool take(size_t bytes, size_t limit, SteadyTime deadline, const std::atomic<bool>& ending);
    void give(size_t bytes);
    // Wakes the waiters, to see their connection ending.
    void wake();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t used_ = 0;
};

// What a connection's reader is told while a frame arrives.
struct FrameHooks {
    // The frame's first byte has come.
    std::function<void()> began;
    // A frame over kReadStep, whose first kReadStep bytes have come, is to be
    // kept whole: `bytes` more for its buffer, by `deadline`. False leaves
    // the frame stalled.
    std::function<bool(size_t bytes, SteadyTime deadline)> reserve;
};

// One frame's payload, after its length prefix. Its buffer grows with the
// bytes that arrive: the length a header claims is reserved only once a
// first step of them has come. The first byte must come by `firstByteBy`
// (else silent; nothing waits for ever), the rest within `wholeWithin` after
// it (else stalled).
FrameRead readFrame(int fd, std::optional<SteadyTime> firstByteBy, std::chrono::milliseconds wholeWithin,
                    std::string& payload, const FrameHooks& hooks = {});

// Sends the frame in one gathered write where the socket takes it, so large
// values go from where they lie. On a failed write the socket is shut down.
bool writeFrame(int fd, const EncodedFrame& frame);

}  // namespace platform::xpc
