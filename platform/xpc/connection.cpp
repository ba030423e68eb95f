#include "platform/xpc/connection.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/core/task.hpp"
#include "platform/xpc/framing.hpp"
#include "platform/xpc/log.hpp"
#include "platform/xpc/peer.hpp"
#include "platform/xpc/server_loop.hpp"
#include "platform/xpc/threads.hpp"

namespace platform::xpc {

namespace {

// Incoming calls not yet replied to, for the process (each connection keeps
// its own count). Never destroyed: connections on task threads may still end
// while the process exits.
struct CallBudget {
    std::mutex mutex;
    size_t callsInProcess = 0;
};
CallBudget& callBudget() {
    static auto* budget = new CallBudget();
    return *budget;
}

// A call of the connection whose count this is no longer takes a place.
void releaseCall(size_t& callsInFlight) {
    CallBudget& budget = callBudget();
    {
        std::lock_guard lock(budget.mutex);
        --callsInFlight;
        --budget.callsInProcess;
    }
    ServerLoop::budgetFreed();
}

}  // namespace

struct Connection::Outgoing {
    explicit Outgoing(Frame f) : frame(std::move(f)), bytes(encodeInPlace(frame)) {}
    Frame frame;  // its large values are sent from where they lie
    EncodedFrame bytes;
    size_t sent = 0;
};

struct Reply::State {
    std::weak_ptr<Connection> connection;
    uint64_t id = 0;
    std::atomic<bool> sent{false};
    std::shared_ptr<size_t> callsInFlight;  // the connection's count, given back once

    void send(Arguments values, std::optional<ErrorObject> failure) {
        if (sent.exchange(true)) {
            log().error("XPC reply sent more than once; the later one is ignored");
            return;
        }
        auto c = connection.lock();
        if (c) c->sendReply(id, std::move(values), std::move(failure));
        releaseCall(*callsInFlight);
        if (c) c->touch();
    }
    ~State() {
        if (!sent) send({}, replyInvalid());
    }
};

void Reply::operator()(Arguments values) const {
    if (state_) state_->send(std::move(values), std::nullopt);
}

std::shared_ptr<Connection> Connection::toService(std::filesystem::path socket) {
    return std::shared_ptr<Connection>(new Connection(std::move(socket), -1, Limits{}));
}

Connection::Connection(std::filesystem::path socket, int acceptedFd, Limits limits)
    : socket_(std::move(socket)), accepted_(acceptedFd >= 0), limits_(limits), fd_(acceptedFd) {
    touch();
}

void Connection::touch() { lastActive_ = std::chrono::steady_clock::now().time_since_epoch().count(); }

std::optional<std::chrono::steady_clock::time_point> Connection::idleSince() const {
    if (receiving_ || outgoingWaiting_) return std::nullopt;
    {
        std::lock_guard lock(callBudget().mutex);
        if (*callsInFlight_ > 0) return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    if (state_ != State::connected || fd_ < 0) return std::nullopt;
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting > 0) return std::nullopt;  // a call has come
    using Clock = std::chrono::steady_clock;
    return Clock::time_point(Clock::duration(lastActive_.load()));
}

void Connection::closeToMakeRoom() {
    std::shared_ptr<void> slot;
    {
        std::lock_guard lock(mutex_);
        slot = std::move(listenerSlot_);
    }
    slot.reset();
    invalidate();
}

Connection::~Connection() {
    // Only reached when no reader runs (a reader holds the connection).
    if (fd_ >= 0) close(fd_);
}

void Connection::setRemoteInterface(Interface interface) {
    std::lock_guard lock(mutex_);
    remoteInterface_ = std::move(interface);
}
void Connection::setExportedInterface(Interface interface) {
    std::lock_guard lock(mutex_);
    exportedInterface_ = std::move(interface);
}
void Connection::setExportedObject(std::shared_ptr<ExportedObject> object) {
    std::lock_guard lock(mutex_);
    exportedObject_ = std::move(object);
}
void Connection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    onInterruption_ = std::move(handler);
}
void Connection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    onInvalidation_ = std::move(handler);
}

std::optional<pid_t> Connection::peerPid() const {
    std::lock_guard lock(mutex_);
    if (state_ != State::connected) return std::nullopt;
    return peerPid_;
}

std::shared_ptr<RemoteProxy> Connection::remoteObjectProxy(ErrorHandler onError) {
    return std::shared_ptr<RemoteProxy>(new RemoteProxy(shared_from_this(), std::move(onError)));
}

