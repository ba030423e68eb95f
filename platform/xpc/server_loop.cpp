#include "platform/xpc/server_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/xpc/connection.hpp"
#include "platform/xpc/framing.hpp"
#include "platform/xpc/log.hpp"

namespace platform::xpc {

using SteadyClock = std::chrono::steady_clock;

namespace {

// Every running loop, to be told when a call budget frees up.
struct Running {
    std::mutex mutex;
    std::vector<ServerLoop*> loops;
};
Running& running() {
    static auto* loops = new Running();  // never destroyed: loops may end while the process exits
    return *loops;
}

}  // namespace

// One accepted connection's frame as it arrives.
struct ServerLoop::Reader {
    std::shared_ptr<Connection> connection;
    int fd = -1;
    bool firstFrame = true;
    // The first frame must begin by it; a frame that began, be whole by it.
    std::optional<SteadyTime> deadline;
    char header[4] = {};
    size_t headerRead = 0;
    uint32_t length = 0;
    std::string payload;
    size_t payloadRead = 0;
    size_t reserved = 0;      // of the process's frame budget
    bool waitLogged = false;  // this frame waited for the budget
    bool whole = false;       // its frame waits for a place in the call budgets
    bool busy = false;        // its frame is being handled

    void giveBack() {
        if (reserved == 0) return;
        FrameBudget::shared().give(std::exchange(reserved, 0));
        budgetFreed();
    }
    // A frame larger than one step waits for the budget after its first step.
    bool needsBudget() const { return headerRead == 4 && length > kReadStep && reserved == 0 && payloadRead == kReadStep; }
};

ServerLoop::ServerLoop(int listening, Accept accept)
    : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), listening_(listening), accept_(std::move(accept)) {}

ServerLoop::~ServerLoop() {
    if (wake_ >= 0) close(wake_);
    if (listening_ >= 0) close(listening_);
}

void ServerLoop::start() {
    startCountedThread([self = shared_from_this()]() mutable {
        {
            std::lock_guard lock(running().mutex);
            running().loops.push_back(self.get());
        }
        self->run();
        {
            std::lock_guard lock(running().mutex);
            std::erase(running().loops, self.get());
        }
        self.reset();
    });
}

void ServerLoop::stopListening() {
    {
        std::lock_guard lock(mutex_);
        stopListening_ = true;
    }
    wake();
}

void ServerLoop::add(std::shared_ptr<Connection> connection, int fd) {
    {
        std::lock_guard lock(mutex_);
        added_.emplace_back(std::move(connection), fd);
    }
    wake();
}

void ServerLoop::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
}

void ServerLoop::budgetFreed() {
    std::lock_guard lock(running().mutex);
    for (ServerLoop* loop : running().loops) {
        if (loop->holdingBack_) loop->wake();
    }
}

void ServerLoop::handled(const Connection* connection, bool ok) {
    {
        std::lock_guard lock(mutex_);
        handled_.emplace_back(connection, ok);
    }
    wake();
}

void ServerLoop::takeChanges() {
    uint64_t drained;
    [[maybe_unused]] auto read = ::read(wake_, &drained, sizeof drained);
    decltype(added_) added;
    decltype(handled_) handled;
    bool stop;
    {
        std::lock_guard lock(mutex_);
        added.swap(added_);
        handled.swap(handled_);
        stop = stopListening_;
    }
    if (stop && listening_ >= 0) {
        close(listening_);
        listening_ = -1;
        accept_ = nullptr;
    }
    const auto now = SteadyClock::now();
    for (auto& [connection, fd] : added) {
        Reader& reader = readers_[connection.get()];
        reader.deadline = now + connection->limits_.firstFrame;
        reader.connection = std::move(connection);
        reader.fd = fd;
    }
    for (auto [connection, ok] : handled) {
        auto it = readers_.find(connection);
        if (it == readers_.end()) continue;
        it->second.busy = false;
        if (!ok) end(it, true);
    }
}

