#pragma once
// The provider's account service for tests: "/register_user/" answers with a
// scripted status and body and keeps every request body it received.
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/loopback/loopback_server.hpp"

namespace fakes {

class AccountServer {
public:
    AccountServer();
    void setReply(int status, std::string body);
    std::string baseUrl() const { return server_.url(); }
    // The request bodies and their Content-Type headers, in arrival order.
    std::vector<std::string> bodies() const;
    std::vector<std::string> contentTypes() const;

private:
    LoopbackServer server_;
    mutable std::mutex mutex_;
    int status_ = 200;
    std::string body_ = R"({"api_key":"fake-api-key"})";
    std::vector<std::string> bodies_, contentTypes_;
};

}  // namespace fakes
