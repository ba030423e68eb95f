#include "platform/net/http.hpp"
#include "platform/net/transfer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <fstream>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/core/manual_time.hpp"
#include "tests/fakes/loopback/loopback_server.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/sanitizers.hpp"
#include "tests/support/scratch.hpp"

using namespace platform;
using namespace platform::net;
using fakes::LoopbackServer;
using testing_support::eventually;

namespace {

int64_t failureCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const URLError& e) {
        EXPECT_EQ(e.domain(), "NSURLErrorDomain");
        return e.code();
    }
    ADD_FAILURE() << "no URLError";
    return 0;
}

Request get(const std::string& url) {
    Request r;
    r.url = url;
    return r;
}

// A port nobody listens on: bound, then closed.
int closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Serves "/hold", which answers only once released; `arrived` turns true
// when the request is in.
void serveHeld(LoopbackServer& server, std::atomic<bool>& arrived) {
    server.http().Get("/hold", [&](const httplib::Request&, httplib::Response& res) {
        arrived = true;
        server.holdUntilReleased();
        res.set_content("late", "text/plain");
    });
    server.start();
}

}  // namespace

TEST(Fetch, sendsMethodHeadersAndBodyAndReturnsTheWholeReply) {
    LoopbackServer server;
    std::string seenBody, seenType, seenAuth, seenMethod;
    server.http().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        seenBody = req.body;
        seenType = req.get_header_value("Content-Type");
        seenAuth = req.get_header_value("Authorization");
        seenMethod = req.method;
        res.status = 201;
        res.set_header("X-Reply", "yes");
        res.set_content("{\"ok\":true}", "application/json");
    });
    server.start();

    Request r = get(server.url("/echo"));
    r.method = "POST";
    r.headers.set("Content-Type", "application/json");
    r.headers.set("authorization", "Bearer a");
    r.headers.set("Authorization", "Bearer b");  // replaces, whatever the case
    r.body = "{\"q\":1}";
    auto result = fetch(r);

    EXPECT_EQ(seenMethod, "POST");
    EXPECT_EQ(seenBody, "{\"q\":1}");
    EXPECT_EQ(seenType, "application/json");
    EXPECT_EQ(seenAuth, "Bearer b");
    EXPECT_EQ(result.response.statusCode, 201);
    EXPECT_EQ(result.response.headers.get("x-reply"), "yes");
    EXPECT_EQ(result.response.url, server.url("/echo"));
    EXPECT_EQ(result.body, "{\"ok\":true}");
}

// The upload buffer takes the body's size within curl's bounds: bodies
// around the default buffer, within the largest and past it arrive whole.
TEST(Fetch, aLargeBodyArrivesWholeWhateverItsSize) {
    LoopbackServer server;
    std::string seenBody;
    server.http().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        seenBody = req.body;
        res.set_content("ok", "text/plain");
    });
    server.start();
    for (size_t size : {size_t{1}, size_t{64 * 1024 - 1}, size_t{64 * 1024 + 1}, size_t{1} << 20, size_t{3} << 20}) {
        SCOPED_TRACE(size);
        Request r = get(server.url("/echo"));
        r.method = "POST";
        r.headers.set("Content-Type", "application/octet-stream");
        r.body.resize(size);
        for (size_t i = 0; i < size; ++i) r.body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        EXPECT_EQ(fetch(r).body, "ok");
        EXPECT_TRUE(seenBody == r.body) << seenBody.size() << " bytes arrived";
    }
}