void Connection::resume() {
    std::unique_lock lock(mutex_);
    if (state_ != State::created) return;
    if (accepted_) {
        state_ = State::connected;
        if (auto cred = peerCredentials(fd_)) peerPid_ = cred->pid;
        startReader(fd_);
        return;
    }
    if (connectLocked()) return;
    lock.unlock();
    invalidate();
}

// Connects to the service's socket; the caller holds mutex_.
bool Connection::connectLocked() {
    auto address = socketAddress(socket_);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!address || fd < 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        log().error("XPC cannot connect to %{public}s: %{public}s", socket_.string(), std::strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    if (!peerIsUs(fd, "client")) {
        close(fd);
        return false;
    }
    fd_ = fd;
    peerPid_ = peerCredentials(fd)->pid;
    state_ = State::connected;
    startReader(fd);
    return true;
}

// The caller holds mutex_.
void Connection::startReader(int fd) {
    {
        std::lock_guard w(writeMutex_);
        writeFd_ = fd;
        ++generation_;
    }
    if (accepted_) {
        if (auto loop = loop_.lock()) loop->add(shared_from_this(), fd);
        return;
    }
    startCountedThread([self = shared_from_this(), fd]() mutable {
        self->readLoop(fd);
        self.reset();  // handlers and their captures go before the count does
    });
}

void Connection::invalidate() {
    std::unique_lock lock(mutex_);
    if (state_ == State::invalid) return;
    const bool reading = state_ == State::connected;
    state_ = State::invalid;
    ending_ = true;
    if (reading) {
        // The reader sees the end, fails what is pending and runs the handler.
        shutdown(fd_, SHUT_RDWR);
        if (auto loop = loop_.lock()) loop->wake();
        return;
    }
    auto pending = std::move(pending_);
    pending_.clear();
    auto onInvalidation = std::exchange(onInvalidation_, nullptr);
    auto released = std::exchange(onInterruption_, nullptr);
    auto object = std::exchange(exportedObject_, nullptr);
    lock.unlock();
    Task<>::run([pending = std::move(pending), onInvalidation = std::move(onInvalidation)]() mutable {
        for (auto& [id, p] : pending) {
            guarded("error", [&] { p.onError(connectionInvalid()); });
            guarded("reply", [&] { p.onReply(CallResult{{}, connectionInvalid()}); });
        }
        if (onInvalidation) guarded("invalidation", onInvalidation);
    });
}

// A client's reader: its replies and the service's messages, as they come.
void Connection::readLoop(int fd) {
    bool malformed = false;
    std::string payload;
    for (;;) {
        const FrameRead read = readFrame(fd, std::nullopt, limits_.frameRead, payload);
        if (read == FrameRead::ended) break;
        if (read != FrameRead::frame) {
            if (read == FrameRead::stalled) log().error("XPC frame did not arrive whole in time; ending the connection");
            malformed = true;
            break;
        }
        if (!handleIncoming(std::exchange(payload, std::string()), false)) {
            malformed = true;
            break;
        }
    }
    endReading(fd, malformed);
}

bool Connection::handleIncoming(std::string payload, bool callTaken) {
    // A place taken for this call goes back unless the call is made.
    struct Taken {
        Connection& connection;
        bool held;
        ~Taken() {
            if (held) releaseCall(*connection.callsInFlight_);
        }
    } taken{*this, callTaken};
    bool refused = false;
    auto frame = decode(payload, [&](const Frame& head, uint32_t count) {
        refused = !admit(head, count);
        return !refused;
    });
    std::string().swap(payload);
    if (!frame) {
        if (!refused) log().error("XPC malformed frame; ending the connection");
        return false;
    }
    return handleFrame(std::move(*frame), taken.held);
}

bool Connection::mayTakeAnotherCall() const {
    CallBudget& budget = callBudget();
    std::lock_guard lock(budget.mutex);
    return *callsInFlight_ < limits_.callsPerConnection && budget.callsInProcess < limits_.callsInProcess;
}

bool Connection::takeCall() {
    CallBudget& budget = callBudget();
    std::lock_guard lock(budget.mutex);
    if (*callsInFlight_ >= limits_.callsPerConnection || budget.callsInProcess >= limits_.callsInProcess) return false;
    ++*callsInFlight_;
    ++budget.callsInProcess;
    return true;
}

// Before any value is built: the operation is known and the frame holds as
// many values as its arity, so a flood of values is refused unread.
bool Connection::admit(const Frame& head, uint32_t valueCount) {
    std::lock_guard lock(mutex_);
    if (head.type == Frame::Type::reply || head.type == Frame::Type::failedReply) {
        auto it = pending_.find(head.id);
        if (it == pending_.end()) {
            log().error("XPC reply to no pending call; ending the connection");
            return false;
        }
        if (head.type == Frame::Type::failedReply || valueCount == it->second.operation->reply->size()) return true;
        log().error("XPC reply of %{public}s has the wrong number of values; ending the connection",
                    it->second.operation->name);
        return false;
    }
    const Operation* operation = exportedInterface_.find(head.operation);
    if (!operation) {
        log().error("XPC unknown operation %{public}s; ending the connection", printable(head.operation));
        return false;
    }
    if (valueCount != operation->arguments.size()) {
        log().error("XPC message %{public}s does not match its interface; ending the connection", operation->name);
        return false;
    }
    return true;
}

bool Connection::handleFrame(Frame frame, bool& callTaken) {
    if (frame.type == Frame::Type::reply || frame.type == Frame::Type::failedReply) {
        Pending pending;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(frame.id);
            if (it == pending_.end()) {
                log().error("XPC reply to no pending call; ending the connection");
                return false;
            }
            pending = std::move(it->second);
            pending_.erase(it);
        }
        std::optional<ErrorObject> failure;
        if (frame.type == Frame::Type::failedReply) {
            failure = std::move(frame.failure);
        } else if (!matches(frame.values, *pending.operation->reply)) {
            log().error("XPC reply of %{public}s has values of the wrong kinds", pending.operation->name);
            failure = replyInvalid();
        }
        if (failure) {
            guarded("error", [&] { pending.onError(*failure); });
            guarded("reply", [&] { pending.onReply(CallResult{{}, std::move(failure)}); });
        } else {
            guarded("reply", [&] { pending.onReply(CallResult{std::move(frame.values), std::nullopt}); });
        }
        return true;
    }

    std::shared_ptr<ExportedObject> object;
    const Operation* operation = nullptr;
    {
        std::lock_guard lock(mutex_);
        object = exportedObject_;
        operation = exportedInterface_.find(frame.operation);
    }
    const bool isCall = frame.type == Frame::Type::call;
    const ExportedObject::Handler* handler = object ? object->handler(frame.operation) : nullptr;
    if (!operation || !handler) {
        log().error("XPC unknown operation %{public}s; ending the connection", printable(frame.operation));
        return false;
    }
    if (isCall != operation->reply.has_value() || !matches(frame.values, operation->arguments)) {
        log().error("XPC message %{public}s does not match its interface; ending the connection", operation->name);
        return false;
    }
    Reply reply;
    if (isCall) {
        reply.state_ = std::make_shared<Reply::State>();
        reply.state_->connection = weak_from_this();
        reply.state_->id = frame.id;
        reply.state_->callsInFlight = callsInFlight_;
        if (callTaken) {
            callTaken = false;  // the reply gives it back
        } else {
            CallBudget& budget = callBudget();
            std::lock_guard lock(budget.mutex);
            ++*callsInFlight_;
            ++budget.callsInProcess;
        }
    }
    guarded(operation->name.c_str(), [&] { (*handler)(std::move(frame.values), std::move(reply)); });
    return true;
}

