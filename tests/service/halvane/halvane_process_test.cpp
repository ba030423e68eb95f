// halvane as a separate process, reached through the service client on the
// real socket, with the fake language server installed in its support folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <array>
#include <algorithm>
#include <thread>

#include "platform/core/manual_time.hpp"
#include "platform/launch/launch.hpp"
#include "platform/process/process.hpp"
#include "platform/xpc/server_loop.hpp"
#include "platform/xpc/value.hpp"
#include "service/halvane.hpp"
#include "shared/halvane_client.hpp"
#include "shared/halvane_transport.hpp"
#include "shared/keychain.hpp"
#include "tests/fakes/download_server/download_server.hpp"
#include "tests/service/fake_language_server.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/raw_frame.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/task_wait.hpp"
#include "tests/support/sanitizers.hpp"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using testing_fakes::events;
using testing_support::RawFrame;
using testing_support::ScopedEnv;
using testing_support::statusField;

RawFrame rawCall(std::string_view operation, uint32_t valueCount) {
    return RawFrame().u8(2).u64(1).bytes(operation).u32(valueCount);
}

int connectTo(const fs::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// What the service does next on a raw connection: "closed", "answered", or
// "nothing" when the bound passes first.
std::string nextFrom(int fd, int seconds = 10) {
    timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n > 0) return "answered";
    if (n == 0 || errno == ECONNRESET) return "closed";
    return "nothing";
}

// A socket that is bound but does not listen: connections to it are refused.
struct RefusingSocket {
    explicit RefusingSocket(fs::path where) : path(std::move(where)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    }
    ~RefusingSocket() { ::close(fd); }
    fs::path path;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

struct HalvaneProcess : testing::Test {
    platform::ManualTime time;
    testing_support::TempDir dir;
    fs::path record = dir / "record.jsonl";
    ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "runtime").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv recordEnv{"FAKE_LS_RECORD", record.string()};
    ScopedEnv heartbeatEnv{"HALVANE_HEARTBEAT_INTERVAL", "0.2"};
    ScopedEnv graceEnv{"HALVANE_KILL_GRACE", "0.3"};
    // Only loopback is reached: a download or account request that no test
    // serves is refused here instead of going out.
    ScopedEnv releaseHost{"HALVANE_RELEASE_HOST", "http://127.0.0.1:1"};
    ScopedEnv apiServer{"HALVANE_API_SERVER_URL", "http://127.0.0.1:1"};
    std::vector<std::unique_ptr<ScopedEnv>> extraEnv;
    platform::Process halvane;
    std::mutex outputMutex;
    std::string output;
    std::vector<std::shared_ptr<HalvaneClient>> clients;

    void SetUp() override {
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        Keychain::set(Keychain::codeiumApiKeyKey, "test-key");
    }
    void TearDown() override {
        for (auto& c : clients) c->disconnect();
        if (halvane.isRunning()) halvane.terminate();
        time.runUntil([&] { return !halvane.isRunning(); });
    }

    void setEnv(const std::string& name, std::optional<std::string> value) {
        extraEnv.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
    }
    void preinstall() { testing_fakes::preinstall(dir / "data" / "com.tollwick.vrex.Halvane" / "Codeium"); }

    // `wrapper`: a program that runs halvane in its own place (e.g. prlimit).
    void launch(std::vector<std::string> wrapper = {}) {
        start(std::move(wrapper));
        ASSERT_TRUE(time.runUntil(
            [&] { return platform::launch::acceptsConnections(halvaneSocketPath()) || !halvane.isRunning(); }));
        ASSERT_TRUE(halvane.isRunning()) << log();
    }
    // Starts it without waiting for its socket.
    void start(std::vector<std::string> wrapper = {}) {
        if (wrapper.empty()) {
            halvane.setExecutable(HALVANE_PROGRAM);
        } else {
            halvane.setExecutable(wrapper.front());
            wrapper.erase(wrapper.begin());
            wrapper.push_back(HALVANE_PROGRAM);
            halvane.setArguments(wrapper);
        }
        halvane.setStandardError(platform::Process::Stream::pipe);
        halvane.setStandardErrorHandler([this](std::string_view c) {
            std::lock_guard l(outputMutex);
            output += c;
        });
        // A crashed test must not leave the service holding its output open.
        halvane.setParentDeathSignal(SIGKILL);
        halvane.launch();
    }
    std::string log() {
        std::lock_guard l(outputMutex);
        return output;
    }
    std::shared_ptr<HalvaneClient> client() {
        auto c = HalvaneClient::make({[] { return halvaneSocketPath(); }, [] {}, [] {}});
        clients.push_back(c);
        return c;
    }
    // A client whose first connection is refused: it meets a socket that is
    // bound but does not listen, as a starting service's may be.
    std::shared_ptr<HalvaneClient> clientRefusedFirst() {
        auto refusing = std::make_shared<RefusingSocket>(dir / ("refusing" + std::to_string(clients.size())));
        auto asked = std::make_shared<int>(0);
        auto c = HalvaneClient::make(
            {[refusing, asked] { return (*asked)++ == 0 ? refusing->path : halvaneSocketPath(); }, [] {}, [] {}});
        clients.push_back(c);
        return c;
    }
    size_t count(const std::string& event, const std::string& method = {}) { return events(record, event, method).size(); }
    static constexpr std::chrono::seconds kReplyBound{20};
    bool until(const std::function<bool()>& condition) {
        return time.runUntil(condition, kReplyBound * testing_support::kRealTimeStretch);
    }

