#pragma once
// One HTTP exchange on the network thread (internal to platform/net).
// A transfer reports to its sink on the network thread; fetch, download and
// StreamTask are sinks of their own.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/http.hpp"

namespace platform::net {

class Transfer;

class Sink {
public:
    virtual ~Sink() = default;
    // Before the transfer starts.
    virtual void started(const std::shared_ptr<Transfer>& /*transfer*/) {}
    // True while the receiver is behind: the transfer stops reading and
    // keeps the bytes it holds until Transfer::resume().
    virtual bool isBehind() { return false; }
    virtual void response(const Response& response) = 0;
    // A failure returned here ends the transfer with it.
    virtual std::optional<ErrorObject> data(const char* bytes, size_t size) = 0;
    // Calls decide (from any thread) with the request to follow, or nothing.
    virtual void redirect(const Response& redirect, Request proposed,
                          std::function<void(std::optional<Request>)> decide) = 0;
    // Exactly once, last.
    virtual void complete(const std::optional<Response>& response, const std::optional<ErrorObject>& error) = 0;
};

class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    static std::shared_ptr<Transfer> start(Request request, std::shared_ptr<Sink> sink);
    Transfer(Request request, std::shared_ptr<Sink> sink);
    ~Transfer();
    // Any thread; ends the transfer with the code unless it has ended.
    void cancel(URLError::Code code);
    // Any thread; reading goes on after the sink was behind.
    void resume();

private:
    friend class Engine;
    friend class IdleTimeOuts;
    enum class State { starting, running, redirecting, finished };

    // Network thread only.
    void launch();
    void done(int curlResult);
    void followRedirect(std::optional<std::string> location);
    void resumeAfterRedirect(std::optional<Request> decided);
    void declineRedirect();
    void finish(std::optional<ErrorObject> error);
    void touch();
    // When the transfer times out unless a byte moves first.
    TimePoint idleDeadline() const { return TimePoint(Duration(lastActivity_.load())) + timeout_; }

    static size_t onHeader(char* bytes, size_t size, size_t count, void* self);
    static size_t onData(char* bytes, size_t size, size_t count, void* self);
    static int onProgress(void* self, long long dlTotal, long long dlNow, long long ulTotal, long long ulNow);

    const std::string origin_;
    const Duration timeout_;
    Request request_;
    std::shared_ptr<Sink> sink_;
    State state_ = State::starting;
    void* easy_ = nullptr;
    void* headerList_ = nullptr;
    Response reply_;
    bool replyBegan_ = false;
    bool redirectPending_ = false;
    bool paused_ = false;
    int redirects_ = 0;
    std::string redirectTarget_;
    uint64_t received_ = 0;
    long long uploaded_ = 0;
    std::optional<ErrorObject> abortError_;
    std::atomic<int64_t> lastActivity_{0};
};

}  // namespace platform::net