void Connection::endReading(int fd, bool malformed) {
    std::deque<std::unique_ptr<Outgoing>> unsent;
    {
        std::lock_guard w(writeMutex_);
        writeFd_ = -1;
        unsent.swap(outgoing_);
        outgoingWaiting_ = false;
    }
    std::unique_lock lock(mutex_);
    close(fd);
    if (fd_ == fd) fd_ = -1;
    // A client whose service went away may connect again; an accepted
    // connection, or one that was invalidated or misbehaved, is over.
    const bool interrupted = !accepted_ && !malformed && state_ == State::connected;
    state_ = interrupted ? State::interrupted : State::invalid;
    const ErrorObject error = interrupted ? connectionInterrupted() : connectionInvalid();
    auto slot = std::move(listenerSlot_);
    auto pending = std::move(pending_);
    pending_.clear();
    // What goes with the connection is let go after the lock: its captures
    // may call back into the connection.
    std::function<void()> handler, released;
    std::shared_ptr<ExportedObject> object;
    if (interrupted) {
        handler = onInterruption_;
    } else {
        handler = std::exchange(onInvalidation_, nullptr);
        released = std::exchange(onInterruption_, nullptr);
        object = std::exchange(exportedObject_, nullptr);
    }
    lock.unlock();
    for (auto& [id, p] : pending) {
        guarded("error", [&] { p.onError(error); });
        guarded("reply", [&] { p.onReply(CallResult{{}, error}); });
    }
    if (handler) guarded(interrupted ? "interruption" : "invalidation", handler);
}

