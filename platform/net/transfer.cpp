#include "platform/net/transfer.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/timer.hpp"
#include "platform/net/curl_library.hpp"
#include "platform/net/http.hpp"
#include "platform/net/url.hpp"

namespace platform::net {

namespace {

// A line break in a header field would end its line and start another
// field; curl would cut the line at a NUL.
bool endsAHeaderLine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

constexpr int kMaxRedirects = 16;

// The sizes curl takes for its upload buffer.
constexpr size_t kMinUploadBuffer = 16 * 1024;
constexpr size_t kMaxUploadBuffer = 2 * 1024 * 1024;

// Only the network thread calls libcurl, which it loads.
const CurlLibrary& curl() { return CurlLibrary::load(); }

URLError::Code codeOf(CURLcode result) {
    switch (result) {
        case CURLE_UNSUPPORTED_PROTOCOL: return URLError::unsupportedURL;
        case CURLE_URL_MALFORMAT: return URLError::badURL;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return URLError::cannotFindHost;
        case CURLE_COULDNT_CONNECT: return URLError::cannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT: return URLError::timedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED: return URLError::secureConnectionFailed;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3: return URLError::networkConnectionLost;
        case CURLE_TOO_MANY_REDIRECTS: return URLError::httpTooManyRedirects;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING: return URLError::badServerResponse;
        case CURLE_FILESIZE_EXCEEDED: return URLError::dataLengthExceedsMaximum;
        case CURLE_ABORTED_BY_CALLBACK: return URLError::cancelled;
        default: return URLError::unknown;
    }
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

// The network thread: one curl multi handle, driven by commands posted from
// any thread. It loads libcurl when the first transfer starts.
class Engine {
public:
    static Engine& shared() {
        // Never destroyed: transfers may still run while the process exits.
        static Engine* engine = new Engine;
        return *engine;
    }

    // A command posted before the thread has loaded libcurl waits in the
    // queue, which the thread empties first.
    void post(std::function<void()> command) {
        CURLM* multi = nullptr;
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(std::move(command));
            multi = multi_;
        }
        if (multi) curl().multi_wakeup(multi);
    }

    void attach(const std::shared_ptr<Transfer>& transfer) {
        running_[transfer->easy_] = transfer;
        curl().multi_add_handle(multi_, static_cast<CURL*>(transfer->easy_));
    }

    void detach(Transfer& transfer) {
        if (!transfer.easy_) return;
        auto* easy = static_cast<CURL*>(transfer.easy_);
        curl().multi_remove_handle(multi_, easy);
        curl().easy_cleanup(easy);
        curl().slist_free_all(static_cast<curl_slist*>(transfer.headerList_));
        transfer.easy_ = nullptr;
        transfer.headerList_ = nullptr;
        running_.erase(easy);  // may drop the last reference: the caller holds one
    }

private:
    Engine() {
        std::thread([this] {
            pthread_setname_np(pthread_self(), "network");
            CURLM* multi = curl().multi_init();
            {
                std::lock_guard lock(mutex_);
                multi_ = multi;
            }
            loop();
        }).detach();
    }

    void loop() {
        for (;;) {
            {
                // Gone before the thread sleeps: a command holds its
                // transfer, and with it the request sent.
                std::deque<std::function<void()>> commands;
                {
                    std::lock_guard lock(mutex_);
                    commands.swap(commands_);
                }
                for (auto& command : commands) command();
            }
            int stillRunning = 0;
            curl().multi_perform(multi_, &stillRunning);
            int queued = 0;
            while (CURLMsg* message = curl().multi_info_read(multi_, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto it = running_.find(message->easy_handle);
                if (it == running_.end()) continue;
                auto transfer = it->second;
                transfer->done(message->data.result);
            }
            // With nothing to transfer the thread sleeps until a command
            // wakes it, so an idle program is never woken by it.
            curl().multi_poll(multi_, nullptr, 0, running_.empty() ? kIdleWait : 1000, nullptr);
        }
    }

    // curl takes no endless wait: a day, then it looks again.
    static constexpr int kIdleWait = 24 * 60 * 60 * 1000;

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> commands_;
    std::unordered_map<void*, std::shared_ptr<Transfer>> running_;
};

// The idle time-outs of every transfer, watched by one timer on the main
// queue: it comes due at the earliest deadline, cancels what is due and
// waits again for the next, so many transfers never take a thread each and
// an idle program keeps none.
class IdleTimeOuts {
public:
    static IdleTimeOuts& shared() {
        // Never destroyed: transfers may still run while the process exits.
        static auto* timeOuts = new IdleTimeOuts;
        return *timeOuts;
    }

    void watch(const std::shared_ptr<Transfer>& transfer) {
        if (transfer->timeout_ <= Duration::zero()) return;
        std::lock_guard lock(mutex_);
        watched_[transfer.get()] = transfer;
        const TimePoint deadline = transfer->idleDeadline();
        if (!nextLook_ || deadline < *nextLook_) {
            nextLook_ = deadline;
            timer_.scheduleAt(deadline);
        }
    }

    void forget(const Transfer* transfer) {
        std::lock_guard lock(mutex_);
        watched_.erase(transfer);
    }

private:
    // On the main thread: only looks and hands the cancels to the network
    // thread.
    void look() {
        // Let go of after the lock: the last hold on a transfer may be one
        // of these, and a transfer that goes forgets itself.
        std::vector<std::shared_ptr<Transfer>> looked, due;
        {
            std::lock_guard lock(mutex_);
            const TimePoint now = Clock::current().now();
            nextLook_.reset();
            for (auto it = watched_.begin(); it != watched_.end();) {
                auto transfer = it->second.lock();
                const TimePoint deadline = transfer ? transfer->idleDeadline() : now;
                if (!transfer || now >= deadline) {
                    if (transfer) due.push_back(std::move(transfer));
                    it = watched_.erase(it);
                    continue;
                }
                nextLook_ = nextLook_ ? std::min(*nextLook_, deadline) : deadline;
                looked.push_back(std::move(transfer));
                ++it;
            }
            if (nextLook_) timer_.scheduleAt(*nextLook_);
        }
        for (auto& transfer : due) transfer->cancel(URLError::timedOut);
    }

    std::mutex mutex_;
    std::unordered_map<const Transfer*, std::weak_ptr<Transfer>> watched_;
    std::optional<TimePoint> nextLook_;  // when the timer comes due
    Timer timer_{[this] { look(); }};
};

void prepareForTransfers() { Engine::shared(); }

std::shared_ptr<Transfer> Transfer::start(Request request, std::shared_ptr<Sink> sink) {
    Engine& engine = Engine::shared();
    auto transfer = std::make_shared<Transfer>(std::move(request), std::move(sink));
    transfer->sink_->started(transfer);
    transfer->touch();
    IdleTimeOuts::shared().watch(transfer);
    engine.post([transfer] { transfer->launch(); });
    return transfer;
}

Transfer::Transfer(Request request, std::shared_ptr<Sink> sink)
    : origin_(originOf(request.url)), timeout_(request.timeout), request_(std::move(request)), sink_(std::move(sink)) {}

Transfer::~Transfer() { IdleTimeOuts::shared().forget(this); }

void Transfer::cancel(URLError::Code code) {
    Engine::shared().post([self = shared_from_this(), code] {
        if (self->state_ == State::finished) return;
        Engine::shared().detach(*self);
        self->finish(URLError::objectFor(code, self->request_.url));
    });
}

void Transfer::resume() {
    Engine::shared().post([self = shared_from_this()] {
        if (self->state_ != State::running || !self->paused_ || !self->easy_) return;
        self->paused_ = false;
        self->touch();
        // May hand over the kept bytes at once, and pause again.
        curl().easy_pause(static_cast<CURL*>(self->easy_), CURLPAUSE_CONT);
    });
}

void Transfer::touch() { lastActivity_.store(Clock::current().now().time_since_epoch().count()); }

void Transfer::launch() {
    if (state_ == State::finished) return;
    if (auto refused = checkURL(request_.url)) {
        finish(URLError::objectFor(*refused, request_.url));
        return;
    }
    for (const auto& [name, value] : request_.headers.fields()) {
        if (endsAHeaderLine(name) || endsAHeaderLine(value)) {
            ErrorObject refused(URLError::kDomain, URLError::unknown,
                                "A request header holds a line break or NUL character, so the request was not sent.");
            refused.userInfo[URLError::kFailingURLKey] = request_.url;
            finish(refused);
            return;
        }
    }
    CURL* easy = curl().easy_init();
    easy_ = easy;
    reply_ = Response{};
    redirectPending_ = false;
    paused_ = false;
    uploaded_ = 0;

    curl().easy_setopt(easy, CURLOPT_URL, request_.url.c_str());
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onData);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl().easy_setopt(easy, CURLOPT_XFERINFODATA, this);

    const std::string& method = request_.method;
    if (method == "GET") {
        curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // The body is sent from the request, which the transfer keeps while
        // curl has it: a large body is not copied.
        curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
        curl().easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.c_str());
        // A body up to curl's largest upload buffer goes out in one write:
        // with the default 64 KB, a larger one takes a write and a wait
        // for the socket per piece.
        curl().easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE,
                           static_cast<long>(std::clamp<size_t>(request_.body.size(), kMinUploadBuffer, kMaxUploadBuffer)));
        if (method != "POST") curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request_.headers.fields()) {
        // "Name;" is curl's way of sending a field with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl().slist_append(list, line.c_str());
    }
    // No "Expect: 100-continue" round trip before a body.
    if (!request_.headers.get("Expect")) list = curl().slist_append(list, "Expect:");
    headerList_ = list;
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    state_ = State::running;
    Engine::shared().attach(shared_from_this());
}

