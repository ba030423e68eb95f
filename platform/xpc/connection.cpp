#include "platform/xpc/connection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/core/logger.hpp"
#include "platform/core/task.hpp"

namespace platform::xpc {

namespace {

const Logger& log() {
    static const Logger logger("com.tollwick.vrex.platform", "xpc");
    return logger;
}

constexpr const char* kCocoaDomain = "NSCocoaErrorDomain";

std::atomic<int> gRunningThreads{0};

// Runs the body on a thread of its own, counted while it runs.
template <class F>
void startCountedThread(F body) {
    gRunningThreads.fetch_add(1);
    std::thread([body = std::move(body)]() mutable {
        body();
        gRunningThreads.fetch_sub(1);
    }).detach();
}

std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::optional<ucred> peerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
    return cred;
}

// The peer must run as our own user.
bool peerIsUs(int fd, const char* side) {
    auto cred = peerCredentials(fd);
    if (cred && cred->uid == geteuid()) return true;
    log().error("XPC %{public}s refused a peer with uid %u", side,
                cred ? static_cast<unsigned>(cred->uid) : static_cast<unsigned>(-1));
    return false;
}

using SteadyTime = std::chrono::steady_clock::time_point;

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

// A frame's buffer grows by this much at a time, as its bytes arrive.
constexpr size_t kReadStep = 64 * 1024;

// Incoming calls not yet replied to, for the process (each connection keeps
// its own count). Never destroyed: connections on task threads may still end
// while the process exits.
struct CallBudget {
    std::mutex mutex;
    std::condition_variable changed;
    size_t callsInProcess = 0;
};
CallBudget& callBudget() {
    static auto* budget = new CallBudget();
    return *budget;
}

template <class F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        log().error("XPC %{public}s handler failed: %{public}s", what, e.what());
    }
}

}  // namespace

ErrorObject connectionInterrupted() {
    return ErrorObject(kCocoaDomain, 4097, "Couldn\u2019t communicate with a helper application.");
}
ErrorObject connectionInvalid() { return ErrorObject(kCocoaDomain, 4099, "The connection was invalidated."); }
ErrorObject replyInvalid() { return ErrorObject(kCocoaDomain, 4101, "The reply of the service was not usable."); }

// Interface, ExportedObject

Interface& Interface::add(Operation operation) {
    operations_.push_back(std::move(operation));
    return *this;
}

const Operation* Interface::find(std::string_view name) const {
    for (const auto& op : operations_) {
        if (op.name == name) return &op;
    }
    return nullptr;
}

void ExportedObject::on(std::string operation, Handler handler) { handlers_[std::move(operation)] = std::move(handler); }

const ExportedObject::Handler* ExportedObject::handler(std::string_view operation) const {
    auto it = handlers_.find(std::string(operation));
    return it == handlers_.end() ? nullptr : &it->second;
}

// Reply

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
        if (auto c = connection.lock()) c->sendReply(id, std::move(values), std::move(failure));
        CallBudget& budget = callBudget();
        {
            std::lock_guard lock(budget.mutex);
            --*callsInFlight;
            --budget.callsInProcess;
        }
        budget.changed.notify_all();
    }
    ~State() {
        if (!sent) send({}, replyInvalid());
    }
};

void Reply::operator()(Arguments values) const {
    if (state_) state_->send(std::move(values), std::nullopt);
}

// RemoteProxy

void RemoteProxy::send(const std::string& operation, Arguments arguments) const {
    Frame frame{Frame::Type::message, 0, operation, std::move(arguments), {}};
    connection_->post(std::move(frame), onError_, nullptr);
}

void RemoteProxy::call(const std::string& operation, Arguments arguments, ReplyHandler onReply) const {
    Frame frame{Frame::Type::call, 0, operation, std::move(arguments), {}};
    connection_->post(std::move(frame), onError_, std::move(onReply));
}

Arguments RemoteProxy::callAndWait(const std::string& operation, Arguments arguments) const {
    return withContinuation<Arguments>([&](Continuation<Arguments> done) {
        call(operation, std::move(arguments), [done](CallResult result) {
            if (result.failure) {
                done.resumeThrowing(Error(*result.failure));
            } else {
                done.resume(std::move(result.values));
            }
        });
    });
}

// Connection