    // One completion attempt through the client.
    platform::Task<std::optional<Prediction>> startCompletion(HalvaneClient& c, const std::string& text) {
        CompletionContext context("/p/main.swift", text, {2, 4});
        return platform::Task<std::optional<Prediction>>::run(
            [c = c.shared_from_this(), context] { return c->getCompletion(context, platform::Uuid::random()); });
    }
    std::optional<Prediction> complete(HalvaneClient& c, const std::string& text) {
        return testing_support::valueWithin(startCompletion(c, text), kReplyBound);
    }
    platform::ErrorObject completionError(HalvaneClient& c, const std::string& text) {
        try {
            complete(c, text);
        } catch (const platform::Error& e) {
            return e.object();
        }
        ADD_FAILURE() << "no error for " << text;
        return {};
    }
    // Asks until the language server is up and answers. The wait never
    // blocks: one attempt runs at a time and is looked at once it has ended.
    std::optional<Prediction> completeOnceReady(HalvaneClient& c, const std::string& text) {
        std::optional<Prediction> result;
        platform::Task<std::optional<Prediction>> attempt;
        bool done = until([&] {
            if (!attempt.valid()) attempt = startCompletion(c, text);
            if (!attempt.isFinished()) return false;
            try {
                result = attempt.value();
                return true;
            } catch (const platform::Error& e) {
                EXPECT_EQ(e.domain(), "com.tollwick.vrex") << e.what();
                attempt = {};
                return false;
            }
        });
        EXPECT_TRUE(done) << log();
        return result;
    }
    std::shared_ptr<HalvaneProtocol> proxy(HalvaneClient& c) {
        auto task = platform::Task<std::shared_ptr<HalvaneProtocol>>::run([c = c.shared_from_this()] { return c->getProxy(); });
        until([&] { return task.isFinished(); });
        return testing_support::valueWithin(task, std::chrono::milliseconds(0));  // throws when none came
    }
    // The reply, or nothing when none comes in time (a lost reply must fail
    // the test, not hang it).
    std::optional<int64_t> sum(HalvaneClient& c, int64_t a, int64_t b) {
        auto p = proxy(c);
        auto reply = std::make_shared<std::promise<int64_t>>();
        auto answer = reply->get_future();
        p->performCalculation(a, b, [reply](int64_t s) { reply->set_value(s); });
        if (!until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
            ADD_FAILURE() << "no reply to performCalculation\n" << log();
            return std::nullopt;
        }
        return answer.get();
    }
    std::optional<platform::Process::Termination> waitExit() {
        until([&] { return !halvane.isRunning(); });
        return halvane.termination();
    }
};

