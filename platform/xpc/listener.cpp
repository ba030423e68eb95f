#include "platform/xpc/listener.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/xpc/log.hpp"
#include "platform/xpc/peer.hpp"
#include "platform/xpc/server_loop.hpp"
#include "platform/xpc/threads.hpp"

namespace platform::xpc {

struct Listener::Shared {
    std::mutex mutex;
    int fd = -1;
    // Reads every accepted connection once resumed; it owns the socket then.
    std::shared_ptr<ServerLoop> loop;
    bool resumed = false;
    bool invalidated = false;
    AcceptHandler onAccept;
    Limits limits;
    // Accepted connections whose reader may still run.
    std::shared_ptr<std::atomic<size_t>> open = std::make_shared<std::atomic<size_t>>(0);
    // Refused since the count last went under the limit (the loop's thread).
    size_t refused = 0;
    // The connections accepted, the loop's thread only: one of them may be
    // closed to make room.
    std::vector<std::weak_ptr<Connection>> accepted;

    void accept(int peer, ServerLoop& loop);
};

namespace {

// One open connection, counted while the connection holds it.
struct OpenConnection {
    explicit OpenConnection(std::shared_ptr<std::atomic<size_t>> count) : count(std::move(count)) { ++*this->count; }
    ~OpenConnection() { --*count; }
    std::shared_ptr<std::atomic<size_t>> count;
};

}  // namespace

// Idle clients must not lock out one that calls: the connection idle
// longest, with nothing arriving and no call in flight, is closed. False
// when every connection is busy.
bool Listener::closeIdlest(std::vector<std::weak_ptr<Connection>>& accepted) {
    std::erase_if(accepted, [](const auto& c) { return c.expired(); });
    std::shared_ptr<Connection> idlest;
    std::chrono::steady_clock::time_point since;
    for (const auto& weak : accepted) {
        auto connection = weak.lock();
        if (!connection) continue;
        auto idle = connection->idleSince();
        if (idle && (!idlest || *idle < since)) {
            idlest = std::move(connection);
            since = *idle;
        }
    }
    if (!idlest) return false;
    log().info("XPC listener closes the connection idle longest to make room");
    idlest->closeToMakeRoom();
    return true;
}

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

    // Looking at the socket, replacing a stale one and binding happen under
    // the lock: a second process never replaces the socket the first bound.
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
        // The stale socket, left by a process that ended, is replaced below.
    }
    // The name appears only once the socket listens: bound and set up under
    // a name of its own beside it, then renamed into place, so a client
    // never finds a socket that refuses it.
    const std::filesystem::path binding = socket.string() + ".new";
    auto bindingAddress = socketAddress(binding);
    if (!bindingAddress) throw fail(1, "The socket path is too long: " + socket.string(), fd);
    unlink(binding.c_str());  // left by a process that ended while binding
    if (bind(fd, reinterpret_cast<const sockaddr*>(&*bindingAddress), sizeof *bindingAddress) != 0 ||
        chmod(binding.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0 || rename(binding.c_str(), socket.c_str()) != 0) {
        const int e = errno;
        unlink(binding.c_str());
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
    limits.connections = std::max<size_t>(limits.connections, 1);
    limits.callsPerConnection = std::max<size_t>(limits.callsPerConnection, 1);
    limits.callsInProcess = std::max<size_t>(limits.callsInProcess, 1);
    std::lock_guard lock(shared_->mutex);
    shared_->limits = limits;
}

void Listener::resume() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->resumed || shared_->invalidated) return;
    shared_->resumed = true;
    // The loop holds what accepts until it stops listening.
    shared_->loop = std::make_shared<ServerLoop>(std::exchange(shared_->fd, -1),
                                                 [shared = shared_](int peer, ServerLoop& loop) { shared->accept(peer, loop); });
    shared_->loop->start();
}

void Listener::Shared::accept(int peer, ServerLoop& loop) {
    AcceptHandler handler;
    Limits current;
    {
        std::lock_guard lock(mutex);
        handler = onAccept;
        current = limits;
    }
    // Past the limit, with every connection busy, the peer finds its
    // connection closed and may try again later.
    if (open->load() >= current.connections && !Listener::closeIdlest(accepted)) {
        if (refused++ == 0) {
            log().error("XPC listener refuses connections: %lu are open, the most it serves",
                        static_cast<unsigned long>(current.connections));
        }
        close(peer);
        return;
    }
    if (refused > 0) {
        log().info("XPC listener accepts connections again after refusing %lu",
                   static_cast<unsigned long>(std::exchange(refused, 0)));
    }
    if (!peerIsUs(peer, "listener")) {
        close(peer);
        return;
    }
    auto connection = std::shared_ptr<Connection>(new Connection({}, peer, current));
    connection->listenerSlot_ = std::make_shared<OpenConnection>(open);
    connection->loop_ = loop.weak_from_this();
    if (accepted.size() >= current.connections) {
        std::erase_if(accepted, [](const auto& c) { return c.expired(); });
    }
    accepted.push_back(connection);
    bool keep = false;
    if (handler) guarded("accept", [&] { keep = handler(connection); });
    if (!keep) connection->invalidate();
}

void Listener::invalidate() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->invalidated) return;
    shared_->invalidated = true;
    if (shared_->loop) {
        shared_->loop->stopListening();  // it closes the socket
        shared_->loop.reset();
    } else {
        close(shared_->fd);
        shared_->fd = -1;
    }
    if (!activated_) unlink(socket_.c_str());
    if (lockFd_ >= 0) close(lockFd_);  // the lock goes after the socket's name
    lockFd_ = -1;
}

}  // namespace platform::xpc
