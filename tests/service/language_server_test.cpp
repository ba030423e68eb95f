// The language-server process, its HTTP client and the facade, against the
// fake language-server program.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/net/http.hpp"
#include "service/codeium.hpp"
#include "service/codeium_client.hpp"
#include "service/codeium_server.hpp"
#include "tests/fakes/download_server/download_server.hpp"
#include "tests/service/fake_language_server.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using testing_fakes::events;
using testing_support::ScopedEnv;

struct LanguageServerTest : testing::Test {
    platform::ManualTime time;
    testing_support::TempDir dir;
    fs::path record = dir / "record.jsonl";
    ScopedEnv recordEnv{"FAKE_LS_RECORD", record.string()};
    std::optional<ScopedEnv> start;

    CodeiumServer::Options options() {
        fs::create_directories(dir / "support");
        return {testing_fakes::fakeLanguageServer(), "https://api.test", dir / "managers", dir / "support"};
    }
    bool until(const std::function<bool()>& condition) { return time.runUntil(condition); }
    size_t count(const std::string& event, const std::string& method = {}) { return events(record, event, method).size(); }
};

TEST(CodeiumServerPort, announcementLines) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"I0101 Language server listening on random port at 54321", "54321"},
        {"Language server listening on fixed port at 42100 and more", "42100"},
        {"Language server listening on random port at 7", std::nullopt},
        {"Language server listening on random port at 123456", "12345"},
        {"Language server listening on random port at 99999", std::nullopt},
        {"Language server listening on random port at 00", std::nullopt},
        {"language server listening on random port at 5000", std::nullopt},
    };
    for (auto& [line, port] : cases) EXPECT_EQ(CodeiumServer::parsePort(line), port) << line;
}

TEST_F(LanguageServerTest, learnsASplitAnnouncementAndCleansUpAfterTheEnd) {
    start.emplace("FAKE_LS_START", "split");
    auto server = CodeiumServer::create(options());
    std::atomic<int> running{0}, terminated{0};
    std::string announced;
    server->setOnRunning([&](const std::string& port) {
        // The port is stored before it is announced.
        EXPECT_EQ(server->port(), port);
        announced = port;
        ++running;
    });
    server->setOnTerminated([&] { ++terminated; });
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(until([&] { return running == 1; }));
    EXPECT_EQ(server->port(), announced);

    auto launch = events(record, "launch").at(0);
    EXPECT_EQ(launch["args"], (nlohmann::json{"--api_server_url", "https://api.test", "--manager_dir",
                                              server->managerDirectory().string()}));
    EXPECT_EQ(launch["cwd"], (dir / "support").string());
    EXPECT_TRUE(launch["managerDirExists"]);
    // 0, 1, 2, the fake's record file and the directory being listed.
    EXPECT_EQ(launch["openDescriptors"], 5);

    server->stop();
    ASSERT_TRUE(until([&] { return terminated == 1; }));
    EXPECT_EQ(count("sigterm"), 1u);
    EXPECT_FALSE(fs::exists(server->managerDirectory()));
    EXPECT_EQ(running, 1);
}

TEST_F(LanguageServerTest, keepsReadingStandardErrorAfterThePort) {
    start.emplace("FAKE_LS_START", "flood");
    auto server = CodeiumServer::create(options());
    ASSERT_TRUE(server->start());
    // The fake writes far more than a pipe holds; it gets through only if we read.
    ASSERT_TRUE(until([&] { return count("flooded") == 1; }));
    EXPECT_TRUE(server->port());
    server->stop();
}

TEST_F(LanguageServerTest, aLaunchFailureIsReportedAndLeavesNothing) {
    auto opts = options();
    opts.executable = dir / "missing";
    auto server = CodeiumServer::create(opts);
    const auto manager = server->managerDirectory();
    EXPECT_TRUE(fs::exists(manager));
    EXPECT_FALSE(server->start());
    EXPECT_FALSE(server->isRunning());
    EXPECT_FALSE(fs::exists(manager));
}