TEST_F(HalvaneProcess, notReadyThenAPredictionThenTheOtherAnswers) {
    preinstall();
    launch();
    auto c = client();
    EXPECT_EQ(sum(*c, 3, 5), 8);
    EXPECT_EQ(sum(*c, INT64_MAX, 1), INT64_MIN);  // wraps instead of overflowing

    auto notReady = completionError(*c, "let");
    EXPECT_EQ(notReady.domain, "com.tollwick.vrex");
    EXPECT_EQ(notReady.code, 0);
    EXPECT_EQ(notReady.localizedDescription(), "serverNotReady");

    auto p = completeOnceReady(*c, "let");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text, "let answer = 42");
    EXPECT_EQ(p->range.start.line, 2);
    EXPECT_EQ(p->range.end.character, 4);
    EXPECT_EQ(count("launch"), 1u);
    for (auto& r : events(record, "request")) EXPECT_EQ(r["status"], 200) << r.dump();
    EXPECT_EQ(events(record, "request", "GetCompletions").back()["body"]["metadata"]["api_key"], "test-key");

    EXPECT_FALSE(complete(*c, "@@fake:none@@"));

    // The refusal "canceled" is no completion; "cancelled" is an error.
    auto canceled = platform::Task<std::optional<Prediction>>::run([&] {
        return c->getCompletion(CompletionContext("/a.m", "@@fake:canceled@@", {0, 0}), 0, platform::Uuid::random()).value();
    });
    EXPECT_FALSE(canceled.value());
    auto cancelled = completionError(*c, "@@fake:cancelled@@");
    EXPECT_EQ(cancelled.domain, kRequestErrorDomain);
    EXPECT_EQ(cancelled.code, 0);
    auto body = invalidResponseBody(cancelled);
    ASSERT_TRUE(body && *body);
    EXPECT_NE((*body)->find("cancelled"), std::string::npos);

    auto undecodable = completionError(*c, "@@fake:garbage@@");
    EXPECT_NE(undecodable.domain, "NSURLErrorDomain");
    EXPECT_NE(undecodable.domain, kRequestErrorDomain);
}

TEST_F(HalvaneProcess, aKilledLanguageServerIsRestarted) {
    preinstall();
    launch();
    auto c = client();
    ASSERT_TRUE(completeOnceReady(*c, "x"));
    const int pid = events(record, "launch").at(0)["pid"];
    ::kill(pid, SIGKILL);
    // The service still holds the dead server's port: a request meets it
    // closed, and the client answers that error with a restart.
    std::optional<platform::ErrorObject> firstFailure;
    ASSERT_TRUE(until([&] {
        try {
            complete(*c, "x");
        } catch (const platform::Error& e) {
            if (!firstFailure) firstFailure = e.object();
        }
        // A request sent before the restart reached the service restarts once more.
        return count("launch") >= 2;
    })) << log();
    ASSERT_TRUE(firstFailure);
    EXPECT_EQ(firstFailure->domain, "NSURLErrorDomain");
    EXPECT_NE(log().find("XPC restartServer"), std::string::npos) << log();
    EXPECT_TRUE(completeOnceReady(*c, "x"));
    EXPECT_NE(events(record, "launch").at(1)["pid"], pid);
}

TEST_F(HalvaneProcess, predictionsCachedOnOneConnectionAreFetchedOnAnother) {
    launch();
    auto a = proxy(*client());
    auto b = proxy(*client());
    using Reply = std::pair<std::optional<std::string>, std::optional<platform::ErrorObject>>;
    auto fetch = [&] {
        return platform::withContinuation<Reply>([&](platform::Continuation<Reply> k) {
            b->getMostRecentPrediction([k](auto data, auto error) { k.resume(Reply{data, error}); });
        });
    };
    auto nothing = fetch();
    EXPECT_FALSE(nothing.first || nothing.second);
    Prediction p{"id-1", "text", {{1, 2}, {3, 4}}};
    a->cachePrediction(encodeJson(p));
    a->cachePrediction("not json");  // leaves the earlier one in place
    ASSERT_TRUE(until([&] { return fetch().first.has_value(); }));
    EXPECT_EQ(decodeJson<Prediction>(*fetch().first).text, "text");
    EXPECT_EQ(fetch().first, fetch().first);
}

TEST_F(HalvaneProcess, endsWithItsLanguageServerOnceItsLastClientHasLeftForTheIdleTime) {
    // Its timing is proved on the manual clock; here, that the program ends
    // by it, the language server first.
    preinstall();
    setEnv("HALVANE_IDLE_EXIT", "0.3");
    launch();
    auto first = client();
    auto second = client();
    ASSERT_TRUE(completeOnceReady(*first, "text"));
    EXPECT_EQ(sum(*second, 1, 2), 3);
    first->disconnect();
    EXPECT_EQ(sum(*second, 2, 2), 4) << "one client is left";
    second->disconnect();
    auto end = waitExit();
    ASSERT_TRUE(end) << log();
    EXPECT_EQ(end->reason, platform::Process::TerminationReason::exit);
    EXPECT_EQ(end->status, 0);
    EXPECT_NE(log().find("XPC service idle for"), std::string::npos) << log();
    EXPECT_EQ(count("sigterm"), count("launch"));
    EXPECT_EQ(count("launch"), 1u);
}