// A header holding a line break would end its line and start another: a
// key pasted with one would inject fields. Such a request is not sent.
TEST(Fetch, aHeaderWithALineBreakOrNulIsRefusedAndNothingIsSent) {
    LoopbackServer server;
    std::atomic<int> arrived{0};
    std::atomic<bool> injected{false};
    server.http().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
        ++arrived;
        if (req.has_header("X-Injected")) injected = true;
        res.set_content("ok", "text/plain");
    });
    server.start();

    using namespace std::string_literals;
    const std::pair<std::string, std::string> fields[] = {
        {"Authorization", "Bearer sk-1\r\nX-Injected: yes"},
        {"Authorization", "Bearer sk-1\nX-Injected: yes"},
        {"Authorization", "Bearer sk-1\rX-Injected: yes"},
        {"Authorization", "Bearer sk-1\0X-Injected: yes"s},
        {"X-Injected: yes\r\nAuthorization", "Bearer sk-1"},
        {"X-Injected: yes\0"s, "Bearer sk-1"},
    };
    for (const auto& [name, value] : fields) {
        Request request = get(server.url("/"));
        request.headers.set(name, value);
        try {
            fetch(request);
            ADD_FAILURE() << "sent: " << name;
        } catch (const URLError& e) {
            EXPECT_EQ(e.object().localizedDescription(),
                      "A request header holds a line break or NUL character, so the request was not sent.");
            EXPECT_EQ(e.object().userInfo.at(URLError::kFailingURLKey), server.url("/"));
        }
    }
    EXPECT_EQ(fetch(get(server.url("/"))).body, "ok");
    EXPECT_EQ(arrived, 1) << "only the sound request reached the server";
    EXPECT_FALSE(injected);
}

TEST(Fetch, anErrorStatusIsAReplyNotAFailure) {
    LoopbackServer server;
    server.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no such page", "text/plain");
    });
    server.start();
    auto result = fetch(get(server.url("/missing")));
    EXPECT_EQ(result.response.statusCode, 404);
    EXPECT_EQ(result.body, "no such page");
}

TEST(Fetch, transportFailuresCarryThePlatformCodes) {
    EXPECT_EQ(failureCode([] { fetch(get("http://127.0.0.1:" + std::to_string(closedPort()) + "/")); }),
              URLError::cannotConnectToHost);
    EXPECT_EQ(failureCode([] { fetch(get("https://no-such-host.invalid/")); }), URLError::cannotFindHost);
    EXPECT_EQ(failureCode([] { fetch(get("http://example.com/")); }), URLError::insecureConnectionRefused);
    // Only a real loopback address may be spoken to in plain http: names
    // that merely start like one resolve elsewhere.
    for (const char* lookalike : {"http://127.0.0.1.example.com/", "http://127.0.0.1.1/", "http://localhost.example.com/"}) {
        EXPECT_EQ(failureCode([&] { fetch(get(lookalike)); }), URLError::insecureConnectionRefused) << lookalike;
    }
    EXPECT_EQ(failureCode([] { fetch(get("ftp://127.0.0.1/")); }), URLError::unsupportedURL);
    EXPECT_EQ(failureCode([] { fetch(get("not a url")); }), URLError::badURL);

    LoopbackServer server;
    server.http().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("0123456789", 10);
            return false;  // closes the connection 90 bytes short
        });
    });
    server.http().Get("/tls", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("plain", "text/plain");
    });
    server.start();
    EXPECT_EQ(failureCode([&] { fetch(get(server.url("/cut"))); }), URLError::networkConnectionLost);
    EXPECT_EQ(fetch(get("http://localhost:" + std::to_string(server.port()) + "/tls")).body, "plain");
    std::string tlsUrl = "https://127.0.0.1:" + std::to_string(server.port()) + "/tls";
    EXPECT_EQ(failureCode([&] { fetch(get(tlsUrl)); }), URLError::secureConnectionFailed);
}

TEST(Fetch, failureNamesTheUrlAndDescribesItself) {
    try {
        fetch(get("http://127.0.0.1:" + std::to_string(closedPort()) + "/x"));
        FAIL();
    } catch (const URLError& e) {
        EXPECT_EQ(e.object().localizedDescription(), "Could not connect to the server.");
        EXPECT_TRUE(e.object().userInfo.contains("NSErrorFailingURLStringKey"));
    }
}

