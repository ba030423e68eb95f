#pragma once
// platform/net: HTTP requests and streamed bodies over libcurl.
//
// HTTP over libcurl, shaped after what the programs expect of a URL session.
//
//  - fetch(): the whole reply in memory; download(): the body into a file.
//    Both block the calling thread (a task parks on one of our waits, so the
//    manual-time harness sees it as waiting) and end early with "cancelled"
//    when the calling task is cancelled.
//  - StreamTask: the reply handed over in pieces on a serial delegate queue
//    (reply, data, redirect, completion), cancellable from any thread.
//
// Every transfer runs on one network thread. The time-out of a request is an
// idle time-out: the transfer fails with "timed out" when no byte moved for
// that long, however long the whole transfer takes. It is measured on the
// platform clock by a timer on the main queue (tests move it by hand), so
// it needs a running main queue, which the main thread never blocks on a
// transfer.
//
// Only https is spoken, and plain http to loopback addresses (test servers).
// Redirects are followed by us, at most 16, under the same rule; the
// Authorization header never goes to an origin other than the request's own,
// and a request may refuse to leave its origin at all.
//
// Transport failures are URLError values in the domain "NSURLErrorDomain"
// with the platform's codes, because callers across the system react to them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/error.hpp"
#include "platform/core/task.hpp"

namespace platform::net {

// Header fields in order; names compare without regard to case. A request
// with a name or value holding CR, LF or NUL is refused unsent.
class Headers {
public:
    // Replaces every field of that name (or adds one).
    void set(const std::string& name, std::string value);
    void add(std::string name, std::string value);
    void remove(const std::string& name);
    std::optional<std::string> get(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
    std::string url;
    std::string method = "GET";
    Headers headers;
    std::string body;
    // Idle time-out: the longest time without a byte moving.
    Duration timeout = seconds(60);
    // A reply body longer than this fails with dataLengthExceedsMaximum.
    std::optional<uint64_t> maxResponseBytes;
    // A redirect to another origin is not followed: the redirect reply is
    // the answer (for a request whose body must reach no one else).
    bool staysInItsOrigin = false;
};

struct Response {
    long statusCode = 0;
    std::string url;  // where the reply came from, after redirects
    Headers headers;
    // A redirect that was not followed: the whole address it pointed to.
    std::optional<std::string> declinedRedirect;
};

class URLError : public Error {
public:
    static constexpr const char* kDomain = "NSURLErrorDomain";
    static constexpr const char* kFailingURLKey = "NSErrorFailingURLStringKey";
    enum Code : int64_t {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        httpTooManyRedirects = -1007,
        badServerResponse = -1011,
        insecureConnectionRefused = -1022,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        cannotCreateFile = -3000,
        cannotWriteToFile = -3003,
    };

    URLError(Code code, const std::string& url);
    explicit URLError(const ErrorObject& object) : Error(object) {}

    // The error object for a code, with the platform's description and the URL.
    static ErrorObject objectFor(Code code, const std::string& url);
};

struct DataResult {
    Response response;
    std::string body;
};

// The network thread loads libcurl for the first transfer. A caller that
// knows one is coming (a question being typed) has it loaded meanwhile, on
// that thread; returns at once.
void prepareForTransfers();

// Sends the request and waits for the whole reply. Throws URLError.
DataResult fetch(Request request);

// Sends the request and hands the whole reply, or the URLError object, to
// `done` on the network thread, which it must not hold up: for callers with
// many requests in flight and no thread to spare for each.
using FetchHandler = std::function<void(DataResult result, std::optional<ErrorObject> failure)>;
void fetch(Request request, FetchHandler done);

// Sends the request and writes the reply body to `destination` (created or
// truncated, whatever the status). Throws URLError; on failure the file may
// hold part of the body.
Response download(const Request& request, const std::filesystem::path& destination);

// The receiver of a streamed exchange. Every call runs on the delegate queue,
// one at a time, in this order: any redirects, the reply, its data, and
// exactly one completion.
class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    // A redirect. Return the request to follow (the proposal, changed as the
    // delegate likes) or nothing to end the exchange with the redirect reply.
    virtual std::optional<Request> willRedirect(const Response& /*redirect*/, Request proposed) { return proposed; }
    virtual void didReceiveResponse(const Response& response) = 0;
    virtual void didReceiveData(const std::string& bytes) = 0;
    // The end: the reply if one began, and the failure if there was one (a
    // reply that began may still end with a failure, e.g. a lost connection).
    virtual void didComplete(const std::optional<Response>& response, const std::optional<ErrorObject>& error) = 0;
};

class Transfer;

// One streamed exchange. The transfer holds its delegate until the
// completion has been delivered, then lets it go.
class StreamTask {
public:
    static StreamTask start(Request request, std::shared_ptr<StreamDelegate> delegate,
                            std::shared_ptr<SerialQueue> delegateQueue);
    StreamTask() = default;
    // Any thread, any number of times; after the end it does nothing.
    void cancel() const;
    bool valid() const { return transfer_ != nullptr; }

private:
    explicit StreamTask(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
    std::shared_ptr<Transfer> transfer_;
};

}  // namespace platform::net