TEST_F(HalvaneProcess, theWatchdogRunsFromLaunchWithItsSettingAndAHeartbeatStartsTheServer) {
    // Its timing is proved on the manual clock; here, that the program starts
    // it with the interval it was given, long enough that the beats below
    // keep the server up on a slow machine (a missed one stops it, and the
    // next starts it again).
    preinstall();
    setEnv("HALVANE_WATCHDOG_INTERVAL", "1");
    launch();
    ASSERT_TRUE(until([&] { return log().find("XPC service heartbeat check fail.") != std::string::npos; })) << log();
    EXPECT_EQ(count("launch"), 0u);
    auto p = proxy(*client());
    // A client beats on: a beat that comes while the check is still winding
    // down finds it running and starts nothing.
    ASSERT_TRUE(until([&] {
        EXPECT_TRUE(platform::withContinuation<bool>([&](platform::Continuation<bool> k) {
            p->heartbeat([k](auto error) { k.resume(!error); });
        }));
        return count("launch") == 1;
    })) << log();
}

TEST_F(HalvaneProcess, noApiKeyMeansNoLaunchUntilOneIsStored) {
    preinstall();
    ASSERT_TRUE(Keychain::set(Keychain::codeiumApiKeyKey, ""));
    launch();
    auto c = client();
    auto p = proxy(*c);
    using Reply = std::pair<std::optional<std::string>, std::optional<platform::ErrorObject>>;
    auto port = [&] {
        return platform::withContinuation<Reply>([&](platform::Continuation<Reply> k) {
            p->getServerPort([k](auto text, auto error) { k.resume(Reply{text, error}); });
        });
    };
    auto refused = port();
    EXPECT_FALSE(refused.first);
    ASSERT_TRUE(refused.second);
    EXPECT_EQ(refused.second->domain, "CodeiumAuth.CodeiumAuthError");
    EXPECT_EQ(count("launch"), 0u);
    ASSERT_TRUE(Keychain::set(Keychain::codeiumApiKeyKey, "now-stored"));
    auto accepted = port();
    ASSERT_TRUE(accepted.first) << (accepted.second ? accepted.second->localizedDescription() : "");
    EXPECT_EQ(count("launch"), 1u);
    EXPECT_EQ(port().first, accepted.first);
}

