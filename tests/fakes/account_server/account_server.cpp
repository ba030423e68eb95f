#include "tests/fakes/account_server/account_server.hpp"

namespace fakes {

AccountServer::AccountServer() {
    server_.http().Post("/register_user/", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        bodies_.push_back(req.body);
        contentTypes_.push_back(req.get_header_value("Content-Type"));
        res.status = status_;
        res.set_content(body_, "application/json");
    });
    server_.start();
}

void AccountServer::setReply(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
}

std::vector<std::string> AccountServer::bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
}

std::vector<std::string> AccountServer::contentTypes() const {
    std::lock_guard lock(mutex_);
    return contentTypes_;
}

}  // namespace fakes