size_t Transfer::onHeader(char* bytes, size_t size, size_t count, void* opaque) {
    auto* self = static_cast<Transfer*>(opaque);
    size_t n = size * count;
    self->touch();
    if (self->replyBegan_) return n;  // trailers
    std::string_view line(bytes, n);
    if (line.starts_with("HTTP/")) {
        self->reply_ = Response{};
        return n;
    }
    std::string text = trim(line);
    if (text.empty()) {
        auto* easy = static_cast<CURL*>(self->easy_);
        long status = 0;
        curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return n;  // an interim reply; the real one follows
        self->reply_.statusCode = status;
        char* url = nullptr;
        curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        if (url) self->reply_.url = url;
        if (isRedirect(status) && self->reply_.headers.get("Location")) {
            self->redirectPending_ = true;
            return n;
        }
        self->replyBegan_ = true;
        self->sink_->response(self->reply_);
        return n;
    }
    auto colon = text.find(':');
    if (colon != std::string::npos) self->reply_.headers.add(text.substr(0, colon), trim(text.substr(colon + 1)));
    return n;
}

size_t Transfer::onData(char* bytes, size_t size, size_t count, void* opaque) {
    auto* self = static_cast<Transfer*>(opaque);
    size_t n = size * count;
    self->touch();
    if (!self->replyBegan_) return n;  // the body of a redirect
    if (self->sink_->isBehind()) {
        self->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes for the resume
    }
    self->received_ += n;
    if (self->request_.maxResponseBytes && self->received_ > *self->request_.maxResponseBytes) {
        self->abortError_ = URLError::objectFor(URLError::dataLengthExceedsMaximum, self->request_.url);
        return 0;
    }
    if (auto failure = self->sink_->data(bytes, n)) {
        self->abortError_ = std::move(failure);
        return 0;
    }
    return n;
}

