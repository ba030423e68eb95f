#pragma once
// A client of one server-sent-event stream carried by one HTTP exchange. It
// never reconnects by itself; it records the last event id and the retry
// time so that a caller could. Network callbacks run one at a time on the
// client's own queue; every handler is called on the main queue.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/task.hpp"
#include "platform/core/waiting.hpp"
#include "platform/net/http.hpp"
#include "quillo/llm/event_stream.hpp"

namespace quillo {

enum class EventSourceState : uint8_t { connecting = 0, open = 1, closed = 2 };

class EventSource : public platform::net::StreamDelegate, public std::enable_shared_from_this<EventSource> {
public:
    using EventHandler = std::function<void(const std::optional<std::string>& id, const std::optional<std::string>& event,
                                            const std::optional<std::string>& data)>;
    // Status code, reconnect flag (true for 201 to 299) and failure.
    using CompletionHandler = std::function<void(std::optional<long> statusCode, std::optional<bool> reconnect,
                                                 std::optional<platform::ErrorObject> error)>;

    static constexpr int64_t kDefaultRetryTime = 3000;
    // The body of a reply outside 200 to 299 is kept up to this size; the
    // exchange then ends with the reply's status.
    static constexpr size_t kMaximumErrorBodyBytes = 64 * 1024;
    // While events of this many bytes wait for the main queue, the client
    // reads no further (and so neither does the exchange).
    static constexpr size_t kMaximumWaitingEventBytes = 256 * 1024;

    static std::shared_ptr<EventSource> create(platform::net::Request request);
    ~EventSource() override;

    const std::string& url() const { return urlRequest_.url; }
    std::optional<std::string> lastEventId() const;
    int64_t retryTime() const;
    const platform::net::Headers& headers() const { return headers_; }
    EventSourceState readyState() const { return readyState_.load(); }
    // The body of a reply outside 200 to 299 as read so far (at most
    // kMaximumErrorBodyBytes), for its error message.
    std::string errorBody() const;
    // The body went on past kMaximumErrorBodyBytes: errorBody() is its start.
    bool errorBodyWasCut() const { return errorBodyCut_; }
    // Where a redirect pointed that the exchange did not follow (one to
    // another origin, for a request that stays in its own).
    std::optional<std::string> declinedRedirect() const;

    void connect(std::optional<std::string> lastEventId = std::nullopt);
    // Closes the client and cancels the exchange. A reply that had begun then
    // ends as complete; one that had not ends with "cancelled".
    void disconnect();

    void onOpen(std::function<void()> handler);
    void onComplete(CompletionHandler handler);
    void onMessage(EventHandler handler);
    void addEventListener(const std::string& event, EventHandler handler);
    void removeEventListener(const std::string& event);
    std::vector<std::string> events() const;

    // The exchange's callbacks, on the client's queue.
    std::optional<platform::net::Request> willRedirect(const platform::net::Response& redirect,
                                                       platform::net::Request proposed) override;
    void didReceiveResponse(const platform::net::Response& response) override;
    void didReceiveData(const std::string& bytes) override;
    void didComplete(const std::optional<platform::net::Response>& response,
                     const std::optional<platform::ErrorObject>& error) override;

private:
    // Events handed to the main queue and not yet handled there.
    struct MainQueueBacklog {
        std::mutex mutex;
        size_t bytes = 0;
        platform::Parking* waiter = nullptr;
    };

    explicit EventSource(platform::net::Request request);
    void dispatch(Event event);
    // Runs the handler on the main queue once the backlog has room.
    void postToMain(size_t size, std::function<void()> handler);

    const platform::net::Request urlRequest_;
    const platform::net::Headers headers_;
    std::atomic<EventSourceState> readyState_{EventSourceState::closed};
    std::atomic<bool> disconnected_{false};
    std::shared_ptr<platform::SerialQueue> operationQueue_;

    mutable std::mutex mutex_;
    std::optional<std::string> lastEventId_;
    int64_t retryTime_ = kDefaultRetryTime;
    std::function<void()> onOpenCallback_;
    CompletionHandler onComplete_;
    EventHandler onMessageCallback_;
    std::map<std::string, EventHandler> eventListeners_;
    std::shared_ptr<EventStreamParser> eventStreamParser_;
    platform::net::StreamTask urlSession_;
    std::optional<platform::ErrorObject> streamFailure_;
    std::shared_ptr<MainQueueBacklog> backlog_ = std::make_shared<MainQueueBacklog>();
    // The delegate queue's own.
    bool isErrorReply_ = false;
    size_t errorBodyBytes_ = 0;
    std::string errorBody_;  // guarded by mutex_
    std::optional<std::string> declinedRedirect_;  // guarded by mutex_
    std::atomic<bool> errorBodyCut_{false};
};

}  // namespace quillo
