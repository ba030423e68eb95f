#pragma once
// An HTTP server on 127.0.0.1 with a port chosen by the system, for tests.
// Routes are added before start(); stop() (or the destructor) releases every
// handler that is holding its reply back, then stops the server.
#include <httplib.h>

#include <condition_variable>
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

    // Called by a handler: blocks until release() or stop(). Returns false
    // when the server is stopping.
    bool holdUntilReleased();
    void release();

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    int releases_ = 0;
    bool stopping_ = false;
};

}  // namespace fakes