TEST(Fetch, followsRedirectsAndKeepsAuthorizationWithinItsOrigin) {
    LoopbackServer other;
    std::string otherAuth = "unset";
    other.http().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
        otherAuth = req.get_header_value("Authorization");
        res.set_content("elsewhere", "text/plain");
    });
    other.start();

    LoopbackServer server;
    std::string sameAuth, seeOtherMethod, seeOtherBody, tempMethod, tempBody;
    server.http().Post("/moved", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/here", 307);
    });
    server.http().Post("/here", [&](const httplib::Request& req, httplib::Response& res) {
        sameAuth = req.get_header_value("Authorization");
        tempMethod = req.method;
        tempBody = req.body;
        res.set_content("here", "text/plain");
    });
    server.http().Post("/see-other", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/result", 303);
    });
    server.http().Get("/result", [&](const httplib::Request& req, httplib::Response& res) {
        seeOtherMethod = req.method;
        seeOtherBody = req.body;
        res.set_content("result", "text/plain");
    });
    // Another port is another origin.
    server.http().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(other.url("/landing"), 302);
    });
    server.http().Get("/insecure", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://example.com/", 302);
    });
    server.http().Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/loop", 302);
    });
    // /hop/N takes N redirects to reach its end.
    server.http().Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const int left = std::stoi(req.matches[1]);
        if (left == 0) {
            res.set_content("end", "text/plain");
        } else {
            res.set_redirect("/hop/" + std::to_string(left - 1), 302);
        }
    });
    server.start();

    Request post = get(server.url("/moved"));
    post.method = "POST";
    post.body = "payload";
    post.headers.set("Authorization", "Bearer k");
    auto moved = fetch(post);
    EXPECT_EQ(moved.body, "here");
    EXPECT_EQ(moved.response.url, server.url("/here"));
    EXPECT_EQ(sameAuth, "Bearer k");
    EXPECT_EQ(tempMethod, "POST");
    EXPECT_EQ(tempBody, "payload");

    post.url = server.url("/see-other");
    EXPECT_EQ(fetch(post).body, "result");
    EXPECT_EQ(seeOtherMethod, "GET");
    EXPECT_EQ(seeOtherBody, "");

    Request away = get(server.url("/away"));
    away.headers.set("Authorization", "Bearer k");
    EXPECT_EQ(fetch(away).body, "elsewhere");
    EXPECT_EQ(otherAuth, "");

    EXPECT_EQ(failureCode([&] { fetch(get(server.url("/insecure"))); }), URLError::insecureConnectionRefused);
    EXPECT_EQ(failureCode([&] { fetch(get(server.url("/loop"))); }), URLError::httpTooManyRedirects);
    EXPECT_EQ(fetch(get(server.url("/hop/16"))).body, "end") << "sixteen redirects are followed";
    EXPECT_EQ(failureCode([&] { fetch(get(server.url("/hop/17"))); }), URLError::httpTooManyRedirects);
}

// A request that stays in its origin follows redirects within it and ends
// at the first one that points elsewhere, its body sent nowhere else.
TEST(Fetch, aRequestThatStaysInItsOriginEndsAtARedirectElsewhere) {
    LoopbackServer other;
    std::atomic<int> otherRequests{0};
    other.http().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++otherRequests;
        res.set_content("elsewhere", "text/plain");
    });
    other.start();
    LoopbackServer server;
    server.http().Post("/within", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/away", 307);
    });
    server.http().Post("/away", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(other.url("/landing"), 307);
    });
    server.http().Post("/here", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "text/plain");
    });
    server.http().Post("/moved", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/here", 308);
    });
    server.start();

    Request post = get(server.url("/moved"));
    post.method = "POST";
    post.body = "the whole conversation";
    post.staysInItsOrigin = true;
    auto within = fetch(post);
    EXPECT_EQ(within.body, "the whole conversation");
    EXPECT_FALSE(within.response.declinedRedirect);

    for (const char* path : {"/away", "/within"}) {
        post.url = server.url(path);
        auto declined = fetch(post);
        EXPECT_EQ(declined.response.statusCode, 307) << path;
        EXPECT_EQ(declined.response.declinedRedirect, other.url("/landing")) << path;
        EXPECT_EQ(declined.body, "") << path;
    }
    EXPECT_EQ(otherRequests, 0);
}

