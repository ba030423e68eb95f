#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/xpc/threads.hpp"
#include "shared/halvane_client.hpp"
#include "shared/halvane_transport.hpp"
#include "tests/fakes/halvane_double/halvane_double.hpp"
#include "tests/support/sanitizers.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/task_wait.hpp"

using namespace quillo;
using platform::ErrorObject;
using platform::seconds;
using platform::Uuid;
using Case = HalvaneClient::HalvaneClientError::Case;
using fakes::HalvaneDouble;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

const std::string kGetCompletion = "getCompletionWithContextData:taskId:with:";
const std::string kHeartbeat = "heartbeatWith:";
const std::string kRestart = "restartServer";

std::string predictionData() {
    return encodeJson(Prediction{"p-1", "print(1)\n", SelectionRange{{0, 0}, {0, 3}}});
}

class HalvaneClientTest : public ::testing::Test {
protected:
    // Nothing of the connections may still run when the test program exits.
    ~HalvaneClientTest() override {
        client->disconnect();
        client.reset();
        service.reset();
        EXPECT_TRUE(time.runUntil([] { return platform::xpc::runningThreads() == 0; }));
        time.settle();
    }

    int logged(std::string_view part) const {
        auto all = logs.messages();
        return static_cast<int>(
            std::count_if(all.begin(), all.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; }));
    }
    bool until(const std::function<bool()>& condition) { return time.runUntil(condition); }

    // Runs the request and waits for it to end; rethrows its failure.
    std::optional<Prediction> finished(platform::Task<std::optional<Prediction>>& task) {
        if (!until([&] { return task.isFinished(); })) throw std::runtime_error("the request did not finish");
        return task.value();
    }

    template <class F>
    void expectClientError(F&& f, Case expected) {
        try {
            f();
            ADD_FAILURE() << "no error";
        } catch (const HalvaneClient::HalvaneClientError& e) {
            EXPECT_EQ(e.value(), expected);
        }
    }

    TempDir runtime;
    ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().string()};
    platform::ManualTime time;
    platform::LogCapture logs;
    std::filesystem::path socket = halvaneSocketPath();
    std::unique_ptr<HalvaneDouble> service = std::make_unique<HalvaneDouble>(socket);
    std::shared_ptr<std::atomic<int>> registrations = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<HalvaneClient> client = HalvaneClient::make(
        {[path = socket] { return path; }, nullptr, [r = registrations] { ++*r; }});
    CompletionContext context{"/work/a.swift", "let x = 1\n", CursorPosition{0, 3}};
    Uuid taskId = Uuid::random();
};

TEST_F(HalvaneClientTest, PredictionComesBackDecodedAndTheTaskIdCrosses) {
    service->scriptCompletions({{predictionData(), std::nullopt}});
    auto task = client->getCompletion(context, 3, taskId);
    auto prediction = finished(task);
    ASSERT_TRUE(prediction);
    EXPECT_EQ(prediction->text, "print(1)\n");
    EXPECT_EQ(service->completionTaskIds(), std::vector<std::string>{taskId.uuidString()});
    EXPECT_EQ(logged("XPC client getCompletion, taskId=" + taskId.uuidString()), 1);
}

TEST_F(HalvaneClientTest, NoRetriesMeansOneAttemptThenMaxRetriesExceededAtOnce) {
    service->setDefaultCompletion({std::nullopt, ErrorObject("Some.Domain", 7, "boom")});
    auto task = client->getCompletion(context, 0, taskId);
    expectClientError([&] { finished(task); }, Case::maxRetriesExceeded);
    EXPECT_EQ(service->count(kGetCompletion), 1);
    EXPECT_EQ(logged("Retries left: 0."), 1);
    EXPECT_EQ(time.clock().sleeperCount(), 0);
}