std::shared_ptr<Connection> Connection::toService(std::filesystem::path socket) {
    return std::shared_ptr<Connection>(new Connection(std::move(socket), -1, Limits{}));
}

Connection::Connection(std::filesystem::path socket, int acceptedFd, Limits limits)
    : socket_(std::move(socket)), accepted_(acceptedFd >= 0), limits_(limits), fd_(acceptedFd) {}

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
    {
        std::lock_guard budget(callBudget().mutex);
        ending_ = true;
    }
    callBudget().changed.notify_all();
    if (reading) {
        // The reader sees the end, fails what is pending and runs the handler.
        shutdown(fd_, SHUT_RDWR);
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

void Connection::readLoop(int fd) {
    bool malformed = false;
    std::string payload;
    for (bool first = true;; first = false) {
        // Only a service's side waits: a client reading its replies never does.
        if (accepted_ && !waitForCallBudget()) break;
        const Read read = readFrame(fd, first, payload);
        if (read == Read::ended) break;
        if (read != Read::frame) {
            if (read == Read::silent) log().error("XPC connection sent nothing in time; closing it");
            if (read == Read::stalled) log().error("XPC frame did not arrive whole in time; ending the connection");
            malformed = true;
            break;
        }
        bool refused = false;
        auto frame = decode(payload, [&](const Frame& head, uint32_t count) {
            refused = !admit(head, count);
            return !refused;
        });
        // A large frame's buffer is not kept for the next, small ones.
        if (payload.capacity() > 4 * kReadStep) std::string().swap(payload);
        if (!frame) {
            if (!refused) log().error("XPC malformed frame; ending the connection");
            malformed = true;
            break;
        }
        if (!handleFrame(std::move(*frame))) {
            malformed = true;
            break;
        }
    }
    endReading(fd, malformed);
}

// Waits while this connection or the process has as many calls in flight as
// it may; false when the connection ends meanwhile.
bool Connection::waitForCallBudget() {
    CallBudget& budget = callBudget();
    std::unique_lock lock(budget.mutex);
    budget.changed.wait(lock, [&] {
        return ending_ || (*callsInFlight_ < limits_.callsPerConnection && budget.callsInProcess < limits_.callsInProcess);
    });
    return !ending_;
}

// One frame's payload. Its buffer grows with the bytes that arrive, never
// with the length a header claims.
Connection::Read Connection::readFrame(int fd, bool first, std::string& payload) {
    using namespace std::chrono;
    char header[4];
    std::optional<SteadyTime> silentUntil;
    if (accepted_ && first) silentUntil = steady_clock::now() + limits_.firstFrame;
    switch (fill(fd, header, 1, silentUntil)) {
        case Fill::done: break;
        case Fill::ended: return Read::ended;
        case Fill::late: return Read::silent;
    }
    const SteadyTime deadline = steady_clock::now() + limits_.frameRead;
    switch (fill(fd, header + 1, 3, deadline)) {
        case Fill::done: break;
        case Fill::ended: return Read::ended;
        case Fill::late: return Read::stalled;
    }
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<uint8_t>(header[i]);
    if (length > kMaxFrameBytes) {
        log().error("XPC frame of %u bytes is over the limit; ending the connection", length);
        return Read::overLimit;
    }
    payload.clear();
    while (payload.size() < length) {
        const size_t from = payload.size();
        const size_t step = std::min<size_t>(length - from, kReadStep);
        payload.resize(from + step);
        switch (fill(fd, payload.data() + from, step, deadline)) {
            case Fill::done: break;
            case Fill::ended: return Read::ended;
            case Fill::late: return Read::stalled;
        }
    }
    return Read::frame;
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

bool Connection::handleFrame(Frame frame) {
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
        CallBudget& budget = callBudget();
        std::lock_guard lock(budget.mutex);
        ++*callsInFlight_;
        ++budget.callsInProcess;
    }
    guarded(operation->name.c_str(), [&] { (*handler)(std::move(frame.values), std::move(reply)); });
    return true;
}

void Connection::endReading(int fd, bool malformed) {
    {
        std::lock_guard w(writeMutex_);
        writeFd_ = -1;
    }
    std::unique_lock lock(mutex_);
    close(fd);
    if (fd_ == fd) fd_ = -1;
    // A client whose service went away may connect again; an accepted
    // connection, or one that was invalidated or misbehaved, is over.
    const bool interrupted = !accepted_ && !malformed && state_ == State::connected;
    state_ = interrupted ? State::interrupted : State::invalid;
    const ErrorObject error = interrupted ? connectionInterrupted() : connectionInvalid();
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

    const EncodedFrame bytes = encodeInPlace(frame);
    if (bytes.size() - 4 > kMaxFrameBytes) {
        log().error("XPC message %{public}s is over the size limit", frame.operation);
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
    if (!write(fd, generation, bytes)) {
        // The reader ends the connection and fails pending calls, this one
        // included; a one-way message only has its error handler.
        if (!isCall) failLater(connectionInvalid(), onError, nullptr);
    }
}

// Sends the frame in one gathered write where the socket takes it, so large
// values go from where they lie.
bool Connection::write(int fd, uint64_t generation, const EncodedFrame& frame) {
    std::vector<iovec> pieces;
    pieces.reserve(2 * frame.large.size() + 1);
    auto add = [&](const char* p, size_t n) {
        if (n > 0) pieces.push_back({const_cast<char*>(p), n});
    };
    size_t from = 0;
    for (const auto& insert : frame.large) {
        add(frame.small.data() + from, insert.offset - from);
        add(insert.bytes.data(), insert.bytes.size());
        from = insert.offset;
    }
    add(frame.small.data() + from, frame.small.size() - from);

    std::lock_guard w(writeMutex_);
    if (writeFd_ != fd || generation_ != generation || fd < 0) return false;
    size_t next = 0;
    while (next < pieces.size()) {
        msghdr message{};
        message.msg_iov = pieces.data() + next;
        message.msg_iovlen = std::min<size_t>(pieces.size() - next, IOV_MAX);
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            shutdown(fd, SHUT_RDWR);
            return false;
        }
        // Drop what went out; a piece sent in part keeps its rest.
        auto sent = static_cast<size_t>(n);
        while (sent > 0 && sent >= pieces[next].iov_len) sent -= pieces[next++].iov_len;
        if (sent > 0) {
            pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + sent;
            pieces[next].iov_len -= sent;
        }
    }
    return true;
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
    EncodedFrame bytes = encodeInPlace(frame);
    if (bytes.size() - 4 > kMaxFrameBytes) {
        log().error("XPC reply is over the size limit");
        frame = Frame{Frame::Type::failedReply, id, {}, {}, replyInvalid()};
        bytes = encodeInPlace(frame);
    }
    int fd;
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        fd = fd_;
        generation = generation_;
    }
    write(fd, generation, bytes);
}

