#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/core/task.hpp"
#include "platform/xpc/framing.hpp"
#include "platform/xpc/listener.hpp"
#include "platform/xpc/server_loop.hpp"
#include "platform/xpc/socket_path.hpp"
#include "platform/xpc/threads.hpp"
#include "tests/support/raw_frame.hpp"
#include "tests/support/scratch.hpp"

using namespace platform;
using namespace platform::xpc;
using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

Interface testInterface() {
    Interface i;
    i.add({"add:to:with:", {Kind::integer, Kind::integer}, std::vector<Kinds>{Kind::integer}});
    i.add({"echo:with:", {Kind::data | Kind::none}, std::vector<Kinds>{Kind::data | Kind::none}});
    i.add({"everyKind:with:",
           {Kind::integer, Kind::data, Kind::uuid, Kind::text, Kind::error, Kind::none},
           std::vector<Kinds>{Kind::integer, Kind::data, Kind::uuid, Kind::text, Kind::error, Kind::none}});
    i.add({"note:", {Kind::text}, std::nullopt});
    i.add({"hold:", {}, std::vector<Kinds>{Kind::none}});
    i.add({"drop:", {}, std::vector<Kinds>{Kind::none}});
    i.add({"twice:with:", {Kind::integer}, std::vector<Kinds>{Kind::integer}});
    return i;
}

// What the service side saw.
struct ServiceLog {
    std::mutex mutex;
    std::vector<std::string> notes;
    std::vector<Reply> held;
    std::vector<std::shared_ptr<Connection>> connections;
    std::atomic<int> accepted{0};
};

class Service {
public:
    explicit Service(std::filesystem::path socket, std::optional<Limits> limits = std::nullopt)
        : listener_(Listener::forService(socket)) {
        if (limits) listener_->setLimits(*limits);
        object_->on("add:to:with:", [](Arguments a, Reply reply) {
            reply({std::get<int64_t>(a[0]) + std::get<int64_t>(a[1])});
        });
        object_->on("echo:with:", [](Arguments a, Reply reply) { reply({a[0]}); });
        object_->on("everyKind:with:", [](Arguments a, Reply reply) { reply(std::move(a)); });
        object_->on("note:", [log = log_](Arguments a, Reply) {
            std::lock_guard lock(log->mutex);
            log->notes.push_back(std::get<std::string>(a[0]));
        });
        object_->on("hold:", [log = log_](Arguments, Reply reply) {
            std::lock_guard lock(log->mutex);
            log->held.push_back(std::move(reply));
        });
        object_->on("drop:", [](Arguments, Reply) {});
        object_->on("twice:with:", [](Arguments a, Reply reply) {
            reply({a[0]});
            reply({int64_t{-1}});
        });
        listener_->setAcceptHandler([log = log_, object = object_](const std::shared_ptr<Connection>& c) {
            c->setExportedInterface(testInterface());
            c->setExportedObject(object);
            // Kept before it reads, so stop() ends every connection whose
            // calls the log holds.
            {
                std::lock_guard lock(log->mutex);
                log->connections.push_back(c);
                ++log->accepted;
            }
            c->resume();
            return true;
        });
        listener_->resume();
    }
    ~Service() { stop(); }
    void stop() {
        listener_->invalidate();
        std::lock_guard lock(log.mutex);
        for (auto& c : log.connections) c->invalidate();
        log.connections.clear();
        log.held.clear();
    }

private:
    std::shared_ptr<ServiceLog> log_ = std::make_shared<ServiceLog>();
    std::shared_ptr<ExportedObject> object_ = std::make_shared<ExportedObject>();

public:
    ServiceLog& log = *log_;

private:
    std::unique_ptr<Listener> listener_;
};

struct Events {
    std::atomic<int> errors{0}, interruptions{0}, invalidations{0};
    std::mutex mutex;
    std::vector<ErrorObject> errorObjects;
};

// Handlers may run after a test's locals are gone, so what they touch is shared.
using EventsPtr = std::shared_ptr<Events>;

// Every client connection of the running test, ended with it.
std::vector<std::shared_ptr<Connection>>& clients() {
    static std::vector<std::shared_ptr<Connection>> list;
    return list;
}

std::shared_ptr<Connection> clientTo(const std::filesystem::path& socket, const EventsPtr& events) {
    auto c = Connection::toService(socket);
    c->setRemoteInterface(testInterface());
    c->setInterruptionHandler([events] { ++events->interruptions; });
    c->setInvalidationHandler([events] { ++events->invalidations; });
    c->resume();
    clients().push_back(c);
    return c;
}

