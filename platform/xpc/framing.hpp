#pragma once
// Frames on a stream socket: one frame's payload read within its time
// limits, one encoded frame written whole.
#include <chrono>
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
    // Takes `bytes` unless more than `limit` would be in use (a frame larger
    // than the limit goes when it is alone); false then, and the frame waits.
    // The first refusal of a frame is logged.
    bool tryTake(size_t bytes, size_t limit, bool firstTry);
    void give(size_t bytes);

private:
    std::mutex mutex_;
    size_t used_ = 0;
};

// One frame's payload, after its length prefix, read by a thread that may
// wait (a client reading its replies). Its buffer grows with the bytes that
// arrive. The first byte must come by `firstByteBy` (else silent), the rest
// within `wholeWithin` after it (else stalled).
FrameRead readFrame(int fd, std::optional<SteadyTime> firstByteBy, std::chrono::milliseconds wholeWithin,
                    std::string& payload);

// Sends the frame in one gathered write where the socket takes it, so large
// values go from where they lie. On a failed write the socket is shut down.
bool writeFrame(int fd, const EncodedFrame& frame);

enum class FrameWrite { whole, later, failed };
// Sends the frame's bytes from `sent` on and adds what went out to it;
// without `wait`, only what the socket takes now (later: the rest waits
// for the socket to be writable). On a failed write the socket is shut down.
FrameWrite writeFrom(int fd, const EncodedFrame& frame, size_t& sent, bool wait);

}  // namespace platform::xpc