TEST_F(LanguageServerTest, anAnnouncementWithoutALineEndCountsOnceTextFollowsOrTheStreamPauses) {
    // "unended" first: the other mode may leave its own pause asleep on the
    // clock, which the wait for a pause below would take for this one.
    for (const char* mode : {"unended", "unendedThenText"}) {
        start.emplace("FAKE_LS_START", mode);
        auto server = CodeiumServer::create(options());
        auto announced = std::make_shared<std::atomic<bool>>(false);
        server->setOnRunning([announced](const std::string&) { *announced = true; });
        ASSERT_TRUE(server->start());
        if (std::string(mode) == "unended") {
            // Digits at the end of what came may still grow: wait for a pause.
            ASSERT_TRUE(until([&] { return time.clock().nextSleeperDeadline().has_value(); })) << mode;
            EXPECT_FALSE(*announced);
            time.advance(platform::seconds(0.25));
        }
        EXPECT_TRUE(until([&] { return announced->load(); })) << mode;
        EXPECT_TRUE(server->port() && !server->port()->empty()) << mode;
        server->stop();
        ASSERT_TRUE(until([&] { return !server->isRunning(); }));
    }
}

TEST_F(LanguageServerTest, theFakeTakesFiftyConnectionsAtOnce) {
    auto server = CodeiumServer::create(options());
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(until([&] { return server->port().has_value(); }));
    // Stopped, the fake accepts nothing: only its listen backlog holds the
    // connections that complete meanwhile.
    ::kill(server->processIdentifier(), SIGSTOP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(*server->port())));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> sockets;
    for (int i = 0; i < 50; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        sockets.push_back({fd, POLLOUT, 0});
    }
    auto connected = [&] {
        ::poll(sockets.data(), sockets.size(), 0);
        return std::all_of(sockets.begin(), sockets.end(), [](const pollfd& p) { return p.revents & POLLOUT; });
    };
    EXPECT_TRUE(until(connected));
    for (auto& p : sockets) {
        int error = -1;
        socklen_t length = sizeof error;
        ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        EXPECT_EQ(error, 0);
        ::close(p.fd);
    }
    ::kill(server->processIdentifier(), SIGCONT);
    server->stop();
    ASSERT_TRUE(until([&] { return !server->isRunning(); }));
}

struct ClientTest : LanguageServerTest {
    std::shared_ptr<CodeiumServer> server;
    std::shared_ptr<CodeiumAuth> auth = std::make_shared<CodeiumAuth>([] { return std::optional<std::string>("key"); });

    void SetUp() override {
        server = CodeiumServer::create(options());
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(until([&] { return server->port().has_value(); }));
    }
    void TearDown() override { server->stop(); }

    std::optional<Prediction> complete(const std::string& text) {
        CodeiumClient client(*server->port(), auth);
        CompletionContext context("/p/File.SWIFT", text, {0, 12});
        return platform::Task<std::optional<Prediction>>::run([&] {
                   return client.getCompletions(context, platform::Uuid::random());
               }).value();
    }
};

TEST_F(ClientTest, completionRequestsPassTheStrictChecksAndBecomePredictions) {
    auto p = complete("let @@fake:two@@");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, "fake-1");
    EXPECT_EQ(p->text, "first()");
    EXPECT_EQ(p->range.start.line, 0);
    EXPECT_EQ(p->range.end.character, 12);
    auto request = events(record, "request", "GetCompletions").at(0);
    EXPECT_EQ(request["status"], 200);
    EXPECT_EQ(request["body"]["document"]["editor_language"], "swift");
    EXPECT_EQ(request["body"]["document"]["cursor_position"], (nlohmann::json{{"row", "0"}, {"col", "12"}}));
    EXPECT_FALSE(complete("@@fake:none@@"));
}