std::shared_ptr<RemoteProxy> proxyOf(const std::shared_ptr<Connection>& c, const EventsPtr& events) {
    return c->remoteObjectProxy([events](const ErrorObject& e) {
        std::lock_guard lock(events->mutex);
        events->errorObjects.push_back(e);
        ++events->errors;
    });
}

class ConnectionTest : public ::testing::Test {
protected:
    // Nothing of the connections may still run when the test program exits.
    void TearDown() override {
        for (auto& c : clients()) c->invalidate();
        clients().clear();
        EXPECT_TRUE(time.runUntil([] { return runningThreads() == 0; }));
    }
    TempDir runtime;
    ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().string()};
    std::filesystem::path socket = serviceSocketPath("group.test", "test.Service");
    ManualTime time;
};

TEST_F(ConnectionTest, EveryKindOfValueCrossesBothWaysUnchanged) {
    Service service(socket);
    auto events = std::make_shared<Events>();
    auto proxy = proxyOf(clientTo(socket, events), events);
    ErrorObject error("Some.Domain", -7, "it failed");
    error.userInfo["extra"] = "kept";
    error.userInfo["body"] = nlohmann::json::binary({0x00, 0xff, 0x7b});
    const Uuid id = Uuid::random();
    Arguments sent{int64_t{-42}, Data{std::string("\0\xff bytes", 8)}, id, std::string("tëxt"), error,
                   std::monostate{}};
    EXPECT_EQ(proxy->callAndWait("everyKind:with:", sent), sent);
    EXPECT_EQ(proxy->callAndWait("add:to:with:", {int64_t{3}, int64_t{5}}), Arguments{int64_t{8}});
    EXPECT_EQ(proxy->callAndWait("echo:with:", {std::monostate{}}), Arguments{std::monostate{}});
    EXPECT_EQ(events->errors, 0);
}

TEST_F(ConnectionTest, LargeValuesCrossWholeAndOversizedOnesFailAlone) {
    Service service(socket);
    auto events = std::make_shared<Events>();
    auto proxy = proxyOf(clientTo(socket, events), events);
    std::string big(1 << 20, '\0');  // well over what the socket buffers at once
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
    EXPECT_EQ(proxy->callAndWait("echo:with:", {Data{big}}), Arguments{Data{big}});
    // A completion request holds the editor's whole text, up to 32 MB.
    const std::string file((size_t{32} << 20) + 4096, 'f');
    EXPECT_TRUE(proxy->callAndWait("echo:with:", {Data{file}}) == Arguments{Data{file}});
    try {
        Arguments oversized;
        oversized.emplace_back(Data{std::string(kMaxFrameBytes + 1, 'x')});
        proxy->callAndWait("echo:with:", std::move(oversized));
        FAIL() << "an oversized message must fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.object(), replyInvalid());
    }
    EXPECT_EQ(proxy->callAndWait("add:to:with:", {int64_t{1}, int64_t{1}}), Arguments{int64_t{2}});
}