// The network library comes with the first transfer and libcrypto with the
// first download to check: a service whose language server is installed
// starts without either.
TEST_F(HalvaneProcess, startsWithoutTheNetworkAndCryptoLibraries) {
    preinstall();
    launch();
    std::ifstream maps("/proc/" + std::to_string(halvane.processIdentifier()) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
    ASSERT_NE(mapped.find("libc.so"), std::string::npos) << mapped;
    EXPECT_EQ(mapped.find("libcurl"), std::string::npos);
    EXPECT_EQ(mapped.find("libcrypto"), std::string::npos);
}

TEST_F(HalvaneProcess, removesManagerFoldersLeftByAnEarlierRun) {
    const fs::path stale = dir / "runtime" / "com.tollwick.vrex.Halvane" / "language-server" / "OLD-RUN";
    fs::create_directories(stale);
    launch();
    EXPECT_TRUE(until([&] { return !fs::exists(stale); }));
}

TEST_F(HalvaneProcess, installsAtLaunchFromTheReleaseHost) {
    fakes::DownloadServer site(testing_fakes::fakeLanguageServer());
    setEnv("HALVANE_RELEASE_HOST", site.baseUrl());
    launch();
    auto c = client();
    ASSERT_TRUE(completeOnceReady(*c, "x"));
    EXPECT_EQ(site.requestedPaths().size(), 1u);
    EXPECT_EQ(count("launch"), 1u);
}

TEST_F(HalvaneProcess, hostileFramesEndOnlyTheirConnectionAndCostLittle) {
    setEnv("HALVANE_FRAME_TIME_LIMIT", "0.5");
    setEnv("HALVANE_FIRST_FRAME_TIME_LIMIT", "0.5");
    launch();
    const pid_t pid = halvane.processIdentifier();
    const std::string getCompletion = "getCompletionWithContextData:taskId:with:";
    // An error value whose user information nests arrays 200,000 deep.
    auto deepError = [](RawFrame frame) {
        const std::string info = "\x81\xa1k" + std::string(200'000, '\x91') + "\xc0";
        return frame.u8(platform::xpc::Kind::error).bytes("D").u64(1).bytes(info);
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"deep nesting in an argument",
         deepError(rawCall(getCompletion, 2)).u8(platform::xpc::Kind::uuid).raw(std::string(16, '\1')).framed()},
        {"deep nesting in a failed reply", deepError(RawFrame().u8(4).u64(1)).framed()},
        {"a flood of one-byte values", rawCall(getCompletion, 16'000'000).raw(std::string(16'000'000, '\1')).framed()},
        {"a forged log line", rawCall("evil\nXPC forged line", 0).framed()},
        {"a name of 10,000 bytes", rawCall(std::string(10'000, 'n'), 0).framed()},
        {"a frame that never ends", RawFrame().u32(16u << 20).raw("0123456789").body},
        {"nothing at all", ""},
    };
    for (const auto& c : cases) {
        const int fd = connectTo(halvaneSocketPath());
        ASSERT_GE(fd, 0);
        sendAll(fd, c.bytes);
        EXPECT_EQ(nextFrom(fd), "closed") << c.name;
        ::close(fd);
    }
    // Forty frames that claim 16 MiB each and stall: each costs what it sent.
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(connectTo(halvaneSocketPath()));
        sendAll(slow.back(), RawFrame().u32(16u << 20).raw("0123456789").body);
    }
    for (int fd : slow) {
        EXPECT_EQ(nextFrom(fd), "closed");
        ::close(fd);
    }
    // Sixty-four frames of 16 MiB sent whole at once: the service reads as
    // many at a time as its budget holds; the others wait or are closed.
    const std::string whole =
        rawCall("noSuchOperation:", 1).u8(platform::xpc::Kind::data).bytes(std::string(16u << 20, 'w')).framed();
    {
        std::vector<std::jthread> senders;
        for (int i = 0; i < 64; ++i) {
            senders.emplace_back([&] {
                const int fd = connectTo(halvaneSocketPath());
                sendAll(fd, whole);
                EXPECT_EQ(nextFrom(fd), "closed");
                ::close(fd);
            });
        }
    }
    ASSERT_TRUE(halvane.isRunning()) << log();
    EXPECT_EQ(sum(*client(), 3, 5), 8);
    if (!testing_support::kUnderSanitizer) {
        EXPECT_LT(statusField(pid, "VmHWM"), 150 * 1024) << "peak resident kB";
    }
    // The peer's text stays inside its own line, cut short.
    EXPECT_NE(log().find("evil\\x0aXPC forged line"), std::string::npos);
    EXPECT_EQ(log().find("\nXPC forged line"), std::string::npos);
    EXPECT_EQ(log().find(std::string(100, 'n')), std::string::npos);
}

// Neither wait may hang when the repair would sleep on the manual clock: a
// refused first connection is tried again at once.
TEST_F(HalvaneProcess, aRefusedFirstConnectionIsTriedAgainAtOnce) {
    preinstall();
    launch();
    EXPECT_EQ(sum(*clientRefusedFirst(), 3, 5), 8);
    EXPECT_TRUE(testing_fakes::waitUntilLanguageServerAnswers(*clientRefusedFirst(), time)) << log();
    EXPECT_TRUE(completeOnceReady(*clientRefusedFirst(), "x"));
}

TEST_F(HalvaneProcess, callsInFlightAreBoundedAndEachIsAnsweredOnce) {
    preinstall();
    setEnv("FAKE_LS_DELAY_MS", "50");
    setEnv("HALVANE_CALLS_PER_CONNECTION", "4");
    setEnv("HALVANE_CALLS_IN_PROCESS", "8");
    launch();
    const pid_t pid = halvane.processIdentifier();
    std::vector<std::shared_ptr<HalvaneProtocol>> proxies;
    for (int i = 0; i < 4; ++i) proxies.push_back(proxy(*client()));
    ASSERT_TRUE(completeOnceReady(*clients.front(), "x"));
    const std::string context = encodeJson(CompletionContext("/p/a.swift", "@@fake:slow@@", {0, 0}));
    constexpr int kCalls = 120;
    auto answers = std::make_shared<std::array<std::atomic<int>, kCalls>>();
    for (int i = 0; i < kCalls; ++i) {
        proxies[i % proxies.size()]->getCompletion(context, platform::Uuid::random(),
                                                   [answers, i](auto, auto) { ++(*answers)[i]; });
    }
    long peakThreads = 0;
    auto answered = [&] {
        peakThreads = std::max(peakThreads, statusField(pid, "Threads"));
        return std::all_of(answers->begin(), answers->end(), [](auto& a) { return a > 0; });
    };
    ASSERT_TRUE(until(answered)) << log();
    for (auto& a : *answers) EXPECT_EQ(a, 1);
    // The service queues what is over its bound of calls in flight.
    int peakInFlight = 0;
    for (auto& r : events(record, "request", "GetCompletions")) peakInFlight = std::max(peakInFlight, r["inFlight"].get<int>());
    EXPECT_GT(peakInFlight, 1);
    EXPECT_LE(peakInFlight, 8);
    // And a thread per call would be far over this: threads that ended their
    // work but not yet their life make the exact count vary with the load.
    EXPECT_LT(peakThreads, 64);
}

TEST_F(HalvaneProcess, idleConnectionsNeitherExhaustDescriptorsNorStay) {
    setEnv("HALVANE_FIRST_FRAME_TIME_LIMIT", "1");
    launch({"/usr/bin/prlimit", "--nofile=64:1024"});
    std::ifstream limits("/proc/" + std::to_string(halvane.processIdentifier()) + "/limits");
    std::string text((std::istreambuf_iterator<char>(limits)), {});
    EXPECT_NE(text.find("Max open files            1024                 1024"), std::string::npos) << text;
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(connectTo(halvaneSocketPath()));
    platform::xpc::Frame frame{platform::xpc::Frame::Type::call, 1, "performCalculationWithFirstNumber:secondNumber:with:",
                               {int64_t{3}, int64_t{5}}, {}};
    // Idle ones fill the service: a call is answered at once all the same.
    const int good = connectTo(halvaneSocketPath());
    sendAll(good, platform::xpc::encode(frame));
    EXPECT_EQ(nextFrom(good), "answered");
    ::close(good);
    for (int fd : idle) {
        EXPECT_EQ(nextFrom(fd), "closed");
        ::close(fd);
    }
}

// However many clients come: eight threads, and the network thread (and
// the thread checker's own, under it).
constexpr long kMostThreads = 9 + testing_support::kSanitizerThreads;

// A burst of clients is served with no more connections open than the
// service serves at once (answered ones make room for the next, or a
// newcomer is closed at once), by a fixed number of threads however many
// clients come; the threads a burst took end once its clients have gone.
TEST_F(HalvaneProcess, aBurstOfClientsIsServedUpToTheConnectionLimitAndLeavesNoThreads) {
    preinstall();
    setEnv("FAKE_LS_DELAY_MS", "50");
    launch();
    const pid_t pid = halvane.processIdentifier();
    ASSERT_TRUE(completeOnceReady(*client(), "x"));
    clients.front()->disconnect();
    clients.clear();
    // Settled first: no handler thread left, and the keyring library's
    // worker gone, which lingers for some seconds after the key was read.
    const auto handlers = static_cast<long>(platform::xpc::ServerLoop::kHandlerThreads);
    long settled = 0;
    ASSERT_TRUE(time.runUntil([&] { return (settled = statusField(pid, "Threads")) <= kMostThreads - handlers; },
                              std::chrono::seconds(60) * testing_support::kRealTimeStretch))
        << settled << " threads";
    const long atStart = statusField(pid, "Threads");
    // Counted all along: the handler threads of the connections may start;
    // nothing per client or per request.
    std::atomic<long> peak{atStart};
    std::atomic<bool> counting{true};
    std::jthread counter([&] {
        while (counting) {
            peak = std::max(peak.load(), statusField(pid, "Threads"));
            std::this_thread::yield();
        }
    });

    constexpr int kBurst = 200;
    constexpr int kLimit = 64;
    platform::xpc::Frame frame{platform::xpc::Frame::Type::call, 1, "performCalculationWithFirstNumber:secondNumber:with:",
                               {int64_t{3}, int64_t{5}}, {}};
    std::vector<int> burst;
    for (int i = 0; i < kBurst; ++i) {
        burst.push_back(connectTo(halvaneSocketPath()));
        ASSERT_GE(burst.back(), 0);
        sendAll(burst.back(), platform::xpc::encode(frame));
    }
    // How many threads are alive at once is left to the machine: a
    // connection closed to make room ends its thread a moment later.
    int answered = 0, closed = 0;
    for (int fd : burst) {
        const std::string next = nextFrom(fd);
        answered += next == "answered";
        closed += next == "closed";
    }
    EXPECT_GE(answered, kLimit);
    EXPECT_EQ(answered + closed, kBurst);
    for (int fd : burst) ::close(fd);

    // Fifty clients asking for completions at once, then gone.
    std::vector<platform::Task<std::optional<Prediction>>> asked;
    for (int i = 0; i < 50; ++i) asked.push_back(startCompletion(*client(), "x"));
    for (auto& task : asked) EXPECT_TRUE(testing_support::valueWithin(task, kReplyBound));
    counting = false;
    counter.join();
    EXPECT_LE(peak.load(), atStart + handlers) << atStart << " threads before the bursts";
    EXPECT_LE(peak.load(), kMostThreads) << atStart << " threads before the bursts";
    for (auto& c : clients) c->disconnect();
    clients.clear();
    long now = 0;
    EXPECT_TRUE(until([&] { return (now = statusField(pid, "Threads")) <= atStart; }))
        << now << " threads, " << atStart << " before the bursts";
    // Served as before.
    EXPECT_EQ(sum(*client(), 3, 5), 8);
}

TEST_F(HalvaneProcess, withoutARuntimeFolderServesFromTheUsersOwnCache) {
    setEnv("XDG_RUNTIME_DIR", std::nullopt);
    setEnv("XDG_CACHE_HOME", (dir / "cache").string());
    launch();
    EXPECT_EQ(halvaneSocketPath().string().rfind((dir / "cache" / "runtime").string(), 0), 0u);
    EXPECT_EQ(sum(*client(), 3, 5), 8);
}

TEST_F(HalvaneProcess, aFallbackFolderTakenOverEndsWithOneClearLine) {
    setEnv("XDG_RUNTIME_DIR", std::nullopt);
    setEnv("XDG_CACHE_HOME", (dir / "cache").string());
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "cache");
    fs::create_directory_symlink(dir / "elsewhere", dir / "cache" / "runtime");
    start();
    auto end = waitExit();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->reason, platform::Process::TerminationReason::exit);
    EXPECT_EQ(end->status, 1);
    EXPECT_NE(log().find("not ours: " + (dir / "cache" / "runtime").string() + "\n"), std::string::npos) << log();
}

// Gone, or a zombie nobody here reaps.
bool processGone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field, name, state;
    return !(stat >> field >> name >> state) || state == "Z";
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(HalvaneProcess, aKilledServiceTakesItsLanguageServerAlong) {
    preinstall();
    launch();
    ASSERT_TRUE(completeOnceReady(*client(), "x"));
    const int fakePid = events(record, "launch").at(0)["pid"];
    halvane.kill();
    ASSERT_TRUE(waitExit());
    EXPECT_TRUE(until([&] { return processGone(fakePid); }));
}

TEST_F(HalvaneProcess, aServerLeftByAnEarlierRunIsEndedBeforeItsFolderGoes) {
    preinstall();
    const fs::path managerDir = dir / "runtime" / "com.tollwick.vrex.Halvane" / "language-server" / "EARLIER-RUN";
    fs::create_directories(managerDir);
    platform::Process leftover;
    leftover.setExecutable((dir / "data" / "com.tollwick.vrex.Halvane" / "Codeium" / "server").string());
    leftover.setArguments({"--api_server_url", "https://api.test", "--manager_dir", managerDir.string()});
    leftover.setStandardError(platform::Process::Stream::null);
    leftover.setStandardOutput(platform::Process::Stream::null);
    leftover.launch();
    ASSERT_TRUE(until([&] { return count("launch") == 1; }));
    launch();
    EXPECT_TRUE(until([&] { return !leftover.isRunning() && !fs::exists(managerDir); }));
    // The service's output reaches this process a moment after it is written.
    const std::string ended =
        "Codeium ended a language server left by an earlier run pid=" + std::to_string(leftover.processIdentifier());
    EXPECT_TRUE(until([&] { return log().find(ended) != std::string::npos; })) << log();
}

TEST_F(HalvaneProcess, aRestartStormStartsOneServer) {
    // The storm's 50 calls must fit in the window after a start, however
    // slowly this machine runs them (minutes under a sanitizer and load).
    setEnv("HALVANE_RESTART_WINDOW", "600");
    preinstall();
    launch();
    auto c = client();
    ASSERT_TRUE(completeOnceReady(*c, "x"));
    auto p = proxy(*c);
    const std::string joined = "Codeium restartServer joins the latest start";
    // Soon after a start, every restart joins it.
    for (int i = 0; i < 50; ++i) p->restartServer();
    ASSERT_TRUE(until([&] { return occurrences(log(), joined) == 50; })) << log();
    EXPECT_EQ(count("launch"), 1u);
    // Once the server is gone, a storm starts exactly one new server.
    ::kill(events(record, "launch").at(0)["pid"].get<int>(), SIGKILL);
    ASSERT_TRUE(until([&] { return log().find("Codeium server terminated") != std::string::npos; }));
    for (int i = 0; i < 50; ++i) p->restartServer();
    ASSERT_TRUE(until([&] { return occurrences(log(), joined) == 99; })) << log();
    EXPECT_TRUE(completeOnceReady(*c, "x"));
    EXPECT_EQ(count("launch"), 2u);
}

TEST_F(HalvaneProcess, aFailedCompletionIsLoggedWithDomainCodeAndDescription) {
    preinstall();
    launch();
    auto c = client();
    ASSERT_TRUE(completeOnceReady(*c, "x"));
    completionError(*c, "@@fake:cancelled@@");
    EXPECT_TRUE(until([&] {
        return log().find("getCompletion error=Error Domain=" + std::string(kRequestErrorDomain) + " Code=0 \"") !=
               std::string::npos;
    })) << log();
}

struct ExitCase {
    const char* name;
    int signal;  // 0: the terminate request
    int status;
    bool fakeIgnoresTerm;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

struct HalvaneExit : HalvaneProcess, testing::WithParamInterface<ExitCase> {};

TEST_P(HalvaneExit, endsWithItsStatusAndTakesTheLanguageServerAlong) {
    preinstall();
    if (GetParam().fakeIgnoresTerm) setEnv("FAKE_LS_IGNORE_TERM", "1");
    launch();
    auto c = client();
    ASSERT_TRUE(completeOnceReady(*c, "x"));
    const int fakePid = events(record, "launch").at(0)["pid"];
    if (GetParam().signal) {
        halvane.sendSignal(GetParam().signal);
    } else {
        proxy(*c)->terminate();
    }
    auto end = waitExit();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->reason, platform::Process::TerminationReason::exit);
    EXPECT_EQ(end->status, GetParam().status) << log();
    if (!GetParam().fakeIgnoresTerm) {
        EXPECT_EQ(count("sigterm"), 1u);
    }
    // No orphan: the fake is gone (or a zombie nobody here reaps).
    ASSERT_TRUE(until([&] {
        std::ifstream stat("/proc/" + std::to_string(fakePid) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    }));
    EXPECT_NE(log().find(GetParam().signal ? "Received signal " + std::to_string(GetParam().signal) + "."
                                           : std::string("XPC terminate")),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Exits, HalvaneExit,
                         testing::Values(ExitCase{"sigterm", SIGTERM, 15, false}, ExitCase{"sigint", SIGINT, 2, false},
                                         ExitCase{"terminate", 0, 15, false},
                                         ExitCase{"stubbornServer", SIGTERM, 15, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HalvaneProcess, refusesAPeerOfAnotherUid) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to take another uid";
    launch();
    const auto socket = halvaneSocketPath();
    // The socket file appears at bind, before the service narrows its mode
    // and listens: loosen it only once a connection goes through.
    ASSERT_TRUE(until([&] {
        const int fd = connectTo(socket);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }));
    for (auto d : {dir.path(), dir / "runtime", socket.parent_path()}) fs::permissions(d, fs::perms(0755));
    fs::permissions(socket, fs::perms(0666));
    platform::xpc::Frame frame;
    frame.type = platform::xpc::Frame::Type::call;
    frame.id = 1;
    frame.operation = "performCalculationWithFirstNumber:secondNumber:with:";
    frame.values = {int64_t{3}, int64_t{5}};
    const std::string bytes = platform::xpc::encode(frame);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) _exit(3);
        const int fd = connectTo(socket);
        if (fd < 0) _exit(4);
        [[maybe_unused]] auto w = ::write(fd, bytes.data(), bytes.size());
        char buffer[16];
        // Closed (or reset, our frame unread) without a reply.
        _exit(::read(fd, buffer, sizeof buffer) <= 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_TRUE(until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(halvane.isRunning());
}

}  // namespace
}  // namespace quillo
