#include "platform/net/http.hpp"

#include <atomic>
#include <cstdio>
#include <strings.h>

#include "platform/net/transfer.hpp"

namespace platform::net {

namespace {

bool sameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string describe(URLError::Code code) {
    switch (code) {
        case URLError::cancelled: return "cancelled";
        case URLError::badURL: return "bad URL";
        case URLError::timedOut: return "The request timed out.";
        case URLError::unsupportedURL: return "unsupported URL";
        case URLError::cannotFindHost: return "A server with the specified hostname could not be found.";
        case URLError::cannotConnectToHost: return "Could not connect to the server.";
        case URLError::networkConnectionLost: return "The network connection was lost.";
        case URLError::httpTooManyRedirects: return "too many HTTP redirects";
        case URLError::badServerResponse: return "bad server response";
        case URLError::insecureConnectionRefused:
            return "The resource could not be loaded because a secure connection is required.";
        case URLError::dataLengthExceedsMaximum: return "resource exceeds maximum size";
        case URLError::secureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case URLError::cannotCreateFile: return "cannot create file";
        case URLError::cannotWriteToFile: return "cannot write to file";
        case URLError::unknown: break;
    }
    return "unknown error";
}

// Collects a reply for fetch() and download() and hands it over at the end.
class CollectingSink final : public Sink {
public:
    CollectingSink(std::FILE* file, FetchHandler done) : file_(file), done_(std::move(done)) {}

    void response(const Response& response) override { result_.response = response; }

    std::optional<ErrorObject> data(const char* bytes, size_t size) override {
        if (!file_) {
            result_.body.append(bytes, size);
        } else if (std::fwrite(bytes, 1, size, file_) != size) {
            return URLError::objectFor(URLError::cannotWriteToFile, result_.response.url);
        }
        return std::nullopt;
    }

    void redirect(const Response&, Request proposed, std::function<void(std::optional<Request>)> decide) override {
        decide(std::move(proposed));
    }

    void complete(const std::optional<Response>&, const std::optional<ErrorObject>& error) override {
        std::optional<ErrorObject> failure = error;
        if (file_ && std::fclose(file_) != 0 && !failure) {
            failure = URLError::objectFor(URLError::cannotWriteToFile, result_.response.url);
        }
        file_ = nullptr;
        auto done = std::move(done_);
        done(std::move(result_), std::move(failure));
    }

private:
    std::FILE* file_;
    FetchHandler done_;
    DataResult result_;
};

// Sends the request and waits for its end; the calling task's cancellation
// cancels the transfer.
DataResult fetchAndWait(Request request, std::FILE* file) {
    Continuation<DataResult> done;
    auto sink = std::make_shared<CollectingSink>(file, [done](DataResult result, std::optional<ErrorObject> failure) {
        if (failure) {
            done.resumeThrowing(URLError(*failure));
        } else {
            done.resume(std::move(result));
        }
    });
    auto transfer = Transfer::start(std::move(request), std::move(sink));
    std::stop_callback onCancel(currentStopToken(), [transfer] { transfer->cancel(URLError::cancelled); });
    return done.wait();
}

// Hands a streamed exchange to its delegate on the delegate queue. Each
// block lets go of the delegate before it returns, so that a delegate that
// owns its queue is never destroyed by the queue's own bookkeeping. While
// more than kMaximumWaitingBytes wait for the delegate the transfer pauses;
// it goes on once half of them are through, so memory stays bounded however
// fast the server sends.
class QueueSink final : public Sink {
public:
    static constexpr size_t kMaximumWaitingBytes = 1024 * 1024;

    QueueSink(std::shared_ptr<StreamDelegate> delegate, std::shared_ptr<SerialQueue> queue)
        : delegate_(std::move(delegate)), queue_(std::move(queue)), state_(std::make_shared<Waiting>()) {}

    void started(const std::shared_ptr<Transfer>& transfer) override { state_->transfer = transfer; }

    bool isBehind() override {
        if (state_->bytes <= kMaximumWaitingBytes) return false;
        state_->paused = true;
        // The delegate may have caught up between the two looks.
        if (state_->bytes > kMaximumWaitingBytes || !state_->paused.exchange(false)) return true;
        return false;
    }

    void response(const Response& response) override {
        queue_->async([d = delegate_, response]() mutable {
            d->didReceiveResponse(response);
            d.reset();
        });
    }

    std::optional<ErrorObject> data(const char* bytes, size_t size) override {
        state_->bytes += size;
        queue_->async([d = delegate_, piece = std::string(bytes, size), state = state_]() mutable {
            d->didReceiveData(piece);
            d.reset();
            state->bytes -= piece.size();
            if (state->bytes <= kMaximumWaitingBytes / 2 && state->paused.exchange(false)) {
                if (auto transfer = state->transfer.lock()) transfer->resume();
            }
        });
        return std::nullopt;
    }

    void redirect(const Response& redirect, Request proposed,
                  std::function<void(std::optional<Request>)> decide) override {
        queue_->async([d = delegate_, redirect, proposed = std::move(proposed), decide = std::move(decide)]() mutable {
            decide(d->willRedirect(redirect, std::move(proposed)));
            d.reset();
        });
    }

    void complete(const std::optional<Response>& response, const std::optional<ErrorObject>& error) override {
        queue_->async([d = delegate_, response, error]() mutable {
            d->didComplete(response, error);
            d.reset();
        });
    }

private:
    struct Waiting {
        std::atomic<size_t> bytes{0};
        std::atomic<bool> paused{false};
        std::weak_ptr<Transfer> transfer;
    };

    std::shared_ptr<StreamDelegate> delegate_;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<Waiting> state_;
};

}  // namespace

void Headers::set(const std::string& name, std::string value) {
    remove(name);
    fields_.emplace_back(name, std::move(value));
}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::remove(const std::string& name) {
    std::erase_if(fields_, [&](const auto& field) { return sameName(field.first, name); });
}

std::optional<std::string> Headers::get(const std::string& name) const {
    for (const auto& [n, v] : fields_) {
        if (sameName(n, name)) return v;
    }
    return std::nullopt;
}

ErrorObject URLError::objectFor(Code code, const std::string& url) {
    ErrorObject object(kDomain, code, describe(code));
    if (!url.empty()) object.userInfo[kFailingURLKey] = url;
    return object;
}

URLError::URLError(Code code, const std::string& url) : Error(objectFor(code, url)) {}

DataResult fetch(Request request) { return fetchAndWait(std::move(request), nullptr); }

void fetch(Request request, FetchHandler done) {
    Transfer::start(std::move(request), std::make_shared<CollectingSink>(nullptr, std::move(done)));
}

Response download(const Request& request, const std::filesystem::path& destination) {
    std::FILE* file = std::fopen(destination.c_str(), "wb");
    if (!file) throw URLError(URLError::cannotCreateFile, request.url);
    return fetchAndWait(request, file).response;
}

StreamTask StreamTask::start(Request request, std::shared_ptr<StreamDelegate> delegate,
                             std::shared_ptr<SerialQueue> delegateQueue) {
    auto sink = std::make_shared<QueueSink>(std::move(delegate), std::move(delegateQueue));
    return StreamTask(Transfer::start(std::move(request), std::move(sink)));
}

void StreamTask::cancel() const {
    if (transfer_) transfer_->cancel(URLError::cancelled);
}

}  // namespace platform::net