TEST_F(ConnectionTest, OneWayMessagesArriveInOrder) {
    Service service(socket);
    auto events = std::make_shared<Events>();
    auto proxy = proxyOf(clientTo(socket, events), events);
    for (int i = 0; i < 5; ++i) proxy->send("note:", {std::to_string(i)});
    proxy->callAndWait("add:to:with:", {int64_t{1}, int64_t{1}});  // after the notes on the same socket
    std::lock_guard lock(service.log.mutex);
    EXPECT_EQ(service.log.notes, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST_F(ConnectionTest, SocketIsPrivateToItsUser) {
    Service service(socket);
    struct stat dir{}, sock{};
    ASSERT_EQ(lstat(socket.parent_path().c_str(), &dir), 0);
    ASSERT_EQ(lstat(socket.c_str(), &sock), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_TRUE(S_ISSOCK(sock.st_mode));
    EXPECT_EQ(sock.st_mode & 0777, 0600u);
}

TEST_F(ConnectionTest, ASecondServiceOnALiveSocketIsRefusedAStaleSocketIsReplaced) {
    {
        Service service(socket);
        EXPECT_THROW(Listener::forService(socket), Error);
    }
    // A socket file left by a process that ended.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    Service service(socket);
    auto events = std::make_shared<Events>();
    EXPECT_EQ(proxyOf(clientTo(socket, events), events)->callAndWait("add:to:with:", {int64_t{1}, int64_t{2}}),
              Arguments{int64_t{3}});
}

TEST_F(ConnectionTest, PendingReplyFailsOnceWithTheProxyErrorWhenTheServiceGoesAway) {
    auto service = std::make_unique<Service>(socket);
    auto events = std::make_shared<Events>();
    auto connection = clientTo(socket, events);
    auto proxy = proxyOf(connection, events);
    std::atomic<int> replies{0};
    std::optional<ErrorObject> failure;
    proxy->call("hold:", {}, [&](CallResult r) {
        failure = r.failure;
        ++replies;
    });
    ASSERT_TRUE(time.runUntil([&] {
        std::lock_guard lock(service->log.mutex);
        return service->log.held.size() == 1;
    }));
    service->stop();
    ASSERT_TRUE(time.runUntil([&] { return replies == 1 && events->interruptions == 1; }));
    time.settle();
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(events->errors, 1);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, events->errorObjects.at(0));
    EXPECT_EQ(*failure, connectionInterrupted());

    // The service comes back: the next message connects again.
    service = std::make_unique<Service>(socket);
    EXPECT_EQ(proxy->callAndWait("add:to:with:", {int64_t{2}, int64_t{2}}), Arguments{int64_t{4}});
}

TEST_F(ConnectionTest, ConnectionThatCannotBeFormedIsInvalidatedAndFailsEveryMessage) {
    auto events = std::make_shared<Events>();
    auto connection = clientTo(socket, events);  // nobody listens
    auto proxy = proxyOf(connection, events);
    std::atomic<int> replies{0};
    proxy->call("add:to:with:", {int64_t{1}, int64_t{2}}, [&](CallResult r) {
        EXPECT_EQ(r.failure, connectionInvalid());
        ++replies;
    });
    proxy->send("note:", {std::string("lost")});
    ASSERT_TRUE(time.runUntil([&] { return replies == 1 && events->errors == 2 && events->invalidations == 1; }));
    EXPECT_THROW(proxy->callAndWait("add:to:with:", {int64_t{1}, int64_t{2}}), Error);
}

TEST_F(ConnectionTest, InvalidatingFailsPendingCallsAndRunsTheHandlerOnce) {
    Service service(socket);
    auto events = std::make_shared<Events>();
    auto connection = clientTo(socket, events);
    auto proxy = proxyOf(connection, events);
    std::atomic<int> replies{0};
    for (int i = 0; i < 3; ++i) {
        proxy->call("hold:", {}, [&](CallResult r) {
            EXPECT_EQ(r.failure, connectionInvalid());
            ++replies;
        });
    }
    ASSERT_TRUE(time.runUntil([&] {
        std::lock_guard lock(service.log.mutex);
        return service.log.held.size() == 3;
    }));
    connection->invalidate();
    connection->invalidate();
    ASSERT_TRUE(time.runUntil([&] { return replies == 3 && events->invalidations == 1; }));
    time.settle();
    EXPECT_EQ(events->errors, 3);
    EXPECT_EQ(events->interruptions, 0);
    EXPECT_EQ(events->invalidations, 1);
}

TEST_F(ConnectionTest, DroppedReplyFailsTheCallInsteadOfHanging) {
    Service service(socket);
    auto events = std::make_shared<Events>();
    auto proxy = proxyOf(clientTo(socket, events), events);
    try {
        proxy->callAndWait("drop:", {});
        FAIL() << "a dropped reply must fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.object(), replyInvalid());
    }
    EXPECT_EQ(proxy->callAndWait("add:to:with:", {int64_t{1}, int64_t{1}}), Arguments{int64_t{2}});
}

TEST_F(ConnectionTest, SecondReplyToOneCallIsNeverSent) {
    Service service(socket);
    LogCapture logs;
    auto events = std::make_shared<Events>();
    auto proxy = proxyOf(clientTo(socket, events), events);
    std::atomic<int> replies{0};
    proxy->call("twice:with:", {int64_t{7}}, [&](CallResult r) {
        EXPECT_EQ(r.values, Arguments{int64_t{7}});
        ++replies;
    });
    // A second reply frame would end the connection as a reply to nothing.
    EXPECT_EQ(proxy->callAndWait("add:to:with:", {int64_t{1}, int64_t{1}}), Arguments{int64_t{2}});
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(events->errors, 0);
    EXPECT_TRUE(logs.contains("XPC reply sent more than once; the later one is ignored"));
}

TEST_F(ConnectionTest, UnknownOperationEndsOnlyThatConnection) {
    Service service(socket);
    LogCapture logs;
    auto events = std::make_shared<Events>();
    auto connection = Connection::toService(socket);
    Interface wider = testInterface();
    wider.add({"unknown:", {}, std::nullopt});
    connection->setRemoteInterface(wider);
    connection->setInterruptionHandler([events] { ++events->interruptions; });
    connection->resume();
    clients().push_back(connection);
    auto proxy = proxyOf(connection, events);
    std::atomic<bool> failed{false};
    proxy->call("hold:", {}, [&](CallResult r) { failed = r.failure.has_value(); });
    proxy->send("unknown:", {});
    ASSERT_TRUE(time.runUntil([&] { return failed.load(); }));
    EXPECT_TRUE(logs.contains("XPC unknown operation unknown:; ending the connection"));

    auto other = std::make_shared<Events>();
    EXPECT_EQ(proxyOf(clientTo(socket, other), other)->callAndWait("add:to:with:", {int64_t{1}, int64_t{2}}),
              Arguments{int64_t{3}});
}

TEST_F(ConnectionTest, ListenerOutOfDescriptorsKeepsListeningAndTakesTheWaitingPeer) {
    Service service(socket);
    LogCapture logs;
    int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    // Use up every descriptor the process may have, then connect: the
    // service cannot accept until some are free again.
    struct Exhausted {
        rlimit saved{};
        std::vector<int> filler;
        Exhausted() {
            getrlimit(RLIMIT_NOFILE, &saved);
            rlimit low = saved;
            low.rlim_cur = 64;
            setrlimit(RLIMIT_NOFILE, &low);
            for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
        }
        ~Exhausted() { release(); }
        void release() {
            for (int fd : filler) close(fd);
            filler.clear();
            setrlimit(RLIMIT_NOFILE, &saved);
        }
    } exhausted;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(time.runUntil([&] { return logs.contains("XPC listener cannot accept now: Too many open files"); }));
    exhausted.release();
    EXPECT_TRUE(time.runUntil([&] { return service.log.accepted == 1; }));
    close(peer);
    auto events = std::make_shared<Events>();
    EXPECT_EQ(proxyOf(clientTo(socket, events), events)->callAndWait("add:to:with:", {int64_t{1}, int64_t{2}}),
              Arguments{int64_t{3}});
}

// Writes raw bytes to the service and reports whether it closed the socket
// without sending anything back.
bool closedWithoutReply(const std::filesystem::path& socket, const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    if (!bytes.empty()) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c;
    ssize_t n = recv(fd, &c, 1, 0);
    const bool reset = n < 0 && errno == ECONNRESET;
    close(fd);
    return n == 0 || reset;
}

std::string callFrame(std::string operation, Arguments values) {
    return encode(Frame{Frame::Type::call, 1, std::move(operation), std::move(values), {}});
}

int rawConnection(const std::filesystem::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The next frame the service sends, read within a bound.
std::optional<Frame> nextFrame(int fd) {
    std::string payload;
    if (readFrame(fd, std::chrono::steady_clock::now() + 10s, 10s, payload) != FrameRead::frame) return std::nullopt;
    return decode(payload);
}

// The peer has closed the socket, or does not within a bound.
bool closedByPeer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10'000) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

bool stillOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

TEST_F(ConnectionTest, AFullServiceClosesTheConnectionIdleLongestToAnswerANewOne) {
    Limits limits;
    limits.connections = 4;
    Service service(socket, limits);
    LogCapture logs;
    auto events = std::make_shared<Events>();
    // The oldest connection waits for a reply: busy, however long ago it called.
    auto heldReplies = std::make_shared<std::atomic<int>>(0);
    proxyOf(clientTo(socket, events), events)->call("hold:", {}, [heldReplies](CallResult) { ++*heldReplies; });
    ASSERT_TRUE(time.runUntil([&] {
        std::lock_guard lock(service.log.mutex);
        return service.log.held.size() == 1;
    }));
    // Three that never send anything fill the service.
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(rawConnection(socket));
        ASSERT_TRUE(time.runUntil([&] { return service.log.accepted == i + 2; }));
    }
    // Each newcomer is answered: the idle ones make room, the one idle
    // longest first, and the busy one stays.
    for (int i = 0; i < 3; ++i) {
        auto caller = proxyOf(clientTo(socket, events), events);
        EXPECT_EQ(caller->callAndWait("add:to:with:", {int64_t{i}, int64_t{1}}), Arguments{int64_t{i + 1}});
        EXPECT_TRUE(closedByPeer(idle[i])) << i;
        for (int later = i + 1; later < 3; ++later) EXPECT_TRUE(stillOpen(idle[later])) << later;
    }
    EXPECT_TRUE(logs.contains("XPC listener closes the connection idle longest to make room"));
    EXPECT_EQ(*heldReplies, 0);
    for (int fd : idle) close(fd);

    // With every connection waiting for a reply, a newcomer is refused.
    Service busy(serviceSocketPath("group.test", "test.Busy"), limits);
    for (int i = 0; i < 4; ++i) {
        proxyOf(clientTo(serviceSocketPath("group.test", "test.Busy"), events), events)->call("hold:", {}, [](CallResult) {});
    }
    ASSERT_TRUE(time.runUntil([&] {
        std::lock_guard lock(busy.log.mutex);
        return busy.log.held.size() == 4;
    }));
    const int refused = rawConnection(serviceSocketPath("group.test", "test.Busy"));
    EXPECT_TRUE(closedByPeer(refused));
    close(refused);
    EXPECT_TRUE(logs.contains("XPC listener refuses connections: 4 are open, the most it serves"));
}

// Large frames being read take from one budget for the process: past it a
// frame waits until another is done, then is read whole.
TEST_F(ConnectionTest, LargeFramesBeingReadShareOneBudgetForTheProcess) {
    Limits limits;
    limits.frameBytesInProcess = 1 << 20;
    Service service(socket, limits);
    LogCapture logs;
    const std::string frames[] = {callFrame("echo:with:", {Data{std::string(900 << 10, 'a')}}),
                                  callFrame("echo:with:", {Data{std::string(900 << 10, 'b')}})};
    int fds[2];
    // Each sends enough to be reading a large frame, and no more for now.
    for (int i = 0; i < 2; ++i) {
        fds[i] = rawConnection(socket);
        ASSERT_TRUE(sendAll(fds[i], std::string_view(frames[i]).substr(0, 200 << 10)));
    }
    EXPECT_TRUE(time.runUntil([&] {
        const auto messages = logs.messages();
        return std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
            return m.ends_with("bytes of frames are being read, the most the service reads at once");
        });
    }));
    std::vector<std::jthread> rests;
    for (int i = 0; i < 2; ++i) {
        rests.emplace_back([&, i] { sendAll(fds[i], std::string_view(frames[i]).substr(200 << 10)); });
    }
    for (int i = 0; i < 2; ++i) {
        auto reply = nextFrame(fds[i]);
        EXPECT_TRUE(reply && reply->values == Arguments{Data{std::string(900 << 10, i == 0 ? 'a' : 'b')}}) << i;
    }
    rests.clear();
    for (int fd : fds) close(fd);
}

