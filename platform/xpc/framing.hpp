#pragma once
// Frames on a stream socket: one frame's payload read within its time
// limits, one encoded frame written whole.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/xpc/value.hpp"

namespace platform::xpc {

using SteadyTime = std::chrono::steady_clock::time_point;

// A frame's buffer grows by this much at a time, as its bytes arrive.
inline constexpr size_t kReadStep = 64 * 1024;

enum class FrameRead { frame, ended, stalled, silent, overLimit };

// What a connection's reader is told while a frame arrives.
struct FrameHooks {
    // The frame's first byte has come.
    std::function<void()> began;
};

// One frame's payload, after its length prefix. Its buffer grows with the
// bytes that arrive, never with the length a header claims. The first byte
// must come by `firstByteBy` (else silent; nothing waits for ever), the rest
// within `wholeWithin` after it (else stalled).
FrameRead readFrame(int fd, std::optional<SteadyTime> firstByteBy, std::chrono::milliseconds wholeWithin,
                    std::string& payload, const FrameHooks& hooks = {});

// Sends the frame in one gathered write where the socket takes it, so large
// values go from where they lie. On a failed write the socket is shut down.
bool writeFrame(int fd, const EncodedFrame& frame);

}  // namespace platform::xpc