// Listener

struct Listener::Shared {
    std::mutex mutex;
    int fd = -1;
    bool resumed = false;
    bool invalidated = false;
    AcceptHandler onAccept;
    Limits limits;
};

std::unique_ptr<Listener> Listener::forService(const std::filesystem::path& socket) {
    int passed = sd_listen_fds(0);
    if (passed >= 1 && sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, socket.c_str(), 0) > 0) {
        fcntl(SD_LISTEN_FDS_START, F_SETFD, FD_CLOEXEC);
        unsetenv("LISTEN_FDS");
        unsetenv("LISTEN_PID");
        unsetenv("LISTEN_FDNAMES");
        return std::unique_ptr<Listener>(new Listener(socket, SD_LISTEN_FDS_START, -1, true));
    }
    auto address = socketAddress(socket);
    if (!address) throw Error("platform.xpc", 1, "The socket path is too long: " + socket.string());

    // Looking at the socket, removing a stale one and binding happen under
    // the lock: a second process never unlinks the socket the first bound.
    const std::string lockPath = socket.string() + ".lock";
    const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) throw Error("platform.xpc", errno, "Cannot open " + lockPath + ": " + std::strerror(errno));
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        close(lockFd);
        throw Error("platform.xpc", 3, "Another process serves " + socket.string());
    }
    auto fail = [&](int code, const std::string& message, int fd) -> Error {
        if (fd >= 0) close(fd);
        close(lockFd);
        return Error("platform.xpc", code, message);
    };
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw fail(errno, std::strerror(errno), -1);
    struct stat existing{};
    if (lstat(socket.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) throw fail(2, "Not a socket: " + socket.string(), fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            throw fail(3, "Another process serves " + socket.string(), fd);
        }
        close(fd);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        unlink(socket.c_str());  // left by a process that ended
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        chmod(socket.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
        const int e = errno;
        throw fail(e, "Cannot listen on " + socket.string() + ": " + std::strerror(e), fd);
    }
    return std::unique_ptr<Listener>(new Listener(socket, fd, lockFd, false));
}

