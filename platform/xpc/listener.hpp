#pragma once
// The service's side of its socket: accepts connections of peers with our
// uid and hands each to the service.
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/xpc/connection.hpp"

namespace platform::xpc {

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
    static bool closeIdlest(std::vector<std::weak_ptr<Connection>>& accepted);

    struct Shared;
    std::filesystem::path socket_;
    std::shared_ptr<Shared> shared_;
    bool activated_;
    int lockFd_;
};

}  // namespace platform::xpc