int Transfer::onProgress(void* opaque, long long, long long, long long, long long ulNow) {
    auto* self = static_cast<Transfer*>(opaque);
    if (ulNow != self->uploaded_) {
        self->uploaded_ = ulNow;
        self->touch();
    }
    return 0;
}

void Transfer::done(int curlResult) {
    auto result = static_cast<CURLcode>(curlResult);
    std::optional<std::string> location;
    if (result == CURLE_OK && redirectPending_) {
        char* target = nullptr;
        curl().easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_REDIRECT_URL, &target);
        if (target) location = target;
    }
    auto keep = shared_from_this();
    Engine::shared().detach(*this);
    if (result != CURLE_OK) {
        finish(abortError_ ? *abortError_ : URLError::objectFor(codeOf(result), request_.url));
    } else if (redirectPending_) {
        followRedirect(std::move(location));
    } else if (!replyBegan_) {
        finish(URLError::objectFor(URLError::badServerResponse, request_.url));
    } else {
        finish(std::nullopt);
    }
}

void Transfer::followRedirect(std::optional<std::string> location) {
    if (!location) {
        finish(URLError::objectFor(URLError::badURL, request_.url));
        return;
    }
    if (++redirects_ > kMaxRedirects) {
        finish(URLError::objectFor(URLError::httpTooManyRedirects, request_.url));
        return;
    }
    Request next = request_;
    next.url = *location;
    long status = reply_.statusCode;
    if ((status == 303 && next.method != "HEAD") || ((status == 301 || status == 302) && next.method == "POST")) {
        next.method = "GET";
        next.body.clear();
        next.headers.remove("Content-Type");
        next.headers.remove("Content-Length");
    }
    redirectTarget_ = next.url;
    if (request_.staysInItsOrigin && originOf(next.url) != origin_) {
        declineRedirect();
        return;
    }
    state_ = State::redirecting;
    sink_->redirect(reply_, std::move(next), [self = shared_from_this()](std::optional<Request> decided) {
        Engine::shared().post([self, decided = std::move(decided)]() mutable {
            self->resumeAfterRedirect(std::move(decided));
        });
    });
}

void Transfer::resumeAfterRedirect(std::optional<Request> decided) {
    if (state_ == State::finished) return;
    if (!decided) {
        declineRedirect();
        return;
    }
    Request next = std::move(*decided);
    if (originOf(next.url) != origin_) next.headers.remove("Authorization");
    request_ = std::move(next);
    launch();
}

// The redirect reply is the answer, with where it pointed.
void Transfer::declineRedirect() {
    reply_.declinedRedirect = redirectTarget_;
    replyBegan_ = true;
    sink_->response(reply_);
    finish(std::nullopt);
}

void Transfer::finish(std::optional<ErrorObject> error) {
    state_ = State::finished;
    IdleTimeOuts::shared().forget(this);
    auto sink = std::move(sink_);
    std::optional<Response> reply;
    if (replyBegan_) reply = reply_;
    if (sink) sink->complete(reply, error);
}

}  // namespace platform::net