// Whether the reader may take more bytes now: a new call only within the
// call budgets, the rest of a large frame only within the frame budget.
bool ServerLoop::mayRead(Reader& reader) {
    if (reader.headerRead == 0 && !reader.connection->mayTakeAnotherCall()) return false;
    if (reader.needsBudget()) {
        const size_t bytes = reader.length - kReadStep;
        if (!FrameBudget::shared().tryTake(bytes, reader.connection->limits_.frameBytesInProcess, !reader.waitLogged)) {
            reader.waitLogged = true;
            return false;
        }
        reader.reserved = bytes;
        // A peer that sends this much means the rest: the buffer takes the
        // whole frame now, so it is never copied as it grows.
        reader.payload.reserve(reader.length);
    }
    return true;
}

ServerLoop::Step ServerLoop::readSome(Reader& reader) {
    for (;;) {
        char* into;
        size_t want;
        if (reader.headerRead < 4) {
            into = reader.header + reader.headerRead;
            want = 4 - reader.headerRead;
        } else {
            if (reader.payloadRead == reader.length) return Step::frame;
            // Without the budget, the buffer grows only to one step.
            const size_t limit = reader.reserved > 0 || reader.length <= kReadStep ? reader.length : kReadStep;
            if (reader.payloadRead == limit) return Step::more;
            reader.payload.resize(std::min<size_t>(limit, reader.payloadRead + kReadStep));
            into = reader.payload.data() + reader.payloadRead;
            want = reader.payload.size() - reader.payloadRead;
        }
        const ssize_t n = recv(reader.fd, into, want, MSG_DONTWAIT);
        if (n == 0) return Step::ended;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Step::more : Step::ended;
        }
        if (reader.headerRead >= 4) {
            reader.payloadRead += static_cast<size_t>(n);
            continue;
        }
        if (reader.headerRead == 0) {
            reader.connection->receiving_ = true;
            reader.deadline = SteadyClock::now() + reader.connection->limits_.frameRead;
        }
        reader.headerRead += static_cast<size_t>(n);
        if (reader.headerRead < 4) continue;
        uint32_t length = 0;
        for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<uint8_t>(reader.header[i]);
        if (length > kMaxFrameBytes) {
            log().error("XPC frame of %u bytes is over the limit; ending the connection", length);
            return Step::overLimit;
        }
        reader.length = length;
    }
}

// Hands the whole frame to a handler thread, a call once it has a place in
// the call budgets (false until then); the connection is read again once
// the frame has been handled.
bool ServerLoop::dispatch(Reader& reader) {
    reader.whole = true;
    reader.deadline.reset();
    // Its part of the frame budget goes back before the handler runs, which
    // may wait for the peer to read.
    reader.giveBack();
    const bool isCall = !reader.payload.empty() && reader.payload[0] == static_cast<char>(Frame::Type::call);
    if (isCall && !reader.connection->takeCall()) return false;
    reader.whole = false;
    reader.busy = true;
    reader.firstFrame = false;
    reader.deadline.reset();
    reader.headerRead = 0;
    reader.payloadRead = 0;
    reader.waitLogged = false;
    handlers_.run([self = shared_from_this(), connection = reader.connection,
                   payload = std::exchange(reader.payload, std::string()), isCall]() mutable {
        const bool ok = connection->handleIncoming(std::move(payload), isCall);
        connection->touch();
        connection->receiving_ = false;
        self->handled(connection.get(), ok);
    });
    return true;
}

ServerLoop::Readers::iterator ServerLoop::end(Readers::iterator it, bool malformed) {
    Reader& reader = it->second;
    reader.giveBack();
    handlers_.run([connection = std::move(reader.connection), fd = reader.fd, malformed] {
        connection->endReading(fd, malformed);
    });
    return readers_.erase(it);
}

void ServerLoop::acceptOne() {
    const int peer = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer >= 0) {
        accept_(peer, *this);
        return;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory for now: the listener stays, and the
        // waiting peer is taken once some are free. The pause only keeps
        // this from spinning.
        log().error("XPC listener cannot accept now: %{public}s", std::strerror(errno));
        acceptPausedUntil_ = SteadyClock::now() + std::chrono::milliseconds(100);
    } else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
        log().error("XPC listener stops accepting: %{public}s", std::strerror(errno));
        close(listening_);
        listening_ = -1;
        accept_ = nullptr;
    }
}

