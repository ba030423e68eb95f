#pragma once
// An HTTP server on 127.0.0.1 at a port the system picks, serving on its own
// thread from construction until destruction. Routes are added by the owner
// before start().
#include <httplib.h>

#include <string>
#include <thread>

namespace fakes {

class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& routes() { return server_; }
    // Binds, serves, and returns once the server accepts connections.
    void start();
    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace fakes