TEST(Fetch, endsWithCancelledWhenItsTaskIsCancelled) {
    LoopbackServer server;
    std::atomic<bool> arrived{false};
    serveHeld(server, arrived);
    auto url = server.url("/hold");
    auto task = Task<std::string>::run([url] { return fetch(get(url)).body; });
    ASSERT_TRUE(eventually([&] { return arrived.load(); }));
    task.cancel();
    EXPECT_EQ(failureCode([&] { task.value(); }), URLError::cancelled);
    server.release();
}

// An ended transfer is let go of before the network thread sleeps, which
// may be for a day: what it sent (a whole conversation) goes with it.
TEST(Transfer, anEndedTransferIsLetGoOfBeforeTheNetworkThreadSleeps) {
    LoopbackServer server;
    std::atomic<bool> arrived{false};
    serveHeld(server, arrived);
    struct Ending : Sink {
        std::atomic<bool> ended{false};
        void response(const Response&) override {}
        std::optional<ErrorObject> data(const char*, size_t) override { return std::nullopt; }
        void redirect(const Response&, Request, std::function<void(std::optional<Request>)> decide) override {
            decide(std::nullopt);
        }
        void complete(const std::optional<Response>&, const std::optional<ErrorObject>&) override { ended = true; }
    };
    auto sink = std::make_shared<Ending>();
    Request request = get(server.url("/hold"));
    std::weak_ptr<Transfer> transfer = Transfer::start(request, sink);
    ASSERT_TRUE(eventually([&] { return arrived.load(); }));
    transfer.lock()->cancel(URLError::cancelled);
    ASSERT_TRUE(eventually([&] { return sink->ended.load(); }));
    EXPECT_TRUE(eventually([&] { return transfer.expired(); }));
    server.release();
}

TEST(Fetch, idleTimeOutRunsOnThePlatformClock) {
    ManualTime time;
    LoopbackServer server;
    std::atomic<bool> arrived{false};
    serveHeld(server, arrived);
    auto url = server.url("/hold");
    auto task = Task<std::string>::run([url] {
        Request r = get(url);
        r.timeout = seconds(30);
        return fetch(r).body;
    });
    ASSERT_TRUE(time.runUntil([&] { return arrived.load(); }));
    time.advance(seconds(29));
    EXPECT_FALSE(task.isFinished());
    time.advance(seconds(1));
    ASSERT_TRUE(time.runUntil([&] { return task.isFinished(); }));
    EXPECT_EQ(failureCode([&] { task.value(); }), URLError::timedOut);
}

// Nothing left to transfer: the network thread waits for the next request
// with no time limit, so an idle program is not woken every second.
TEST(Fetch, theNetworkThreadSleepsUntilTheNextRequestOnceNothingIsTransferred) {
    LoopbackServer server;
    server.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.start();
    EXPECT_EQ(fetch(get(server.url("/"))).body, "ok");
    // The thread, and the time limit of the wait it is blocked in (the
    // third argument of poll).
    auto waitLimit = [] () -> std::optional<long long> {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (!std::getline(comm, name) || name != "network") continue;
            std::ifstream syscall(task.path() / "syscall");
            std::string number, fds, count, limit;
            syscall >> number >> fds >> count >> limit;
            if (number != std::to_string(SYS_poll)) return std::nullopt;
            return std::stoll(limit, nullptr, 16);
        }
        return std::nullopt;
    };
    std::optional<long long> limit;
    EXPECT_TRUE(eventually([&] {
        limit = waitLimit();
        return limit && *limit > 60'000;
    })) << "the network thread waits " << (limit ? std::to_string(*limit) + " ms" : "in no poll");
}

