#include "quillo/llm/event_source.hpp"

#include <algorithm>
#include <charconv>

#include "platform/core/main_queue.hpp"

namespace quillo {

namespace {

int64_t retryTimeOf(const std::optional<std::string>& time) {
    if (!time) return EventSource::kDefaultRetryTime;
    std::string_view text = *time;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return EventSource::kDefaultRetryTime;
    return value;
}

}  // namespace

std::shared_ptr<EventSource> EventSource::create(platform::net::Request request) {
    return std::shared_ptr<EventSource>(new EventSource(std::move(request)));
}

EventSource::EventSource(platform::net::Request request)
    : urlRequest_(std::move(request)),
      headers_(urlRequest_.headers),
      operationQueue_(std::make_shared<platform::SerialQueue>("EventSource.operationQueue")) {}

EventSource::~EventSource() = default;

std::optional<std::string> EventSource::lastEventId() const {
    std::lock_guard lock(mutex_);
    return lastEventId_;
}

std::string EventSource::errorBody() const {
    std::lock_guard lock(mutex_);
    return errorBody_;
}

std::optional<std::string> EventSource::declinedRedirect() const {
    std::lock_guard lock(mutex_);
    return declinedRedirect_;
}

int64_t EventSource::retryTime() const {
    std::lock_guard lock(mutex_);
    return retryTime_;
}

void EventSource::connect(std::optional<std::string> lastEventId) {
    platform::net::Request request = urlRequest_;
    // Fields of the session: the request's own fields of the same name win.
    auto addDefault = [&](const std::string& name, const std::string& value) {
        if (!request.headers.get(name)) request.headers.set(name, value);
    };
    if (lastEventId) addDefault("Last-Event-Id", *lastEventId);
    addDefault("Accept", "text/event-stream");
    addDefault("Cache-Control", "no-cache");

    std::lock_guard lock(mutex_);
    eventStreamParser_ = std::make_shared<EventStreamParser>();
    streamFailure_.reset();
    errorBody_.clear();
    declinedRedirect_.reset();
    disconnected_ = false;
    errorBodyCut_ = false;
    readyState_ = EventSourceState::connecting;
    urlSession_.cancel();
    urlSession_ = platform::net::StreamTask::start(std::move(request), shared_from_this(), operationQueue_);
}

void EventSource::disconnect() {
    disconnected_ = true;
    readyState_ = EventSourceState::closed;
    {
        std::lock_guard lock(backlog_->mutex);
        if (backlog_->waiter) backlog_->waiter->wake();
    }
    std::lock_guard lock(mutex_);
    urlSession_.cancel();
}

void EventSource::onOpen(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    onOpenCallback_ = std::move(handler);
}

void EventSource::onComplete(CompletionHandler handler) {
    std::lock_guard lock(mutex_);
    onComplete_ = std::move(handler);
}

void EventSource::onMessage(EventHandler handler) {
    std::lock_guard lock(mutex_);
    onMessageCallback_ = std::move(handler);
}

void EventSource::addEventListener(const std::string& event, EventHandler handler) {
    std::lock_guard lock(mutex_);
    eventListeners_[event] = std::move(handler);
}

void EventSource::removeEventListener(const std::string& event) {
    std::lock_guard lock(mutex_);
    eventListeners_.erase(event);
}

std::vector<std::string> EventSource::events() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, handler] : eventListeners_) names.push_back(name);
    return names;
}

std::optional<platform::net::Request> EventSource::willRedirect(const platform::net::Response&,
                                                                platform::net::Request proposed) {
    for (const auto& [name, value] : headers_.fields()) proposed.headers.set(name, value);
    return proposed;
}

void EventSource::didReceiveResponse(const platform::net::Response& response) {
    isErrorReply_ = response.statusCode < 200 || response.statusCode > 299;
    errorBodyBytes_ = 0;
    {
        std::lock_guard lock(mutex_);
        errorBody_.clear();
        declinedRedirect_ = response.declinedRedirect;
    }
    // Only a connecting client opens: a disconnect that got in first, even
    // between a check and the change, keeps it closed and its bytes ignored.
    auto connecting = EventSourceState::connecting;
    if (!readyState_.compare_exchange_strong(connecting, EventSourceState::open)) return;
    platform::MainQueue::async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::function<void()> handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->onOpenCallback_;
        }
        if (handler) handler();
    });
}

