#include "quillo/llm/event_stream.hpp"

#include <gtest/gtest.h>

#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"
#include "quillo/llm/event_source.hpp"

using namespace quillo;

namespace {

struct Framing {
    std::string name;
    std::vector<std::string> arrivals;
    std::vector<std::string> calls;  // what the handlers saw, in order
    int64_t retryTime = EventSource::kDefaultRetryTime;
};

void PrintTo(const Framing& f, std::ostream* os) { *os << f.name; }

std::string show(const std::optional<std::string>& v) { return v ? *v : "-"; }

// Feeds the arrivals to a connected client as its exchange would and
// records the handler calls. The real exchange goes nowhere (port 1) and
// has ended before the arrivals are fed.
std::vector<std::string> feed(platform::ManualTime& time, const std::vector<std::string>& arrivals,
                              std::shared_ptr<EventSource>* out = nullptr) {
    platform::net::Request request;
    request.url = "http://127.0.0.1:1/v1/chat/completions";
    auto source = EventSource::create(request);
    auto calls = std::make_shared<std::vector<std::string>>();
    source->onMessage([calls](auto& id, auto& event, auto& data) {
        calls->push_back(show(event) + " id=" + show(id) + " data=" + show(data));
    });
    source->addEventListener("ping", [calls](auto& id, auto& event, auto& data) {
        calls->push_back("listener " + show(event) + " id=" + show(id) + " data=" + show(data));
    });
    bool exchangeEnded = false;
    source->onComplete([&](auto, auto, auto) { exchangeEnded = true; });
    source->connect();
    EXPECT_TRUE(time.runUntil([&] { return exchangeEnded; }));
    source->onComplete(nullptr);
    source->didReceiveResponse(platform::net::Response{200, request.url, {}, std::nullopt});
    for (const auto& a : arrivals) source->didReceiveData(a);
    platform::MainQueue::runReady();
    if (out) *out = source;
    return *calls;
}

class Framings : public ::testing::TestWithParam<Framing> {};

TEST_P(Framings, deliverTheEventsOfTheStream) {
    platform::ManualTime time;
    const Framing& f = GetParam();
    std::shared_ptr<EventSource> source;
    EXPECT_EQ(feed(time, f.arrivals, &source), f.calls);
    EXPECT_EQ(source->retryTime(), f.retryTime);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Framings,
    ::testing::Values(
        Framing{"LfLf", {"data: a\n\n"}, {"message id=- data=a"}},
        Framing{"CrLfCrLf", {"data: a\r\n\r\ndata: b\r\n\r\n"}, {"message id=- data=a", "message id=- data=b"}},
        Framing{"CrCr", {"data: a\r\rdata: b\r\r"}, {"message id=- data=a", "message id=- data=b"}},
        // CR LF CR LF is tried first, so the earlier LF LF stays inside its block.
        Framing{"MixedTakesCrLfCrLfFirst", {"data: a\n\ndata: b\r\n\r\n"}, {"message id=- data=a\nb"}},
        Framing{"SplitAcrossArrivals",
                {"da", "ta: a\n", "\ndata: b\r", "\n\r", "\n", "data: c\n"},
                {"message id=- data=a", "message id=- data=b"}},
        Framing{"CommentsAreDropped", {": keep-alive\ndata: x\n\ndata: a\n\n"}, {"message id=- data=a"}},
        Framing{"RetryOnlyBlockIsNotDelivered", {"retry: 5000\n\n"}, {}, 5000},
        Framing{"RetryThatIsAWordResets", {"retry: 5000\n\nretry: soon\n\n"}, {}, 3000},
        Framing{"MultiLineDataAndIds", {"id: 1\nid: 2\ndata: a\ndata: b\n\n"}, {"message id=1\n2 data=a\nb"}},
        Framing{"BlanksAfterColon", {"data:a\n\ndata:    a  \n\n"}, {"message id=- data=a", "message id=- data=a  "}},
        Framing{"MissingColon", {"data\n\nevent\ndata: x\n\n"}, {"message id=- data=", "message id=- data=x"}},
        Framing{"NamedEventsGoToTheirListener",
                {"event: ping\ndata: p\n\nevent: message\ndata: m\n\n"},
                {"listener ping id=- data=p", "message id=- data=m"}},
        Framing{"EmptyBlockIsAnEvent", {"data: a\n\n\n\n"}, {"message id=- data=a", "message id=- data=-"}},
        Framing{"NonUtf8BlockIsDropped", {"data: \xff\xfe\n\ndata: ok\n\n"}, {"message id=- data=ok"}},
        Framing{"UnicodeLineSeparatorsSplitLines", {"data: a\xe2\x80\xa8" "data: b\n\n"}, {"message id=- data=a\nb"}}),
    [](const auto& info) { return info.param.name; });

TEST(EventSource, recordsTheLastIdOfEveryEventAndIgnoresDataAfterDisconnect) {
    platform::ManualTime time;
    std::shared_ptr<EventSource> source;
    feed(time, {"id: 7\ndata: a\n\n"}, &source);
    EXPECT_EQ(source->lastEventId(), "7");
    int calls = 0;
    source->onMessage([&](auto&, auto&, auto&) { ++calls; });
    source->didReceiveData("data: b\n\n");
    EXPECT_EQ(source->lastEventId(), std::nullopt);
    platform::MainQueue::runReady();
    EXPECT_EQ(calls, 1);

    source->disconnect();
    EXPECT_EQ(source->readyState(), EventSourceState::closed);
    source->didReceiveData("data: c\n\n");
    platform::MainQueue::runReady();
    EXPECT_EQ(calls, 1);
    // A reply that arrives after the disconnect does not reopen the client.
    source->didReceiveResponse(platform::net::Response{200, source->url(), {}, std::nullopt});
    EXPECT_EQ(source->readyState(), EventSourceState::closed);
    source->didReceiveData("data: d\n\n");
    platform::MainQueue::runReady();
    EXPECT_EQ(calls, 1);
}

TEST(EventStreamParser, keepsTheIncompleteTailAndCapsIt) {
    EventStreamParser parser;
    EXPECT_EQ(parser.append("data: a\n\ndata: b"), std::vector<std::string>{"data: a"});
    EXPECT_EQ(parser.pendingBytes(), 7u);
    EXPECT_EQ(parser.append("\n\n"), std::vector<std::string>{"data: b"});
    EXPECT_EQ(parser.pendingBytes(), 0u);

    std::string mib(1024 * 1024, 'x');
    for (int i = 0; i < 16; ++i) parser.append(mib);
    EXPECT_THROW(parser.append("x"), EventStreamParser::BufferOverflow);
}

}  // namespace