Listener::Listener(std::filesystem::path socket, int fd, int lockFd, bool activated)
    : socket_(std::move(socket)), shared_(std::make_shared<Shared>()), activated_(activated), lockFd_(lockFd) {
    shared_->fd = fd;
}

Listener::~Listener() { invalidate(); }

void Listener::setAcceptHandler(AcceptHandler handler) {
    std::lock_guard lock(shared_->mutex);
    shared_->onAccept = std::move(handler);
}

void Listener::setLimits(Limits limits) {
    limits.callsPerConnection = std::max<size_t>(limits.callsPerConnection, 1);
    limits.callsInProcess = std::max<size_t>(limits.callsInProcess, 1);
    std::lock_guard lock(shared_->mutex);
    shared_->limits = limits;
}

void Listener::resume() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->resumed || shared_->invalidated) return;
        shared_->resumed = true;
    }
    startCountedThread([shared = shared_]() mutable {
        for (;;) {
            int fd;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->invalidated) break;
                fd = shared->fd;
            }
            int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors or memory for now: the listener
                    // stays, and the waiting peer is taken once some are free.
                    // The pause only keeps this from spinning.
                    log().error("XPC listener cannot accept now: %{public}s", std::strerror(errno));
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                break;
            }
            if (!peerIsUs(peer, "listener")) {
                close(peer);
                continue;
            }
            AcceptHandler onAccept;
            Limits limits;
            {
                std::lock_guard lock(shared->mutex);
                onAccept = shared->onAccept;
                limits = shared->limits;
            }
            auto connection = std::shared_ptr<Connection>(new Connection({}, peer, limits));
            bool keep = false;
            if (onAccept) guarded("accept", [&] { keep = onAccept(connection); });
            if (!keep) connection->invalidate();
        }
        {
            std::lock_guard lock(shared->mutex);
            close(shared->fd);
            shared->fd = -1;
        }
        shared.reset();
    });
}

void Listener::invalidate() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->invalidated) return;
    shared_->invalidated = true;
    if (shared_->resumed) {
        shutdown(shared_->fd, SHUT_RDWR);  // wakes accept(); the thread closes it
    } else {
        close(shared_->fd);
        shared_->fd = -1;
    }
    if (!activated_) unlink(socket_.c_str());
    if (lockFd_ >= 0) close(lockFd_);  // the lock goes after the socket's name
    lockFd_ = -1;
}

int runningThreads() { return gRunningThreads.load(); }

// The private folder of the socket

namespace {

void requirePrivateFolder(const std::filesystem::path& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw Error("platform.xpc", errno, "Cannot create " + dir.string() + ": " + std::strerror(errno));
    }
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        throw Error("platform.xpc", 4, "The socket folder is not ours: " + dir.string());
    }
    if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
        throw Error("platform.xpc", errno, "Cannot make " + dir.string() + " private");
    }
}

}  // namespace

std::filesystem::path runtimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return runtime;
    // In the user's own folders, where no other user can create it first.
    std::filesystem::path cache;
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cacheHome && cacheHome[0] == '/') {
        cache = cacheHome;
    } else if (home && home[0] == '/') {
        cache = std::filesystem::path(home) / ".cache";
    } else {
        throw Error("platform.xpc", 5, "No runtime folder: neither XDG_RUNTIME_DIR nor HOME is set");
    }
    std::error_code ignored;
    std::filesystem::create_directories(cache, ignored);
    requirePrivateFolder(cache / "runtime");
    return cache / "runtime";
}

std::filesystem::path serviceSocketPath(const std::string& group, const std::string& serviceName) {
    const std::filesystem::path base = runtimeDirectory() / group;
    requirePrivateFolder(base);
    return base / serviceName;
}

std::string printable(std::string_view text, size_t limit) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text.substr(0, limit)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '\\') {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    if (text.size() > limit) out += "...";
    return out;
}

}  // namespace platform::xpc