TEST(Download, writesTheBodyToTheFileAndHonoursTheSizeCap) {
    testing_support::TempDir dir;
    LoopbackServer server;
    std::string big(200'000, 'x');
    server.http().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    server.start();

    auto response = download(get(server.url("/file")), dir / "file");
    EXPECT_EQ(response.statusCode, 200);
    std::ifstream in(dir / "file", std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, big);

    Request capped = get(server.url("/file"));
    capped.maxResponseBytes = 1000;
    EXPECT_EQ(failureCode([&] { download(capped, dir / "capped"); }), URLError::dataLengthExceedsMaximum);
    EXPECT_EQ(failureCode([&] { download(get(server.url("/file")), dir / "no" / "such" / "dir"); }),
              URLError::cannotCreateFile);
}

namespace {

// Records the delegate calls, in order, with the thread they ran on.
struct Recorder : StreamDelegate {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::string data;
    std::optional<Response> finalResponse;
    std::optional<ErrorObject> finalError;
    std::atomic<bool> completed{false};
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    std::string extraHeaderOnRedirect;

    void enter() {
        if (active.fetch_add(1) != 0) overlapped = true;
    }
    void leave() { active.fetch_sub(1); }

    std::optional<Request> willRedirect(const Response& redirect, Request proposed) override {
        enter();
        {
            std::lock_guard lock(mutex);
            calls.push_back("redirect " + std::to_string(redirect.statusCode));
        }
        if (!extraHeaderOnRedirect.empty()) proposed.headers.set("X-Again", extraHeaderOnRedirect);
        leave();
        return proposed;
    }
    void didReceiveResponse(const Response& response) override {
        enter();
        std::lock_guard lock(mutex);
        calls.push_back("response " + std::to_string(response.statusCode));
        leave();
    }
    void didReceiveData(const std::string& bytes) override {
        enter();
        std::lock_guard lock(mutex);
        if (calls.empty() || calls.back() != "data") calls.push_back("data");
        data += bytes;
        leave();
    }
    void didComplete(const std::optional<Response>& response, const std::optional<ErrorObject>& error) override {
        enter();
        {
            std::lock_guard lock(mutex);
            calls.push_back(error ? "complete " + std::to_string(error->code) : "complete");
            finalResponse = response;
            finalError = error;
        }
        leave();
        completed = true;
    }
    std::string received() {
        std::lock_guard lock(mutex);
        return data;
    }
};

}  // namespace

TEST(StreamTask, deliversReplyPiecesAndCompletionInOrderOnTheQueueAndThenLetsTheDelegateGo) {
    LoopbackServer server;
    std::string seenHeader;
    server.http().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/stream", 302);
    });
    server.http().Get("/stream", [&](const httplib::Request& req, httplib::Response& res) {
        seenHeader = req.get_header_value("X-Again");
        res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 3; ++i) {
                if (!server.holdUntilReleased()) return false;
                std::string piece = "piece" + std::to_string(i) + ";";
                sink.write(piece.data(), piece.size());
            }
            sink.done();
            return true;
        });
    });
    server.start();

    auto recorder = std::make_shared<Recorder>();
    recorder->extraHeaderOnRedirect = "set by the delegate";
    std::weak_ptr<Recorder> weak = recorder;
    auto queue = std::make_shared<SerialQueue>("stream.delegate");
    StreamTask::start(get(server.url("/start")), recorder, queue);
    for (int i = 0; i < 3; ++i) {
        server.release();
        std::string expected;
        for (int j = 0; j <= i; ++j) expected += "piece" + std::to_string(j) + ";";
        ASSERT_TRUE(eventually([&] { return recorder->received() == expected; })) << "pieces arrive one by one";
    }
    ASSERT_TRUE(eventually([&] { return recorder->completed.load(); }));
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"redirect 302", "response 200", "data", "complete"}));
    EXPECT_EQ(seenHeader, "set by the delegate");
    EXPECT_EQ(recorder->finalResponse->statusCode, 200);
    EXPECT_FALSE(recorder->overlapped.load());
    recorder.reset();
    EXPECT_TRUE(eventually([&] { return weak.expired(); })) << "the ended transfer keeps no delegate";
}

