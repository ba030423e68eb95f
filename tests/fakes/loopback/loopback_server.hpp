#pragma once
// An HTTP server on 127.0.0.1 with a port chosen by the system, for tests.
// Routes are added before start(); stop() (or the destructor) releases every
// handler that is holding its reply back, then stops the server.
#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace fakes {

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& http() { return server_; }
    void start();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path = "") const;

    // Called by a handler: blocks until release() or stop(). Held handlers
    // are released one per release(), in the order they began to wait (a
    // release that comes first is kept for the next holder). Returns false
    // when the server is stopping.
    bool holdUntilReleased();
    void release();

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    uint64_t holders_ = 0;
    uint64_t releases_ = 0;
    bool stopping_ = false;
};

}  // namespace fakes
