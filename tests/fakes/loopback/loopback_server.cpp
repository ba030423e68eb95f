#include "tests/fakes/loopback/loopback_server.hpp"

#include <chrono>
#include <stdexcept>

namespace fakes {

LoopbackServer::LoopbackServer() {
    // One request per connection: a client's idle kept-alive connection would
    // otherwise hold the server's shutdown for the keep-alive time.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A listener that failed never runs: give up instead of waiting forever.
    for (int i = 0; i < 10'000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server_.is_running()) {
        stop();
        throw std::runtime_error("the loopback server did not start");
    }
}

void LoopbackServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool LoopbackServer::holdUntilReleased() {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = holders_++;
    released_.wait(lock, [&] { return stopping_ || releases_ > ticket; });
    return !stopping_;
}

void LoopbackServer::release() {
    {
        std::lock_guard lock(mutex_);
        ++releases_;
    }
    released_.notify_all();
}

}  // namespace fakes