// Replies far larger than the socket's buffer, to peers that do not read
// them yet: more such peers than the service has handler threads hold up
// nobody else, and each peer then reads every reply whole, in order.
TEST_F(ConnectionTest, LargeRepliesToPeersNotReadingHoldUpNoOneAndArriveWholeInOrder) {
    Service service(socket);
    constexpr int kSlow = static_cast<int>(ServerLoop::kHandlerThreads) + 1;
    constexpr uint64_t kCalls = 3;
    auto content = [](int peer, uint64_t call) {
        return std::string(1 << 20, static_cast<char>('A' + peer * kCalls + call));
    };
    std::vector<int> slow;
    std::vector<std::jthread> senders;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(rawConnection(socket));
        ASSERT_GE(slow.back(), 0);
        senders.emplace_back([&, fd = slow.back(), i] {
            for (uint64_t id = 1; id <= kCalls; ++id) {
                sendAll(fd, encode(Frame{Frame::Type::call, id, "echo:with:", {Data{content(i, id)}}, {}}));
            }
        });
    }
    // Every slow peer has a reply waiting that it does not read.
    auto unread = [](int fd) {
        int waiting = 0;
        return ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
    };
    EXPECT_TRUE(time.runUntil([&] { return std::all_of(slow.begin(), slow.end(), unread); }, 10s));

    const int other = rawConnection(socket);
    ASSERT_TRUE(sendAll(other, callFrame("add:to:with:", {int64_t{1}, int64_t{2}})));
    auto answer = nextFrame(other);
    EXPECT_TRUE(answer && answer->values == Arguments{int64_t{3}});
    close(other);

    for (int i = 0; i < kSlow; ++i) {
        for (uint64_t id = 1; id <= kCalls; ++id) {
            auto reply = nextFrame(slow[i]);
            ASSERT_TRUE(reply) << i << " " << id;
            EXPECT_EQ(reply->id, id);
            EXPECT_TRUE(reply->values == Arguments{Data{content(i, id)}}) << i << " " << id;
        }
    }
    senders.clear();
    for (int fd : slow) close(fd);
}

