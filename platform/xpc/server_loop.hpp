#pragma once
// The one thread that serves a listener: it accepts peers and reads the
// frames of every accepted connection without blocking, in one poll loop, so
// the service's threads do not grow with its clients. A whole frame is
// handled on a few handler threads, one frame at a time per connection, in
// the order they came. Replies the socket does not take at once wait in
// their connection's queue and are sent from here as the peer reads.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/xpc/threads.hpp"

namespace platform::xpc {

class Connection;

class ServerLoop : public std::enable_shared_from_this<ServerLoop> {
public:
    // Called on the loop's thread with each accepted peer's descriptor.
    using Accept = std::function<void(int peer, ServerLoop& loop)>;
    // Handler threads for the frames of every connection. Handlers only
    // compute and queue: none waits for a peer, a reply or the disk.
    static constexpr size_t kHandlerThreads = 2;

    ServerLoop(int listening, Accept accept);
    ~ServerLoop();
    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

    void start();
    // Any thread: the listening socket is closed (never shut down: one that
    // systemd passed goes on listening for the next start). Connections
    // accepted are served until they end; then the thread ends.
    void stopListening();
    // Any thread: reads the connection's frames from now on.
    void add(std::shared_ptr<Connection> connection, int fd);
    // Any thread: looks again at what may be read.
    void wake();
    // A call was answered or a frame's bytes were given back: loops holding
    // back a connection for either budget look again.
    static void budgetFreed();

private:
    struct Reader;
    enum class Step { more, frame, ended, overLimit };
    using Readers = std::unordered_map<const Connection*, Reader>;

    void run();
    void takeChanges();
    bool mayRead(Reader& reader);
    Step readSome(Reader& reader);
    bool dispatch(Reader& reader);
    Readers::iterator end(Readers::iterator it, bool malformed);
    void acceptOne();
    void handled(const Connection* connection, bool ok);

    int wake_;
    int listening_;
    Accept accept_;
    std::optional<std::chrono::steady_clock::time_point> acceptPausedUntil_;
    Readers readers_;  // the loop's thread only
    HandlerThreads handlers_{kHandlerThreads};
    std::atomic<bool> holdingBack_{false};  // a reader waits for a budget

    std::mutex mutex_;
    bool stopListening_ = false;
    std::vector<std::pair<std::shared_ptr<Connection>, int>> added_;
    std::vector<std::pair<const Connection*, bool>> handled_;
};

}  // namespace platform::xpc
