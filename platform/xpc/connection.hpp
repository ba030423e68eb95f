#pragma once
// platform/xpc: the service socket: connections, listener, proxies and
// replies between the programs of one user.
//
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
// - Handlers, replies and incoming messages of a connection run one at a
//   time, in order: on a client's reader thread, or on one of the few
//   handler threads that serve every connection a listener accepted (one
//   poll loop reads them all). A handler must not wait there for another
//   reply of the same connection, and should not wait long at all. The
//   service never waits for a peer to read: a reply the socket does not
//   take at once is queued and sent, in order, as the peer reads, and the
//   peer's next call is read only once its replies are out.
// - A peer sets neither our memory nor our threads: a frame's buffer grows
//   with the bytes that arrive, the bytes of large frames being read are
//   bounded for the process, values are built only for an operation's own
//   arity, and calls in flight are bounded (see Limits).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/xpc/interface.hpp"
#include "platform/xpc/proxy.hpp"

namespace platform::xpc {

// Bounds that keep peers from setting the service's memory, threads and
// descriptors; a service sets them on its listener.
struct Limits {
    // Accepted connections open at once, each holding a descriptor. Past it
    // the connection idle longest, with no call in flight, is closed to make
    // room; when every one is busy a new connection is closed as it is
    // accepted.
    size_t connections = 64;
    // Incoming calls whose replies are not sent yet. At a bound the next
    // frame is not read, so work queues in the peers' sockets.
    size_t callsPerConnection = 8;
    size_t callsInProcess = 64;
    // An accepted connection that has sent no frame this long is closed.
    std::chrono::milliseconds firstFrame{10'000};
    // A frame that has begun to arrive must be whole within this.
    std::chrono::milliseconds frameRead{10'000};
    // Bytes of frames over kReadStep being read at once, across the process:
    // room for one frame of the largest size. A frame past it waits (within
    // its time) until others are done.
    size_t frameBytesInProcess = kMaxFrameBytes;
};

class ServerLoop;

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
    friend class ServerLoop;
    enum class State { created, connected, interrupted, invalid };
    struct Pending {
        ErrorHandler onError;
        ReplyHandler onReply;
        const Operation* operation;
    };

    Connection(std::filesystem::path socket, int acceptedFd, Limits limits);
    // Since when an accepted connection has neither received nor answered
    // anything; nothing while a frame arrives or waits, or a call is in flight.
    std::optional<std::chrono::steady_clock::time_point> idleSince() const;
    // Gives the listener its place back at once, then ends the connection.
    void closeToMakeRoom();
    void touch();
    bool connectLocked();
    void startReader(int fd);
    void readLoop(int fd);
    // An accepted connection may read another call within the call budgets.
    bool mayTakeAnotherCall() const;
    // Takes a place in the call budgets for a call read whole; false when
    // there is none.
    bool takeCall();
    // Decodes and handles one frame, for a call with the place `callTaken`
    // says was taken for it; false when the frame ends the connection.
    bool handleIncoming(std::string payload, bool callTaken);
    bool admit(const Frame& head, uint32_t valueCount);
    void endReading(int fd, bool malformed);
    bool handleFrame(Frame frame, bool& callTaken);
    void post(Frame frame, const ErrorHandler& onError, ReplyHandler onReply);
    struct Outgoing;
    // Sends the frame on the socket `generation` counted. A client waits
    // until it is out; an accepted connection never waits for its peer:
    // what the socket does not take at once is queued, in order, for the
    // loop to send as the peer reads.
    bool write(int fd, uint64_t generation, std::unique_ptr<Outgoing> frame);
    // The loop's thread, once the socket is writable: sends what is queued.
    void flushOutgoing();
    void sendReply(uint64_t id, Arguments values, std::optional<ErrorObject> failure);
    void failLater(ErrorObject error, ErrorHandler onError, ReplyHandler onReply);

    const std::filesystem::path socket_;
    const bool accepted_;
    const Limits limits_;
    // Incoming calls of this connection not yet replied to; guarded by the
    // process-wide budget lock, shared with the replies that count down.
    const std::shared_ptr<size_t> callsInFlight_ = std::make_shared<size_t>(0);
    // Held while an accepted connection may read: the listener counts these.
    std::shared_ptr<void> listenerSlot_;
    // The loop that reads an accepted connection.
    std::weak_ptr<ServerLoop> loop_;
    std::atomic<bool> ending_{false};  // the loop ends it at its next look
    std::atomic<bool> receiving_{false};  // a frame has begun to arrive
    std::atomic<std::chrono::steady_clock::rep> lastActive_{0};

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
    // Frames queued for an accepted peer, oldest first; under writeMutex_.
    std::deque<std::unique_ptr<Outgoing>> outgoing_;
    std::atomic<bool> outgoingWaiting_{false};  // outgoing_ holds a frame
};

}  // namespace platform::xpc