TEST_F(ConnectionTest, MalformedFramesEndTheConnectionAndTheServiceGoesOn) {
    Service service(socket);
    LogCapture logs;
    const std::string good = callFrame("add:to:with:", {int64_t{1}, int64_t{2}});
    std::string overLimit = "\xff\xff\xff\x7f";
    std::string truncatedValue = good.substr(0, good.size() - 3);
    truncatedValue[0] = static_cast<char>(truncatedValue.size() - 4);
    const std::string cases[] = {
        overLimit,
        std::string("\x03\x00\x00\x00\x09zz", 7),
        truncatedValue,
        callFrame("add:to:with:", {std::string("1"), int64_t{2}}),  // wrong kinds
        encode(Frame{Frame::Type::message, 0, "add:to:with:", {int64_t{1}, int64_t{2}}, {}}),  // reply dropped
        encode(Frame{Frame::Type::reply, 7, "", {}, {}}),  // reply to nothing
    };
    for (const auto& bytes : cases) EXPECT_TRUE(closedWithoutReply(socket, bytes));
    EXPECT_TRUE(logs.contains("XPC malformed frame; ending the connection"));
    // One byte over the limit is refused from its header alone.
    const uint32_t over = kMaxFrameBytes + 1;
    const char header[] = {static_cast<char>(over & 0xff), static_cast<char>((over >> 8) & 0xff),
                           static_cast<char>((over >> 16) & 0xff), static_cast<char>(over >> 24)};
    EXPECT_TRUE(closedWithoutReply(socket, std::string(header, 4)));
    EXPECT_TRUE(logs.contains("XPC frame of " + std::to_string(over) + " bytes is over the limit; ending the connection"));
    auto events = std::make_shared<Events>();
    EXPECT_EQ(proxyOf(clientTo(socket, events), events)->callAndWait("add:to:with:", {int64_t{4}, int64_t{5}}),
              Arguments{int64_t{9}});
}