TEST_F(HalvaneClientTest, ThreeRetriesOneSecondApartCountingDownThenMaxRetriesExceeded) {
    service->setDefaultCompletion({std::nullopt, ErrorObject("Some.Domain", 7, "boom")});
    auto task = client->getCompletion(context, 3, taskId);
    for (int left = 3; left >= 0; --left) {
        const int attempts = 4 - left;
        ASSERT_TRUE(until([&] { return logged("Retries left: " + std::to_string(left) + ".") == 1; }));
        EXPECT_EQ(service->count(kGetCompletion), attempts);
        if (left == 0) break;
        time.advance(seconds(0.999));
        EXPECT_EQ(service->count(kGetCompletion), attempts);
        time.advance(seconds(0.001));
    }
    expectClientError([&] { finished(task); }, Case::maxRetriesExceeded);
    EXPECT_EQ(service->count(kGetCompletion), 4);
    EXPECT_EQ(service->count(kRestart), 0);
    EXPECT_TRUE(logs.contains("XPC client getCompletion error=Error Domain=Some.Domain Code=7 \"boom\". Retries left: 3. "
                              "taskId=" + taskId.uuidString()));
}

TEST_F(HalvaneClientTest, CancellingDuringThePauseEndsWithCancellationAndNoFurtherAttempt) {
    service->setDefaultCompletion({std::nullopt, ErrorObject("Some.Domain", 7, "boom")});
    auto task = client->getCompletion(context, 3, taskId);
    ASSERT_TRUE(until([&] { return logged("Retries left: 3.") == 1 && time.clock().sleeperCount() == 1; }));
    task.cancel();
    EXPECT_THROW(finished(task), platform::CancellationError);
    time.advance(seconds(5));
    EXPECT_EQ(service->count(kGetCompletion), 1);
}

struct CancelDuringAttempt {
    const char* name;
    int maxRetries;
    bool replySucceeds;
    enum { value, cancellation, maxRetriesExceeded } outcome;
};

void PrintTo(const CancelDuringAttempt& c, std::ostream* os) { *os << c.name; }

class CancelDuringAttemptTest : public HalvaneClientTest, public ::testing::WithParamInterface<CancelDuringAttempt> {};

