#pragma once
// A TCP listener on 127.0.0.1 that counts the connections made to it and
// closes each at once: it shows whether a client reached a host at all,
// whatever it would have said there (a TLS client fails its handshake).
#include <atomic>
#include <string>
#include <thread>

namespace fakes {

class ConnectionTap {
public:
    ConnectionTap();
    ~ConnectionTap();
    ConnectionTap(const ConnectionTap&) = delete;
    ConnectionTap& operator=(const ConnectionTap&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" followed by the path.
    std::string httpsURL(const std::string& path = "") const;
    int connections() const { return connections_; }

private:
    void acceptUntilStopped();

    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written to end the accepting thread
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace fakes
