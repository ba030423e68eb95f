#include "platform/xpc/framing.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/xpc/log.hpp"

namespace platform::xpc {

namespace {

// Waits until the socket has something to read (or has ended); false once
// the deadline has passed.
bool waitReadable(int fd, std::optional<SteadyTime> deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            timeout = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
        }
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, timeout);
        if (n > 0 || (n < 0 && errno != EINTR)) return true;  // recv tells what it was
    }
}

enum class Fill { done, ended, late };

// Reads exactly `size` bytes, taking what is there before waiting.
Fill fill(int fd, char* buffer, size_t size, std::optional<SteadyTime> deadline) {
    while (size > 0) {
        const ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
        if (n > 0) {
            buffer += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return Fill::ended;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fill::ended;
        if (!waitReadable(fd, deadline)) return Fill::late;
    }
    return Fill::done;
}

}  // namespace

FrameBudget& FrameBudget::shared() {
    // Never destroyed: readers may still end while the process exits.
    static auto* budget = new FrameBudget();
    return *budget;
}

bool FrameBudget::tryTake(size_t bytes, size_t limit, bool firstTry) {
    std::lock_guard lock(mutex_);
    // A frame larger than the budget goes alone.
    if (used_ + bytes <= limit || used_ == 0) {
        used_ += bytes;
        return true;
    }
    if (firstTry) {
        log().error("XPC frame of %lu bytes waits: %lu bytes of frames are being read, the most the service reads at once",
                    static_cast<unsigned long>(bytes), static_cast<unsigned long>(used_));
    }
    return false;
}

void FrameBudget::give(size_t bytes) {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
}

FrameRead readFrame(int fd, std::optional<SteadyTime> firstByteBy, std::chrono::milliseconds wholeWithin,
                    std::string& payload) {
    using namespace std::chrono;
    char header[4];
    switch (fill(fd, header, 1, firstByteBy)) {
        case Fill::done: break;
        case Fill::ended: return FrameRead::ended;
        case Fill::late: return FrameRead::silent;
    }
    const SteadyTime deadline = steady_clock::now() + wholeWithin;
    switch (fill(fd, header + 1, 3, deadline)) {
        case Fill::done: break;
        case Fill::ended: return FrameRead::ended;
        case Fill::late: return FrameRead::stalled;
    }
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<uint8_t>(header[i]);
    if (length > kMaxFrameBytes) {
        log().error("XPC frame of %u bytes is over the limit; ending the connection", length);
        return FrameRead::overLimit;
    }
    payload.clear();
    while (payload.size() < length) {
        const size_t from = payload.size();
        // A peer that sends this much means the rest: the buffer takes the
        // whole frame now, so it is never copied as it grows.
        if (from == kReadStep) payload.reserve(length);
        const size_t step = std::min<size_t>(length - from, kReadStep);
        payload.resize(from + step);
        switch (fill(fd, payload.data() + from, step, deadline)) {
            case Fill::done: break;
            case Fill::ended: return FrameRead::ended;
            case Fill::late: return FrameRead::stalled;
        }
    }
    return FrameRead::frame;
}

namespace {

// The frame's bytes from `skip` on, as pieces for one gathered write.
std::vector<iovec> piecesFrom(const EncodedFrame& frame, size_t skip) {
    std::vector<iovec> pieces;
    pieces.reserve(2 * frame.large.size() + 1);
    auto add = [&](const char* p, size_t n) {
        const size_t dropped = std::min(skip, n);
        skip -= dropped;
        if (n > dropped) pieces.push_back({const_cast<char*>(p + dropped), n - dropped});
    };
    size_t from = 0;
    for (const auto& insert : frame.large) {
        add(frame.small.data() + from, insert.offset - from);
        add(insert.bytes.data(), insert.bytes.size());
        from = insert.offset;
    }
    add(frame.small.data() + from, frame.small.size() - from);
    return pieces;
}

}  // namespace

FrameWrite writeFrom(int fd, const EncodedFrame& frame, size_t& sent, bool wait) {
    std::vector<iovec> pieces = piecesFrom(frame, sent);
    size_t next = 0;
    while (next < pieces.size()) {
        msghdr message{};
        message.msg_iov = pieces.data() + next;
        message.msg_iovlen = std::min<size_t>(pieces.size() - next, IOV_MAX);
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return FrameWrite::later;
        if (n <= 0) {
            shutdown(fd, SHUT_RDWR);
            return FrameWrite::failed;
        }
        // Drop what went out; a piece sent in part keeps its rest.
        auto done = static_cast<size_t>(n);
        sent += done;
        while (done > 0 && done >= pieces[next].iov_len) done -= pieces[next++].iov_len;
        if (done > 0) {
            pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + done;
            pieces[next].iov_len -= done;
        }
    }
    return FrameWrite::whole;
}

bool writeFrame(int fd, const EncodedFrame& frame) {
    size_t sent = 0;
    return writeFrom(fd, frame, sent, true) == FrameWrite::whole;
}

}  // namespace platform::xpc
