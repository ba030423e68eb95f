#pragma once
// For benchmarks of the real program: a chat-completions server on
// 127.0.0.1 that streams each answer as fast as the client takes it (or
// paced), and sees the moment the client closes the connection at once,
// from a thread that only watches for it; and an image server that
// accepts and never answers.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench_support {

using StreamClock = std::chrono::steady_clock;

// A socket listening on 127.0.0.1 at a port the system picks.
inline int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4096) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Waits for a connection on `fd` until `stop`; -1 then.
inline int acceptUntil(int fd, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0) return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

class StreamServer {
public:
    // The answer to each request: `count` pieces of content, `delay`
    // before each.
    struct Answer {
        std::function<std::string(size_t)> piece;
        size_t count = 0;
        std::chrono::microseconds delay{0};
    };
    // One request and its answer, in the steady clock's time.
    struct Exchange {
        StreamClock::time_point requested;
        size_t sent = 0;                                  // pieces written
        std::optional<StreamClock::time_point> firstSent; // the first piece written
        std::optional<StreamClock::time_point> finished;  // the last byte written
        std::optional<StreamClock::time_point> closed;    // the client closed
    };

    StreamServer() : listener_(listenOnLoopback(port_)), acceptor_([this] { acceptAll(); }) {}
    ~StreamServer() {
        stop_ = true;
        acceptor_.join();
        for (auto& connection : connections_) connection.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void setAnswer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::make_shared<Answer>(std::move(answer));
    }
    // The streamed answers so far.
    std::vector<Exchange> exchanges() {
        std::lock_guard lock(mutex_);
        return exchanges_;
    }

private:
    void acceptAll() {
        while (!stop_) {
            const int fd = acceptUntil(listener_, stop_);
            if (fd >= 0) connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // The request's head and body; empty when the client went first.
    static std::string readRequest(int fd) {
        std::string request;
        char buffer[65536];
        size_t headEnd = std::string::npos, length = 0;
        for (;;) {
            if (headEnd != std::string::npos && request.size() >= headEnd + 4 + length) return request;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return {};
            request.append(buffer, size_t(n));
            if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
                std::string head = request.substr(0, headEnd);
                for (auto& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
                if (auto at = head.find("content-length:"); at != std::string::npos) {
                    length = std::stoul(head.substr(at + 15));
                }
            }
        }
    }

    static bool sendAll(int fd, const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += size_t(n);
        }
        return true;
    }

    static std::string event(const std::string& content) {
        const nlohmann::json chunk = {
            {"id", "chatcmpl-bench"},
            {"object", "chat.completion.chunk"},
            {"choices", {{{"index", 0}, {"delta", {{"content", content}}}, {"finish_reason", nullptr}}}}};
        return "data: " + chunk.dump() + "\n\n";
    }

    void serve(int fd) {
        const std::string request = readRequest(fd);
        if (request.rfind("POST ", 0) != 0) {
            const std::string body = R"({"object":"list","data":[{"id":"bench","object":"model"}]})";
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            ::close(fd);
            return;
        }
        std::shared_ptr<Answer> answer;
        size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            answer = answer_;
            index = exchanges_.size();
            exchanges_.push_back(Exchange{StreamClock::now(), 0, std::nullopt, std::nullopt, std::nullopt});
        }
        // Sees the client's close while the writes go on.
        std::thread watch([&] {
            while (!stop_) {
                pollfd closed{fd, POLLRDHUP, 0};
                if (::poll(&closed, 1, 20) > 0) {
                    std::lock_guard lock(mutex_);
                    exchanges_[index].closed = StreamClock::now();
                    return;
                }
            }
        });
        bool open = sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" +
                                    event(""));
        for (size_t i = 0; open && answer && i < answer->count && !stop_; ++i) {
            if (answer->delay.count() > 0) std::this_thread::sleep_for(answer->delay);
            open = sendAll(fd, event(answer->piece(i)));
            std::lock_guard lock(mutex_);
            if (open) exchanges_[index].sent = i + 1;
            if (open && i == 0) exchanges_[index].firstSent = StreamClock::now();
        }
        if (open && sendAll(fd, "data: [DONE]\n\n")) {
            std::lock_guard lock(mutex_);
            exchanges_[index].finished = StreamClock::now();
        }
        // The client reads to the end, then closes.
        ::shutdown(fd, SHUT_WR);
        watch.join();
        ::close(fd);
    }

    int port_ = 0;
    int listener_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::shared_ptr<Answer> answer_;
    std::vector<Exchange> exchanges_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// Takes every connection and never answers.
class SilentServer {
public:
    SilentServer() : listener_(listenOnLoopback(port_)), acceptor_([this] {
        while (!stop_) {
            const int fd = acceptUntil(listener_, stop_);
            if (fd >= 0) {
                std::lock_guard lock(mutex_);
                held_.push_back(fd);
            }
        }
    }) {}
    ~SilentServer() {
        stop_ = true;
        acceptor_.join();
        for (int fd : held_) ::close(fd);
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    size_t connections() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    int port_ = 0;
    int listener_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<int> held_;
    std::thread acceptor_;
};

}  // namespace bench_support
