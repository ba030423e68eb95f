#pragma once
// A port on 127.0.0.1 that refuses every connection while the object lives:
// bound and never listening, so no other program can take it meanwhile.
#include <string>

namespace testing_support {

class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>".
    std::string url() const;

private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace testing_support