TEST_F(ClientTest, failuresKeepTheirKind) {
    try {
        complete("@@fake:canceled@@");
        FAIL();
    } catch (const CodeiumRequestError& e) {
        EXPECT_EQ(e.value(), CodeiumRequestError::Case::invalidResponse);
        EXPECT_EQ(wire::CompletionsInvalidResponse::fromJson(platform::json::parse(*e.body())).code, "canceled");
    }
    try {
        complete("@@fake:error500@@");
        FAIL();
    } catch (const CodeiumRequestError& e) {
        EXPECT_EQ(e.body(), "");
    }
    EXPECT_THROW(complete("@@fake:garbage@@"), platform::json::DecodingError);
    try {
        complete("@@fake:close@@");
        FAIL();
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.domain(), "NSURLErrorDomain");
    }
}

TEST_F(ClientTest, heartbeatFailuresAreIgnored) {
    // Sent, then waited for: the answer, or the failure, comes back.
    auto beat = [](const CodeiumClient& client) {
        platform::Continuation<> answered;
        client.sendHeartbeat([answered] { answered.resume(); });
        answered.wait();
    };
    CodeiumClient client(*server->port(), auth);
    beat(client);
    EXPECT_EQ(count("request", "Heartbeat"), 1u);
    server->stop();
    ASSERT_TRUE(until([&] { return !server->isRunning(); }));
    EXPECT_NO_THROW(beat(client));
    CodeiumClient keyless(*server->port(), std::make_shared<CodeiumAuth>([] { return std::optional<std::string>(); }));
    EXPECT_THROW(beat(keyless), CodeiumAuthError);
}

struct FacadeTest : LanguageServerTest {
    std::optional<std::string> key = "key";
    // While holding, whoever asks for the key waits until releaseKey().
    bool holdingKey = false;
    int keyRequests = 0;
    std::mutex keyMutex;
    std::condition_variable keyChanged;
    std::shared_ptr<CodeiumAuth> auth = std::make_shared<CodeiumAuth>([this] {
        std::unique_lock l(keyMutex);
        ++keyRequests;
        keyChanged.notify_all();
        keyChanged.wait(l, [&] { return !holdingKey; });
        return key;
    });
    std::shared_ptr<Codeium> codeium;
    std::vector<std::string> started;
    std::mutex startedMutex;

    void SetUp() override {
        testing_fakes::preinstall(dir / "support" / "Codeium");
        codeium = facadeWith(std::make_shared<CodeiumInstaller>(
            CodeiumInstaller::Settings{"https://unused.invalid", dir / "support" / "Codeium", "x64", std::nullopt}));
        codeium->setOnServerDidStart([this](const std::string& port) {
            std::lock_guard l(startedMutex);
            started.push_back(port);
        });
    }
    // A facade that asks this fixture for the key.
    std::shared_ptr<Codeium> facadeWith(std::shared_ptr<CodeiumInstaller> installer) {
        return Codeium::create(auth, std::move(installer),
                               {"https://api.test", dir / "managers", dir / "support", platform::seconds(5),
                                platform::seconds(60)});
    }
    void TearDown() override {
        releaseKey();
        codeium->stopServer();
        // Nothing of ours may still run when the test program ends.
        until([&] { return codeium->currentServerPid() == 0 && !codeium->isHeartbeating(); });
    }
    std::string port() {
        return platform::Task<std::string>::run([&] { return codeium->getServerPort(); }).value();
    }
    void setKey(std::optional<std::string> k) {
        std::lock_guard l(keyMutex);
        key = std::move(k);
    }
    void holdKey() {
        std::lock_guard l(keyMutex);
        holdingKey = true;
    }
    bool keyRequested() {
        std::unique_lock l(keyMutex);
        return keyChanged.wait_for(l, std::chrono::seconds(10), [&] { return keyRequests > 0; });
    }
    void releaseKey() {
        {
            std::lock_guard l(keyMutex);
            holdingKey = false;
        }
        keyChanged.notify_all();
    }
};

