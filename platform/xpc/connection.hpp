#pragma once
// Connections between processes over Unix stream sockets, in the shape of the
// platform's XPC: a listener that vets and accepts connections, an exported
// object whose named operations answer messages, and remote proxies that send
// messages to the other side.
//
// - An operation is one-way (no reply) or has exactly one reply. Both sides
//   check every message against the interface: an unknown operation or
//   arguments of the wrong kinds end the connection with a log line.
// - A message that cannot be delivered, or a call whose connection ends before
//   its reply, runs the proxy's error handler and then fails the pending reply
//   with the same error, exactly once. No reply waits for ever.
// - Both sides read the peer's uid (SO_PEERCRED) and refuse any other uid.
// - Handlers, replies and incoming messages run on the connection's reader
//   thread, one at a time; a handler must not wait there for another reply
//   of the same connection.
// - A peer sets neither our memory nor our threads: a frame's buffer grows
//   with the bytes that arrive, values are built only for an operation's
//   own arity, and calls in flight are bounded (see Limits).
#include <sys/types.h>

#include <chrono>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/xpc/value.hpp"

namespace platform::xpc {

struct Operation {
    std::string name;
    std::vector<Kinds> arguments;
    // The reply's slots; nothing for a one-way operation.
    std::optional<std::vector<Kinds>> reply;
};

class Interface {
public:
    Interface& add(Operation operation);
    const Operation* find(std::string_view name) const;

private:
    std::vector<Operation> operations_;
};

// Transport errors, with the platform's domain and codes.
ErrorObject connectionInterrupted();  // the other side went away
ErrorObject connectionInvalid();      // the connection cannot be formed or has ended
ErrorObject replyInvalid();           // no usable reply came for a call

// Sends the reply of one incoming call; only the first call counts. A reply
// dropped without being sent fails the caller's call with replyInvalid().
class Reply {
public:
    Reply() = default;
    void operator()(Arguments values) const;
    explicit operator bool() const { return state_ != nullptr; }

private:
    friend class Connection;
    struct State;
    std::shared_ptr<State> state_;
};

class ExportedObject {
public:
    // A one-way operation's handler gets an empty Reply.
    using Handler = std::function<void(Arguments arguments, Reply reply)>;
    void on(std::string operation, Handler handler);
    const Handler* handler(std::string_view operation) const;

private:
    std::unordered_map<std::string, Handler> handlers_;
};

struct CallResult {
    Arguments values;                    // the reply's values
    std::optional<ErrorObject> failure;  // set when no reply can come
};
using ReplyHandler = std::function<void(CallResult result)>;
using ErrorHandler = std::function<void(const ErrorObject& error)>;

class Connection;

// Bounds that keep peers from setting the service's memory, threads and
// descriptors; a service sets them on its listener.
struct Limits {
    // Incoming calls whose replies are not sent yet. At a bound the reader
    // waits before the next frame, so work queues in the peers' sockets.
    size_t callsPerConnection = 8;
    size_t callsInProcess = 64;
    // An accepted connection that has sent no frame this long is closed.
    std::chrono::milliseconds firstFrame{10'000};
    // A frame that has begun to arrive must be whole within this.
    std::chrono::milliseconds frameRead{10'000};
};

// Sends messages to the other side's exported object. Every message that
// fails runs this proxy's error handler.
class RemoteProxy {
public:
    void send(const std::string& operation, Arguments arguments) const;
    void call(const std::string& operation, Arguments arguments, ReplyHandler onReply) const;
    // Waits for the reply (a Continuation, so the harness sees the wait);
    // throws platform::Error with the failure.
    Arguments callAndWait(const std::string& operation, Arguments arguments) const;

private:
    friend class Connection;
    RemoteProxy(std::shared_ptr<Connection> connection, ErrorHandler onError)
        : connection_(std::move(connection)), onError_(std::move(onError)) {}
    std::shared_ptr<Connection> connection_;
    ErrorHandler onError_;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // A connection to the service listening at the socket. Nothing happens
    // until resume().
    static std::shared_ptr<Connection> toService(std::filesystem::path socket);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Set these before resume().
    void setRemoteInterface(Interface interface);
    void setExportedInterface(Interface interface);
    void setExportedObject(std::shared_ptr<ExportedObject> object);
    // The other side went away; a later message connects again (client side).
    void setInterruptionHandler(std::function<void()> handler);
    // The connection cannot be formed or has ended for good. Runs once.
    void setInvalidationHandler(std::function<void()> handler);

    // Connects (client side) or starts reading (accepted side).
    void resume();
    // Ends the connection for good; pending calls fail with connectionInvalid().
    void invalidate();

    std::shared_ptr<RemoteProxy> remoteObjectProxy(ErrorHandler onError);

    // The peer's process id, while connected.
    std::optional<pid_t> peerPid() const;

private:
    friend class RemoteProxy;
    friend class Listener;
    friend class Reply;
    enum class State { created, connected, interrupted, invalid };
    struct Pending {
        ErrorHandler onError;
        ReplyHandler onReply;
        const Operation* operation;
    };

    Connection(std::filesystem::path socket, int acceptedFd, Limits limits);
    bool connectLocked();
    void startReader(int fd);
    void readLoop(int fd);
    enum class Read { frame, ended, stalled, silent, overLimit };
    Read readFrame(int fd, bool first, std::string& payload);
    bool waitForCallBudget();
    bool admit(const Frame& head, uint32_t valueCount);
    void endReading(int fd, bool malformed);
    bool handleFrame(Frame frame);
    void post(Frame frame, const ErrorHandler& onError, ReplyHandler onReply);
    bool write(int fd, uint64_t generation, const EncodedFrame& frame);
    void sendReply(uint64_t id, Arguments values, std::optional<ErrorObject> failure);
    void failLater(ErrorObject error, ErrorHandler onError, ReplyHandler onReply);

    const std::filesystem::path socket_;
    const bool accepted_;
    const Limits limits_;
    // Incoming calls of this connection not yet replied to; guarded by the
    // process-wide budget lock, shared with the replies that count down.
    const std::shared_ptr<size_t> callsInFlight_ = std::make_shared<size_t>(0);
    std::atomic<bool> ending_{false};  // wakes a reader waiting for the budget

    mutable std::mutex mutex_;
    State state_ = State::created;
    int fd_ = -1;
    pid_t peerPid_ = 0;
    uint64_t nextId_ = 1;
    std::unordered_map<uint64_t, Pending> pending_;
    Interface remoteInterface_;
    Interface exportedInterface_;
    std::shared_ptr<ExportedObject> exportedObject_;
    std::function<void()> onInterruption_;
    std::function<void()> onInvalidation_;

    std::mutex writeMutex_;
    int writeFd_ = -1;  // the descriptor writes may use; -1 once it closes
    // Counts the sockets of this connection (changed under both locks), so a
    // write meant for an ended socket never reaches a new one that got the
    // same descriptor number.
    uint64_t generation_ = 0;
};

// Accepts connections on a service's socket: one bound here, or the one that
// systemd passes when it starts the service for its socket unit.
class Listener {
public:
    using AcceptHandler = std::function<bool(const std::shared_ptr<Connection>& connection)>;

    // Takes the socket systemd passed (LISTEN_FDS) when it listens on this
    // path, else binds the path (mode 0600 in a private directory). Binding
    // happens under an exclusive lock on "<socket>.lock", held while the
    // listener lives, so of two processes starting at once only one serves.
    // Throws platform::Error when the socket cannot be set up or another
    // process already serves it.
    static std::unique_ptr<Listener> forService(const std::filesystem::path& socket);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Called on the listener's thread for every connection of a peer with
    // our uid: configure and resume it, and return true to keep it.
    void setAcceptHandler(AcceptHandler handler);
    // For connections accepted from now on.
    void setLimits(Limits limits);
    void resume();
    void invalidate();
    bool isSocketActivated() const { return activated_; }

private:
    Listener(std::filesystem::path socket, int fd, int lockFd, bool activated);

    struct Shared;
    std::filesystem::path socket_;
    std::shared_ptr<Shared> shared_;
    bool activated_;
    int lockFd_;
};

// How many reader and listener threads still run; a program (or a test)
// that ends waits for none, so no handler runs while the process exits.
int runningThreads();

// The user's runtime folder: $XDG_RUNTIME_DIR, else "runtime" in the user's
// cache folder ($XDG_CACHE_HOME or ~/.cache), a place no other user can
// create first; created 0700 and checked to be ours, private and not a
// link. Throws platform::Error otherwise.
std::filesystem::path runtimeDirectory();

// The socket of a service: <runtime dir>/<group>/<service>. The group folder
// is created 0700 and must be ours and not a link; throws platform::Error
// otherwise.
std::filesystem::path serviceSocketPath(const std::string& group, const std::string& serviceName);

// Text from a peer made safe for one log line: control characters escaped,
// cut to `limit` bytes.
std::string printable(std::string_view text, size_t limit = 80);

}  // namespace platform::xpc