TEST_P(CancelDuringAttemptTest, TheAttemptsOwnOutcomeDecides) {
    const auto& c = GetParam();
    service->scriptCompletions({{std::nullopt, std::nullopt, true}});
    auto task = client->getCompletion(context, c.maxRetries, taskId);
    ASSERT_TRUE(until([&] { return service->heldCount() == 1; }));
    task.cancel();
    if (c.replySucceeds) {
        service->releaseHeld(predictionData(), std::nullopt);
    } else {
        service->releaseHeld(std::nullopt, ErrorObject("Some.Domain", 1, "late"));
    }
    switch (c.outcome) {
        case CancelDuringAttempt::value: EXPECT_TRUE(finished(task)); break;
        case CancelDuringAttempt::cancellation: EXPECT_THROW(finished(task), platform::CancellationError); break;
        case CancelDuringAttempt::maxRetriesExceeded:
            expectClientError([&] { finished(task); }, Case::maxRetriesExceeded);
            break;
    }
    EXPECT_EQ(service->count(kGetCompletion), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelDuringAttemptTest,
                         ::testing::Values(CancelDuringAttempt{"Succeeds", 3, true, CancelDuringAttempt::value},
                                           CancelDuringAttempt{"FailsWithRetriesLeft", 3, false,
                                                               CancelDuringAttempt::cancellation},
                                           CancelDuringAttempt{"FailsWithNoRetriesLeft", 0, false,
                                                               CancelDuringAttempt::maxRetriesExceeded}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HalvaneClientTest, ReplyWithNeitherDataNorErrorIsNoPredictionAtOnce) {
    auto task = client->getCompletion(context, 3, taskId);
    EXPECT_EQ(finished(task), std::nullopt);
    EXPECT_EQ(service->count(kGetCompletion), 1);
    EXPECT_EQ(logged("XPC client getCompletion service returned nil completion. taskId=" + taskId.uuidString()), 1);
}

TEST_F(HalvaneClientTest, UrlLoadingErrorSendsOneRestartBeforeTheRetry) {
    service->scriptCompletions({{std::nullopt, ErrorObject("NSURLErrorDomain", -1004, "Could not connect")},
                                {predictionData(), std::nullopt}});
    auto task = client->getCompletion(context, 3, taskId);
    // The restart goes out before the reply is handled; time moves once the
    // request pauses.
    ASSERT_TRUE(until([&] { return service->count(kRestart) == 1 && time.clock().sleeperCount() == 1; }));
    time.advance(seconds(1));
    EXPECT_TRUE(finished(task));
    EXPECT_EQ(service->calls(), (std::vector<std::string>{kGetCompletion, kRestart, kGetCompletion}));
}

struct Refusal {
    const char* name;
    std::optional<std::string> body;
    const char* logLine;  // a part of the classification's line
    bool noPrediction;    // else maxRetriesExceeded
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusalTest : public HalvaneClientTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, CanceledRefusalIsNoPredictionOtherRefusalsAreRetried) {
    const auto& r = GetParam();
    service->setDefaultCompletion({std::nullopt, invalidResponseError(r.body, "invalidResponse")});
    auto task = client->getCompletion(context, 0, taskId);
    if (r.noPrediction) {
        EXPECT_EQ(finished(task), std::nullopt);
    } else {
        expectClientError([&] { finished(task); }, Case::maxRetriesExceeded);
    }
    EXPECT_EQ(service->count(kGetCompletion), 1);
    EXPECT_EQ(logged(r.logLine), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        Refusal{"Canceled", std::string(R"({"code":"canceled","message":"request canceled"})"),
                "invalidResponse says canceled. Returning nil completion instead of erroring.", true},
        Refusal{"OtherCode", std::string(R"({"code":"unavailable","message":"x"})"),
                "couldn't decode invalidResponse=<private>. Retries left: 0.", false},  // it may quote the code
        Refusal{"NotUtf8", std::string("\xff\xfe"), "couldn't decode invalidResponse=<private>.", false},
        Refusal{"NoBody", std::nullopt, "invalidResponse but no data. Retries left: 0.", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HalvaneClientTest, HeartbeatLoopBeatsEveryMinuteWhileActiveAndStopsAfterTenIdleMinutes) {
    client->heartbeat();
    time.advance(seconds(59.999));
    EXPECT_EQ(service->count(kHeartbeat), 0);
    for (int beat = 1; beat <= 10; ++beat) {  // at 60 s ... 600 s; exactly 600 s still counts as active
        time.advance(beat == 1 ? seconds(0.001) : seconds(60));
        ASSERT_TRUE(until([&] { return service->count(kHeartbeat) == beat; })) << beat;
    }
    time.advance(seconds(60));
    ASSERT_TRUE(until([&] { return logs.contains("XPC client failed heartbeat check. Stopping heartbeatTask."); }));
    time.advance(seconds(300));
    EXPECT_EQ(service->count(kHeartbeat), 10);

    client->heartbeat();  // a fresh loop
    time.advance(seconds(60));
    EXPECT_TRUE(until([&] { return service->count(kHeartbeat) == 11; }));
    EXPECT_EQ(logged("XPC client heartbeat task enter"), 2);
}

TEST_F(HalvaneClientTest, TwoHeartbeatsTenSecondsApartRunOneLoop) {
    client->heartbeat();
    time.advance(seconds(10));
    client->heartbeat();
    time.advance(seconds(50));
    EXPECT_TRUE(until([&] { return service->count(kHeartbeat) == 1; }));
    EXPECT_EQ(logged("XPC client heartbeat task enter"), 1);
}

TEST_F(HalvaneClientTest, InterruptedConnectionStopsTheHeartbeatLoopUntilTheNextHeartbeat) {
    client->heartbeat();
    time.advance(seconds(60));
    // Its reply in before the service goes: a reply still owed would fail
    // too and start a repair of its own.
    ASSERT_TRUE(until([&] {
        return service->count(kHeartbeat) == 1 && logged("XPC client sendHeartbeat - received response from proxy.heartbeat") == 1;
    }));
    service->stop();
    ASSERT_TRUE(until([&] { return logged("XPC connection interrupted.") == 1 && logged("XPC client disconnect") == 1; }));
    service->start();
    time.advance(seconds(180));
    // A call on the client's connection comes after any beat sent before it.
    auto sum = platform::withContinuation<int64_t>([&](platform::Continuation<int64_t> done) {
        client->getProxy()->performCalculation(3, 5, [done](int64_t v) { done.resume(v); });
    });
    EXPECT_EQ(sum, 8);
    EXPECT_EQ(service->count(kHeartbeat), 1);

    client->heartbeat();
    time.advance(seconds(60));
    EXPECT_TRUE(until([&] { return service->count(kHeartbeat) == 2; }));
    EXPECT_EQ(logged("XPC client heartbeat task enter"), 2);
}

TEST_F(HalvaneClientTest, ProxiesFailingTogetherStartOneRepairWhoseProxyEveryWaiterGets) {
    service->setDefaultCompletion({std::nullopt, std::nullopt, true});
    std::vector<platform::Task<std::optional<Prediction>>> requests;
    for (int i = 0; i < 3; ++i) requests.push_back(client->getCompletion(context, 0, Uuid::random()));
    ASSERT_TRUE(until([&] { return service->heldCount() == 3; }));
    auto beforeTheRepair = client->getProxy();

    service->stop();  // the service dies with three replies owed
    ASSERT_TRUE(until([&] { return *registrations == 1 && time.clock().sleeperCount() == 1; }));
    service->start();
    std::vector<platform::Task<std::shared_ptr<HalvaneProtocol>>> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.push_back(platform::Task<std::shared_ptr<HalvaneProtocol>>::run([c = client] { return c->getProxy(); }));
    }
    ASSERT_TRUE(until([&] { return logged("XPC getProxy await reloadTask") == 2; }));
    time.advance(seconds(2));
    ASSERT_TRUE(until([&] { return waiters[0].isFinished() && waiters[1].isFinished(); }));
    auto repaired = waiters[0].value();
    ASSERT_TRUE(repaired);
    EXPECT_EQ(waiters[1].value(), repaired);
    EXPECT_EQ(*registrations, 1);
    EXPECT_EQ(logged("XPC remoteObjectProxyWithErrorHandler reloadTask enter"), 1);
    // Printed like the retry log: domain, code and description.
    const auto messages = logs.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.starts_with("XPC remoteObjectProxyWithErrorHandler error = Error Domain=") &&
               m.find(" Code=") != std::string::npos && m.ends_with("\"");
    }));
    for (auto& r : requests) expectClientError([&] { finished(r); }, Case::maxRetriesExceeded);

    // A call that fails on the old connection after the repair, as one slow
    // to be reported does, starts no second repair.
    const int errors = logged("XPC remoteObjectProxyWithErrorHandler error = ");
    beforeTheRepair->performCalculation(1, 2, [](int64_t) {});
    ASSERT_TRUE(until([&] { return logged("XPC remoteObjectProxyWithErrorHandler error = ") == errors + 1; }));
    time.advance(seconds(2));
    EXPECT_EQ(logged("XPC remoteObjectProxyWithErrorHandler reloadTask enter"), 1);

    // The repaired connection works; later proxies come from it directly.
    auto sum = testing_support::valueWithin(platform::Task<int64_t>::run([&] {
        return platform::withContinuation<int64_t>([&](platform::Continuation<int64_t> done) {
            repaired->performCalculation(3, 5, [done](int64_t v) { done.resume(v); });
        });
    }), std::chrono::seconds(20) * testing_support::kRealTimeStretch);
    EXPECT_EQ(sum, 8);
    EXPECT_NE(client->getProxy(), repaired);
    EXPECT_EQ(logged("XPC getProxy await reloadTask"), 2);
}

TEST_F(HalvaneClientTest, ServiceKilledAndRestartedIsReachedAgainOnNextUse) {
    auto first = client->getCompletion(context, 0, taskId);
    EXPECT_EQ(finished(first), std::nullopt);
    service->stop();
    ASSERT_TRUE(until([&] { return logged("XPC connection interrupted.") == 1 && logged("XPC client disconnect") == 1; }));
    service = std::make_unique<HalvaneDouble>(socket);
    auto second = client->getCompletion(context, 0, taskId);
    EXPECT_EQ(finished(second), std::nullopt);
    EXPECT_EQ(service->count(kGetCompletion), 1);
    EXPECT_EQ(logged("XPC client v3 connecting to service="), 2);
    EXPECT_EQ(*registrations, 0);
}

TEST_F(HalvaneClientTest, ConnectWithAConnectionInPlaceOnlyLogs) {
    client->connect();
    client->connect();
    EXPECT_EQ(logged("XPC client v3 connecting"), 1);
    EXPECT_EQ(logged("XPC connect() called but connection is not nil."), 1);
}

}  // namespace