TEST_F(FacadeTest, concurrentStartsLaunchOneServer) {
    platform::LogCapture log;
    const auto joins = [&] {
        auto m = log.messages();
        return std::count(m.begin(), m.end(), "Codeium startServer startServerTask task already running. returning task.value.");
    };
    // The first start is held where it asks for the key, before its server
    // exists: the calls that come meanwhile join it.
    holdKey();
    auto a = codeium->startServerIfNeeded();
    ASSERT_TRUE(a);
    ASSERT_TRUE(keyRequested());
    auto b = codeium->startServerIfNeeded();
    ASSERT_TRUE(b);
    auto first = platform::Task<std::string>::run([&] { return codeium->getServerPort(); });
    const bool joined = testing_support::eventually([&] { return joins() == 2; });
    releaseKey();
    ASSERT_TRUE(joined);
    a->value();
    b->value();
    EXPECT_EQ(first.value(), port());
    EXPECT_EQ(count("launch"), 1u);
    EXPECT_FALSE(codeium->startServerIfNeeded());
    std::lock_guard l(startedMutex);
    EXPECT_EQ(started, std::vector<std::string>{port()});
}

TEST_F(FacadeTest, noApiKeyMeansNoLaunchUntilOneIsStored) {
    setKey(std::nullopt);
    EXPECT_THROW(codeium->startServerIfNeeded()->value(), CodeiumAuthError);
    EXPECT_THROW(port(), CodeiumAuthError);
    EXPECT_EQ(count("launch"), 0u);
    setKey("stored later");
    EXPECT_FALSE(port().empty());
    EXPECT_EQ(count("launch"), 1u);
}

TEST_F(FacadeTest, everyStartEndsEvenWithoutAPort) {
    start.emplace("FAKE_LS_START", "exit");
    try {
        port();
        FAIL();
    } catch (const CodeiumError& e) {
        EXPECT_EQ(e.value(), CodeiumError::Case::serverNotStarted);
    }
    start.emplace("FAKE_LS_START", "silent");
    auto task = platform::Task<std::string>::run([&] { return codeium->getServerPort(); });
    ASSERT_TRUE(until([&] { return count("launch") == 2; }));
    time.advance(platform::seconds(60));
    try {
        task.value();
        FAIL();
    } catch (const CodeiumError& e) {
        EXPECT_EQ(e.value(), CodeiumError::Case::getPortTimeout);
    }
    ASSERT_TRUE(until([&] { return count("sigterm") == 1 && codeium->currentServerPid() == 0; }));
    // Nothing is stuck: the next start launches afresh.
    start.reset();
    EXPECT_FALSE(port().empty());
    EXPECT_EQ(count("launch"), 3u);
}

// A port that came in time is kept, even when the time limit passes while
// the start is still handing it on.
TEST_F(FacadeTest, aPortAnnouncedInTimeIsKeptWhenTheLimitPassesWhileItIsHandedOn) {
    std::atomic<bool> announced{false};
    platform::Continuation<> handedOn;
    codeium->setOnServerDidStart([&](const std::string&) {
        announced = true;
        handedOn.wait();
    });
    auto task = platform::Task<std::string>::run([&] { return codeium->getServerPort(); });
    ASSERT_TRUE(until([&] { return announced.load(); }));
    time.advance(platform::seconds(60));
    handedOn.resume();
    std::string port;
    EXPECT_NO_THROW(port = task.value());
    EXPECT_FALSE(port.empty());
    EXPECT_EQ(count("sigterm"), 0u);
    EXPECT_NE(codeium->currentServerPid(), 0);
}