TEST(StreamTask, cancelFromAnotherThreadEndsWithCancelledAfterTheReplyBegan) {
    LoopbackServer server;
    server.http().Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            sink.write("first", 5);
            server.holdUntilReleased();
            return false;
        });
    });
    server.start();
    auto recorder = std::make_shared<Recorder>();
    auto task = StreamTask::start(get(server.url("/stream")), recorder, std::make_shared<SerialQueue>("q"));
    ASSERT_TRUE(eventually([&] { return recorder->received() == "first"; }));
    std::thread([task] { task.cancel(); }).join();
    ASSERT_TRUE(eventually([&] { return recorder->completed.load(); }));
    task.cancel();  // after the end: nothing more
    server.release();
    EXPECT_EQ(recorder->finalError->code, URLError::cancelled);
    ASSERT_TRUE(recorder->finalResponse.has_value());
    EXPECT_EQ(recorder->calls.back(), "complete -999");
}

TEST(StreamTask, idleTimeOutIsNotATotalTimeOut) {
    ManualTime time;
    LoopbackServer server;
    server.http().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 4; ++i) {
                if (!server.holdUntilReleased()) return false;
                sink.write("x", 1);
            }
            server.holdUntilReleased();  // then stall
            return false;
        });
    });
    server.start();
    auto recorder = std::make_shared<Recorder>();
    Request r = get(server.url("/slow"));
    r.timeout = seconds(60);
    StreamTask::start(r, recorder, std::make_shared<SerialQueue>("q"));
    for (int i = 1; i <= 4; ++i) {
        time.advance(seconds(45));  // 180 s in all, never 60 s without a byte
        server.release();
        ASSERT_TRUE(time.runUntil([&] { return recorder->received().size() == static_cast<size_t>(i); }));
    }
    EXPECT_FALSE(recorder->completed.load());
    time.advance(seconds(60));
    ASSERT_TRUE(time.runUntil([&] { return recorder->completed.load(); }));
    EXPECT_EQ(recorder->finalError->code, URLError::timedOut);
    server.release();
}

namespace {

// Counts what it is given; the first piece waits until the test opens the
// gate, so everything after it has to wait for the delegate.
struct SlowCounter : StreamDelegate {
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> completed{false};
    std::optional<ErrorObject> error;
    std::mutex mutex;
    std::condition_variable opened;
    bool gate = false;

    void open() {
        std::lock_guard lock(mutex);
        gate = true;
        opened.notify_all();
    }
    void didReceiveResponse(const Response&) override {}
    void didReceiveData(const std::string& piece) override {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return gate; });
        bytes += piece.size();
    }
    void didComplete(const std::optional<Response>&, const std::optional<ErrorObject>& failure) override {
        error = failure;
        completed = true;
    }
};

}  // namespace

TEST(StreamTask, aDelegateThatFallsBehindPausesTheTransferAndMemoryStaysBounded) {
    constexpr uint64_t kBody = testing_support::kUnderSanitizer ? 64ull << 20 : 256ull << 20;
    LoopbackServer server;
    std::atomic<uint64_t> written{0};
    server.http().Get("/flood", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            const std::string block(64 * 1024, 'f');
            while (written < kBody) {
                if (!sink.write(block.data(), block.size())) return false;
                written += block.size();
            }
            sink.done();
            return true;
        });
    });
    server.start();
    testing_support::PeakMemory memory;
    auto counter = std::make_shared<SlowCounter>();
    StreamTask::start(get(server.url("/flood")), counter, std::make_shared<SerialQueue>("slow"));

    // The server goes on until the client stops reading: wait until its
    // count stands still (or it has sent everything).
    uint64_t last = 0;
    for (int still = 0, i = 0; still < 200 && i < 20'000 && written < kBody; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        still = written == last ? still + 1 : 0;
        last = written;
    }
    EXPECT_LT(written.load(), 32ull << 20) << "the transfer read on while the delegate was behind";
    if (!testing_support::kUnderSanitizer) {
        EXPECT_LT(memory.growth(), 16 << 20);
    }

    counter->open();
    ASSERT_TRUE(eventually([&] { return counter->completed.load(); }));
    EXPECT_FALSE(counter->error);
    EXPECT_EQ(counter->bytes.load(), kBody);
    if (!testing_support::kUnderSanitizer) {
        EXPECT_LT(memory.growth(), 16 << 20);
    }
}