TEST(FrameTest, DecodingRejectsEveryTruncationOfAValidFrame) {
    ErrorObject error("D", 1, "d");
    const Frame frame{Frame::Type::call, 9, "op",
                      {int64_t{1}, Data{"abc"}, Uuid::random(), std::string("t"), error, std::monostate{},
                       Data{std::string(20000, 'd')}, std::string(30000, 't')},
                      {}};
    const std::string bytes = encode(frame);
    const std::string_view payload = std::string_view(bytes).substr(4);
    auto back = decode(payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->values, frame.values);
    for (size_t n = 0; n < payload.size(); ++n) EXPECT_FALSE(decode(payload.substr(0, n))) << n;
    EXPECT_FALSE(decode(std::string(payload) + "x"));
}

// A forked child that ends with the test however the test ends, and with
// the test program if that dies first.
class ForkedChild {
public:
    ForkedChild() : pid_(fork()) {
        if (pid_ == 0) prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
    ~ForkedChild() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;
    bool inChild() const { return pid_ == 0; }

private:
    pid_t pid_;
};

TEST(FrameTest, UserInfoNestingAndSizeAreBounded) {
    // An error argument whose user information is {"k": <value>}, packed by hand.
    auto frameWith = [](const std::string& value) {
        // A call, id 0, of "op" with one value: an error of domain "D", code 0.
        return testing_support::RawFrame().u8(2).u64(0).bytes("op").u32(1).u8(Kind::error).bytes("D").u64(0)
            .bytes("\x81\xa1k" + value).body;
    };
    auto nested = [](size_t depth) { return std::string(depth, '\x91') + "\xc0"; };
    EXPECT_TRUE(decode(frameWith(nested(kMaxUserInfoDepth - 1))));
    EXPECT_FALSE(decode(frameWith(nested(kMaxUserInfoDepth))));
    EXPECT_FALSE(decode(frameWith(nested(200'000))));
    const std::string wide = "\xdc\xff\xff";  // an array of 65,535 nils...
    EXPECT_TRUE(decode(frameWith(wide + std::string(0xffff, '\xc0'))));
    const std::string wider("\xdd\x00\x01\x86\xa1", 5);  // ...and of 100,001
    EXPECT_FALSE(decode(frameWith(wider + std::string(100'001, '\xc0'))));
    // The map, its key and the array count too: {"k": [nil x n]} is n + 3 items.
    auto nils = [](uint32_t n) {
        return std::string{'\xdd', char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + std::string(n, '\xc0');
    };
    EXPECT_TRUE(decode(frameWith(nils(kMaxUserInfoItems - 3))));
    EXPECT_FALSE(decode(frameWith(nils(kMaxUserInfoItems - 2))));
    EXPECT_FALSE(decode(frameWith("\xc1")));  // a marker never used
}

TEST(FrameTest, ValuesAreBuiltOnlyForAnAdmittedCount) {
    const std::string bytes = encode(Frame{Frame::Type::call, 1, "op", {int64_t{1}, int64_t{2}}, {}});
    const std::string_view payload = std::string_view(bytes).substr(4);
    std::optional<uint32_t> seen;
    EXPECT_FALSE(decode(payload, [&](const Frame& head, uint32_t count) {
        EXPECT_EQ(head.operation, "op");
        seen = count;
        return false;
    }));
    EXPECT_EQ(seen, 2u);
    EXPECT_TRUE(decode(payload, [](const Frame&, uint32_t count) { return count == 2; }));
}

TEST(ListenerLockTest, OfTwoProcessesStartingOverAStaleSocketOnlyOneServes) {
    TempDir runtime;
    ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().string()};
    const auto socket = serviceSocketPath("group.test", "race.Service");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    for (int round = 0; round < 100; ++round) {
        // A socket whose process ended without removing it.
        ::unlink(socket.c_str());
        int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(stale);
        int go[2], results[2], done[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(results), 0);
        ASSERT_EQ(pipe(done), 0);
        pid_t children[2];
        for (auto& child : children) {
            child = fork();
            if (child == 0) {
                for (int fd : {go[1], results[0], done[1]}) close(fd);
                char c;
                if (read(go[0], &c, 1) != 1) _exit(1);
                std::unique_ptr<Listener> listener;
                try {
                    listener = Listener::forService(socket);
                } catch (const Error&) {
                }
                c = listener ? 'y' : 'n';
                (void)!write(results[1], &c, 1);
                (void)!read(done[0], &c, 1);  // holds the socket until the round ends
                _exit(0);
            }
        }
        (void)!write(go[1], "gg", 2);
        std::string answers(2, '?');
        ASSERT_EQ(read(results[0], answers.data(), 1), 1);
        ASSERT_EQ(read(results[0], answers.data() + 1, 1), 1);
        EXPECT_EQ(std::count(answers.begin(), answers.end(), 'y'), 1) << "round " << round;
        // The one that serves is reachable.
        int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "round " << round;
        close(probe);
        for (int fd : {go[0], go[1], results[0], results[1], done[0], done[1]}) close(fd);
        for (pid_t child : children) waitpid(child, nullptr, 0);
        if (HasFailure()) break;
    }
}

// A client that finds the socket's name can connect: the name appears by
// the rename of a socket that already listens, never by a bind, over a
// stale socket as well.
TEST(ListenerNameTest, TheSocketsNameAppearsOnlyOnceItListens) {
    for (const bool overStale : {false, true}) {
        SCOPED_TRACE(overStale ? "over a stale socket" : "fresh");
        TempDir runtime;
        ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().string()};
        const auto socket = serviceSocketPath("group.test", "named.Service");
        if (overStale) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, socket.c_str());
            int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            close(stale);
        }
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(inotify_add_watch(watch, socket.parent_path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
        auto listener = Listener::forService(socket);
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0 && socket.filename() == event->name) {
                    seen.push_back(event->mask & IN_MOVED_TO ? "moved in" : "created");
                }
                p += sizeof(inotify_event) + event->len;
            }
        }
        close(watch);
        EXPECT_EQ(seen, std::vector<std::string>{"moved in"});
        EXPECT_FALSE(std::filesystem::exists(socket.string() + ".new"));
    }
}

// Runs `child` in a forked process as uid 65534 and returns its exit status.
template <class F>
int asNobody(F child) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
        _exit(child());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(ConnectionTest, PeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to another uid";
    Service service(socket);
    // Open the way so only the uid check stands between the peer and the service.
    chmod(runtime.path().c_str(), 0755);
    chmod(socket.parent_path().c_str(), 0755);
    chmod(socket.c_str(), 0666);
    const std::string frame = callFrame("add:to:with:", {int64_t{1}, int64_t{2}});
    EXPECT_EQ(asNobody([&] { return closedWithoutReply(socket, frame) ? 0 : 1; }), 0);
    EXPECT_EQ(service.log.accepted, 0);
}

TEST_F(ConnectionTest, ServiceOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to another uid";
    TempDir open;
    chmod(open.path().c_str(), 0777);
    const auto path = open / "foreign.sock";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    ForkedChild server;
    if (server.inChild()) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a change of user clears it
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) _exit(91);
        (void)!write(ready[1], "r", 1);
        int peer = accept(fd, nullptr, nullptr);
        char c;
        while (read(peer, &c, 1) > 0) {
        }
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    LogCapture logs;
    auto events = std::make_shared<Events>();
    auto proxy = proxyOf(clientTo(path, events), events);
    // Bounded: a client that failed to check its peer would wait on it for
    // ever.
    std::atomic<int> replies{0};
    std::optional<ErrorObject> failure;
    proxy->call("add:to:with:", {int64_t{1}, int64_t{2}}, [&](CallResult r) {
        failure = r.failure;
        ++replies;
    });
    ASSERT_TRUE(time.runUntil([&] { return replies == 1; })) << "the call to a peer of another user had no answer";
    EXPECT_TRUE(failure) << "the call to a peer of another user succeeded";
    EXPECT_TRUE(time.runUntil([&] { return events->invalidations == 1; }));
    EXPECT_TRUE(logs.contains("XPC client refused a peer with uid 65534"));
    close(ready[0]);
    close(ready[1]);
}

// What systemd does for a socket unit: it binds and listens on the path,
// keeps the socket, and hands it to the service it starts as descriptor 3.
struct SystemdSocket {
    explicit SystemdSocket(const std::filesystem::path& path) {
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        listens = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 4) == 0;
    }
    ~SystemdSocket() { close(fd); }
    // In the forked service, before it looks for the socket.
    void passToThisProcess() const {
        if (dup2(fd, 3) != 3) _exit(91);
        setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
        setenv("LISTEN_FDS", "1", 1);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    bool listens = false;
};

TEST_F(ConnectionTest, ServiceTakesTheSocketThatSystemdPasses) {
    // systemd binds the socket and hands it over as descriptor 3 (the child
    // owns its descriptors, so the test's own are untouched).
    SystemdSocket systemd(socket);
    ASSERT_TRUE(systemd.listens);
    ForkedChild service;
    if (service.inChild()) {
        systemd.passToThisProcess();
        Service serving(socket);
        for (;;) pause();  // until the test is done with it
    }
    auto events = std::make_shared<Events>();
    auto proxy = proxyOf(clientTo(socket, events), events);
    EXPECT_EQ(proxy->callAndWait("add:to:with:", {int64_t{20}, int64_t{22}}), Arguments{int64_t{42}});
}

TEST_F(ConnectionTest, AServiceThatEndsLeavesTheSocketSystemdPassedListening) {
    // systemd keeps its own descriptor of the socket and starts the service
    // again on the next connection, which the kernel must still queue.
    SystemdSocket systemd(socket);
    ASSERT_TRUE(systemd.listens);
    int stopped[2];
    ASSERT_EQ(pipe(stopped), 0);
    ForkedChild service;
    if (service.inChild()) {
        systemd.passToThisProcess();
        {
            Service serving(socket);
        }
        if (write(stopped[1], "s", 1) != 1) _exit(92);
        for (;;) pause();
    }
    char c;
    ASSERT_EQ(read(stopped[0], &c, 1), 1);
    int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&systemd.address), sizeof systemd.address), 0)
        << "the socket stopped listening: " << std::strerror(errno);
    close(client);
    close(stopped[0]);
    close(stopped[1]);
}

TEST(SocketPathTest, FolderOfAnotherOwnerOrALinkIsRefused) {
    TempDir runtime;
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    std::filesystem::create_directory_symlink("/tmp", runtime / "linked");
    EXPECT_THROW(serviceSocketPath("linked", "s"), Error);
    std::filesystem::create_directory(runtime / "loose");
    chmod((runtime / "loose").c_str(), 0777);
    EXPECT_EQ(serviceSocketPath("loose", "s"), runtime / "loose" / "s");
    struct stat st{};
    lstat((runtime / "loose").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (geteuid() == 0) {
        std::filesystem::create_directory(runtime / "foreign");
        ASSERT_EQ(chown((runtime / "foreign").c_str(), 65534, 65534), 0);
        EXPECT_THROW(serviceSocketPath("foreign", "s"), Error);
    }
}

}  // namespace