void EventSource::didReceiveData(const std::string& bytes) {
    if (readyState_ != EventSourceState::open) return;
    if (isErrorReply_) {
        const size_t room = kMaximumErrorBodyBytes - errorBodyBytes_;
        errorBodyBytes_ += std::min(bytes.size(), room);
        if (bytes.size() > room) {
            // Its first bytes say enough (a message, or the status alone);
            // the rest of the body is not read.
            readyState_ = EventSourceState::closed;
            errorBodyCut_ = true;
            std::lock_guard lock(mutex_);
            errorBody_.append(bytes, 0, room);
            urlSession_.cancel();
            return;
        }
        std::lock_guard lock(mutex_);
        errorBody_ += bytes;
    }
    std::shared_ptr<EventStreamParser> parser;
    {
        std::lock_guard lock(mutex_);
        parser = eventStreamParser_;
    }
    if (!parser) return;
    std::vector<std::string> blocks;
    try {
        blocks = parser->append(bytes);
    } catch (const EventStreamParser::BufferOverflow& overflow) {
        // The stream ends with the failure; nothing further is parsed.
        readyState_ = EventSourceState::closed;
        std::lock_guard lock(mutex_);
        streamFailure_ = overflow.object();
        urlSession_.cancel();
        return;
    }
    for (const auto& block : blocks) {
        auto event = Event::parse(block);
        // A block of comments alone (a keep-alive) is no event; a comment
        // line beside fields is only that line.
        if (!block.empty() && block.front() == ':' && event == Event{}) continue;
        dispatch(std::move(event));
    }
}

void EventSource::dispatch(Event event) {
    EventHandler listener;
    {
        std::lock_guard lock(mutex_);
        lastEventId_ = event.id;
        retryTime_ = retryTimeOf(event.time);
        if (event.event) {
            auto it = eventListeners_.find(*event.event);
            if (it != eventListeners_.end()) listener = it->second;
        }
    }
    if (!event.id && !event.event && !event.data && event.time) return;
    const size_t size = 64 + event.data.value_or("").size() + event.id.value_or("").size();
    if (!event.event || *event.event == "message") {
        postToMain(size, [weak = weak_from_this(), id = event.id, data = event.data] {
            auto self = weak.lock();
            if (!self) return;
            EventHandler handler;
            {
                std::lock_guard lock(self->mutex_);
                handler = self->onMessageCallback_;
            }
            if (handler) handler(id, std::string("message"), data);
        });
    }
    if (listener) {
        postToMain(size, [listener, event = std::move(event)] { listener(event.id, event.event, event.data); });
    }
}

void EventSource::postToMain(size_t size, std::function<void()> handler) {
    {
        std::unique_lock lock(backlog_->mutex);
        while (backlog_->bytes > kMaximumWaitingEventBytes && readyState_ == EventSourceState::open) {
            platform::Parking parking;
            backlog_->waiter = &parking;
            parking.park(lock);
            backlog_->waiter = nullptr;
        }
        backlog_->bytes += size;
    }
    platform::MainQueue::async([backlog = backlog_, size, handler = std::move(handler)] {
        handler();
        std::lock_guard lock(backlog->mutex);
        backlog->bytes -= size;
        if (backlog->waiter && backlog->bytes <= kMaximumWaitingEventBytes / 2) backlog->waiter->wake();
    });
}

void EventSource::didComplete(const std::optional<platform::net::Response>& response,
                              const std::optional<platform::ErrorObject>& error) {
    std::optional<long> status;
    std::optional<bool> reconnect;
    std::optional<platform::ErrorObject> failure;
    {
        std::lock_guard lock(mutex_);
        failure = streamFailure_;
    }
    if (response) {
        status = response->statusCode;
        reconnect = response->statusCode >= 201 && response->statusCode <= 299;
        // Only the user's abort ends a begun reply as complete; a transport
        // failure after the reply began is still a failure.
        if (!failure && error && !disconnected_ && !errorBodyCut_) failure = error;
    } else if (!failure) {
        failure = error;
    }
    platform::MainQueue::async([weak = weak_from_this(), status, reconnect, failure] {
        auto self = weak.lock();
        if (!self) return;
        CompletionHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->onComplete_;
        }
        if (handler) handler(status, reconnect, failure);
    });
}

}  // namespace quillo