TEST_F(FacadeTest, heartbeatsEveryFiveSecondsUntilTheServerEnds) {
    port();
    // The first beat was answered and the next is due in five seconds.
    auto asleep = [&] { return platform::MainQueue::nextDeadline() == time.now() + platform::seconds(5); };
    ASSERT_TRUE(until([&] { return count("request", "Heartbeat") == 1 && asleep(); }));
    time.advance(platform::seconds(4.9));
    EXPECT_EQ(count("request", "Heartbeat"), 1u);
    time.advance(platform::seconds(0.1));
    ASSERT_TRUE(until([&] { return count("request", "Heartbeat") == 2; }));
    for (auto& beat : events(record, "request", "Heartbeat")) EXPECT_EQ(beat["status"], 200);

    const pid_t pid = codeium->currentServerPid();
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(until([&] { return codeium->currentServerPid() == 0; }));
    time.advance(platform::seconds(30));
    EXPECT_EQ(count("request", "Heartbeat"), 2u);
    // The next request starts a new server.
    EXPECT_FALSE(port().empty());
    EXPECT_NE(codeium->currentServerPid(), pid);
    EXPECT_EQ(count("launch"), 2u);
}

TEST_F(FacadeTest, aRestartSoonAfterAStartJoinsIt) {
    port();
    EXPECT_FALSE(codeium->restartServer());
    time.advance(platform::seconds(4.9));
    EXPECT_FALSE(codeium->restartServer());
    EXPECT_EQ(count("launch"), 1u);
    time.advance(platform::seconds(0.1));
    EXPECT_TRUE(codeium->restartServer());
    // While that start is in flight, or soon after, the next ones join it.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(codeium->restartServer());
    EXPECT_FALSE(port().empty());
    EXPECT_EQ(count("launch"), 2u);
}

TEST_F(FacadeTest, aRestartDuringAnEarlyStartLeavesOneServer) {
    // The first start is held in its key check while the restart comes.
    holdKey();
    auto first = codeium->startServerIfNeeded();
    ASSERT_TRUE(keyRequested());
    platform::Task<>::run([&] { codeium->restartServer(); }).value();
    releaseKey();
    EXPECT_FALSE(port().empty());
    first->wait();
    ASSERT_TRUE(until([&] { return time.settle(); }));
    EXPECT_EQ(count("launch"), 1u);
}

TEST_F(FacadeTest, anInstallThatCannotRunIsRemovedAndTheNextRequestInstallsAgain) {
    fakes::DownloadServer site(testing_fakes::fakeLanguageServer());
    const fs::path support = dir / "support" / "Codeium";
    std::ofstream(support / "server", std::ios::trunc) << "this is not a program for any machine\n";
    fs::permissions(support / "server", fs::perms(0755));
    auto installer = std::make_shared<CodeiumInstaller>(
        CodeiumInstaller::Settings{site.baseUrl(), support, "x64", std::nullopt});
    codeium = facadeWith(installer);
    try {
        port();
        FAIL();
    } catch (const CodeiumError& e) {
        EXPECT_EQ(e.value(), CodeiumError::Case::serverNotStarted);
    }
    EXPECT_FALSE(installer->installedExecutableURL());
    EXPECT_FALSE(port().empty());
    EXPECT_EQ(site.requestedPaths().size(), 1u);
    EXPECT_EQ(count("launch"), 1u);
}

TEST_F(FacadeTest, restartStopsTheOldServerAndStartsANewOne) {
    platform::LogCapture logs;
    const auto first = port();
    const pid_t old = codeium->currentServerPid();
    time.advance(platform::seconds(5));  // past the window in which a restart joins the start
    EXPECT_TRUE(codeium->restartServer());
    ASSERT_TRUE(until([&] { return count("launch") == 2 && count("sigterm") == 1; }));
    ASSERT_TRUE(until([&] {
        std::lock_guard l(startedMutex);
        return started.size() == 2;
    }));
    EXPECT_NE(codeium->currentServerPid(), old);
    EXPECT_EQ(events(record, "sigterm").at(0)["pid"], old);
    // The released server's end is logged with the pid it had.
    EXPECT_TRUE(until([&] { return logs.contains("CodeiumServer process terminationHandler pid=" + std::to_string(old)); }));
    // The old server's heartbeat loop ended with it: later beats go to the new one only.
    time.advance(platform::seconds(10));
    for (auto& beat : events(record, "request", "Heartbeat")) EXPECT_EQ(beat["status"], 200);
}

}  // namespace
}  // namespace quillo