void Connection::failLater(ErrorObject error, ErrorHandler onError, ReplyHandler onReply) {
    Task<>::run([error = std::move(error), onError = std::move(onError), onReply = std::move(onReply)] {
        if (onError) guarded("error", [&] { onError(error); });
        if (onReply) guarded("reply", [&] { onReply(CallResult{{}, error}); });
    });
}

void Connection::post(Frame frame, const ErrorHandler& onError, ReplyHandler onReply) {
    std::unique_lock lock(mutex_);
    const Operation* operation = remoteInterface_.find(frame.operation);
    const bool isCall = frame.type == Frame::Type::call;
    if (!operation || isCall != operation->reply.has_value() || !matches(frame.values, operation->arguments)) {
        log().error("XPC message %{public}s does not match the remote interface", frame.operation);
        lock.unlock();
        failLater(replyInvalid(), onError, std::move(onReply));
        return;
    }
    if (state_ == State::interrupted) connectLocked();
    if (state_ != State::connected) {
        lock.unlock();
        failLater(connectionInvalid(), onError, std::move(onReply));
        return;
    }
    if (isCall) {
        frame.id = nextId_++;
        pending_.emplace(frame.id, Pending{onError, std::move(onReply), operation});
    }
    const int fd = fd_;
    const uint64_t generation = generation_;
    const uint64_t id = frame.id;
    lock.unlock();

    auto out = std::make_unique<Outgoing>(std::move(frame));
    if (out->bytes.size() - 4 > kMaxFrameBytes) {
        log().error("XPC message %{public}s is over the size limit", out->frame.operation);
        lock.lock();
        auto it = pending_.find(id);
        Pending p;
        if (isCall && it != pending_.end()) {
            p = std::move(it->second);
            pending_.erase(it);
        }
        lock.unlock();
        if (!isCall || p.onReply) failLater(replyInvalid(), onError, std::move(p.onReply));
        return;
    }
    if (!write(fd, generation, std::move(out))) {
        // The reader ends the connection and fails pending calls, this one
        // included; a one-way message only has its error handler.
        if (!isCall) failLater(connectionInvalid(), onError, nullptr);
    }
}

bool Connection::write(int fd, uint64_t generation, std::unique_ptr<Outgoing> frame) {
    std::shared_ptr<ServerLoop> loop;
    {
        std::lock_guard w(writeMutex_);
        if (writeFd_ != fd || generation_ != generation || fd < 0) return false;
        if (!accepted_) return writeFrame(fd, frame->bytes);
        if (outgoing_.empty()) {
            switch (writeFrom(fd, frame->bytes, frame->sent, false)) {
                case FrameWrite::whole: return true;
                case FrameWrite::failed: return false;  // the loop reads the end
                case FrameWrite::later: break;
            }
        }
        outgoing_.push_back(std::move(frame));
        outgoingWaiting_ = true;
        loop = loop_.lock();
    }
    if (loop) loop->wake();
    return true;
}

void Connection::flushOutgoing() {
    std::lock_guard w(writeMutex_);
    while (!outgoing_.empty()) {
        Outgoing& next = *outgoing_.front();
        const FrameWrite result = writeFd_ < 0 ? FrameWrite::failed : writeFrom(writeFd_, next.bytes, next.sent, false);
        if (result == FrameWrite::later) return;
        if (result == FrameWrite::failed) {
            outgoing_.clear();  // the socket is shut down: the loop reads the end
            break;
        }
        outgoing_.pop_front();
    }
    outgoingWaiting_ = false;
}

void Connection::sendReply(uint64_t id, Arguments values, std::optional<ErrorObject> failure) {
    Frame frame;
    frame.id = id;
    if (failure) {
        frame.type = Frame::Type::failedReply;
        frame.failure = std::move(*failure);
    } else {
        frame.type = Frame::Type::reply;
        frame.values = std::move(values);
    }
    auto out = std::make_unique<Outgoing>(std::move(frame));
    if (out->bytes.size() - 4 > kMaxFrameBytes) {
        log().error("XPC reply is over the size limit");
        out = std::make_unique<Outgoing>(Frame{Frame::Type::failedReply, id, {}, {}, replyInvalid()});
    }
    int fd;
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        fd = fd_;
        generation = generation_;
    }
    write(fd, generation, std::move(out));
}

}  // namespace platform::xpc