void ServerLoop::run() {
    std::vector<pollfd> waits;
    std::vector<Reader*> polled;
    auto watch = [&](Reader& reader, short events) {
        waits.push_back({reader.fd, events, 0});
        polled.push_back(&reader);
    };
    // Changes come with a wake, so they are taken only when it came.
    bool woken = true;
    for (;;) {
        if (woken) takeChanges();
        if (listening_ < 0 && readers_.empty()) break;
        const auto now = SteadyClock::now();
        std::optional<SteadyTime> next;
        auto earliest = [&](SteadyTime t) { next = next ? std::min(*next, t) : t; };
        waits.assign({{wake_, POLLIN, 0}});
        polled.clear();
        if (acceptPausedUntil_ && now >= *acceptPausedUntil_) acceptPausedUntil_.reset();
        if (acceptPausedUntil_) earliest(*acceptPausedUntil_);
        const bool listening = listening_ >= 0 && !acceptPausedUntil_;
        if (listening) waits.push_back({listening_, POLLIN, 0});
        // Set before the budgets are looked at: one freed after the look
        // then wakes the poll below.
        holdingBack_ = true;
        bool holdingBack = false;
        for (auto it = readers_.begin(); it != readers_.end();) {
            Reader& reader = it->second;
            // Queued replies go out as the peer reads, busy or not.
            const short writing = reader.connection->outgoingWaiting_ ? POLLOUT : 0;
            if (reader.busy) {
                if (writing) watch(reader, writing);
                ++it;
                continue;
            }
            if (reader.connection->ending_) {
                it = end(it, false);
                continue;
            }
            if (reader.deadline && now >= *reader.deadline) {
                if (reader.firstFrame && reader.headerRead == 0) {
                    log().error("XPC connection sent nothing in time; closing it");
                } else {
                    log().error("XPC frame did not arrive whole in time; ending the connection");
                }
                it = end(it, true);
                continue;
            }
            if (reader.deadline) earliest(*reader.deadline);
            short events = writing;
            if (reader.whole) {
                if (!dispatch(reader)) holdingBack = true;
            } else if (writing && reader.headerRead == 0) {
                // No new call is read while replies wait for the peer to
                // read them: one that does not read gets no more queued.
            } else if (mayRead(reader)) {
                events |= POLLIN;
            } else {
                holdingBack = true;
            }
            if (events) watch(reader, events);
            ++it;
        }
        if (!holdingBack) holdingBack_ = false;
        if (listening_ < 0 && readers_.empty()) break;  // the last ones ended just now
        int timeout = -1;
        if (next) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
            timeout = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
        }
        if (poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) {
            log().error("XPC listener cannot wait: %{public}s", std::strerror(errno));
            break;
        }
        woken = waits[0].revents != 0;
        const size_t first = listening ? 2 : 1;
        if (listening && waits[1].revents != 0) acceptOne();
        for (size_t i = 0; i < polled.size(); ++i) {
            const pollfd& wait = waits[first + i];
            if (wait.revents == 0) continue;
            Reader& reader = *polled[i];
            if (wait.events & POLLOUT) reader.connection->flushOutgoing();
            // A busy reader reads nothing until its frame has been handled.
            if (!(wait.events & POLLIN)) continue;
            Step step = readSome(reader);
            // A large frame's first step is in: the rest, once the budget
            // allows, is read on without another wait.
            if (step == Step::more && reader.needsBudget() && mayRead(reader)) step = readSome(reader);
            switch (step) {
                case Step::more: break;
                case Step::frame: dispatch(reader); break;  // or at a later look
                case Step::ended: end(readers_.find(reader.connection.get()), false); break;
                case Step::overLimit: end(readers_.find(reader.connection.get()), true); break;
            }
        }
    }
    // Not reached while connections are open, but for a failed wait.
    for (auto it = readers_.begin(); it != readers_.end();) it = end(it, false);
    accept_ = nullptr;
}

}  // namespace platform::xpc
