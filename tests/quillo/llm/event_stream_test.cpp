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
        Framing{"MixedEndingsEachEndTheirEvent", {"data: a\n\ndata: b\r\n\r\n"},
                {"message id=- data=a", "message id=- data=b"}},
        Framing{"SplitAcrossArrivals",
                {"da", "ta: a\n", "\ndata: b\r", "\n\r", "\n", "data: c\n"},
                {"message id=- data=a", "message id=- data=b"}},
        Framing{"CommentLinesAreSkippedAndCommentOnlyBlocksAreNoEvent",
                {": keep-alive\ndata: x\n\n: ping\r\n: pong\r\n\r\ndata: a\n: after\n\n"},
                {"message id=- data=x", "message id=- data=a"}},
        Framing{"RetryOnlyBlockIsNotDelivered", {"retry: 5000\n\n"}, {}, 5000},
        Framing{"RetryThatIsAWordResets", {"retry: 5000\n\nretry: soon\n\n"}, {}, 3000},
        Framing{"MultiLineDataAndIds", {"id: 1\nid: 2\ndata: a\ndata: b\n\n"}, {"message id=1\n2 data=a\nb"}},
        Framing{"BlanksAfterColon", {"data:a\n\ndata:    a  \n\n"}, {"message id=- data=a", "message id=- data=a  "}},
        Framing{"MissingColon", {"data\n\nevent\ndata: x\n\n"}, {"message id=- data=", "message id=- data=x"}},
        Framing{"NamedEventsGoToTheirListener",
                {"event: ping\ndata: p\n\nevent: message\ndata: m\n\n"},
                {"listener ping id=- data=p", "message id=- data=m"}},
        Framing{"EachEmptyLineEndsAnEvent", {"data: a\n\n\n\n"},
                {"message id=- data=a", "message id=- data=-", "message id=- data=-"}},
        Framing{"NonUtf8BytesReadAsReplacementCharacters", {"data: \xff\xfe\n\ndata: ok\n\n"},
                {"message id=- data=\uFFFD\uFFFD", "message id=- data=ok"}},
        Framing{"UnicodeLineSeparatorsStayInTheLine", {"data: a\xe2\x80\xa8" "data: b\n\n"},
                {"message id=- data=a\u2028data: b"}}),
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

// The data of every event, the bytes fed in these pieces.
std::vector<std::string> dataOf(const std::vector<std::string>& pieces) {
    EventStreamParser parser;
    std::vector<std::string> data;
    for (const auto& piece : pieces) {
        for (const auto& block : parser.append(piece)) {
            if (auto value = Event::parse(block).data) data.push_back(*value);
        }
    }
    return data;
}

// However a server ends its lines and however the network cuts the bytes,
// every event arrives whole: no event is merged with the next or lost.
TEST(EventStreamParser, readsEveryEventOfEveryFramingWhereverTheBytesAreCut) {
    struct Stream {
        const char* name;
        std::string bytes;
        std::vector<std::string> data;
    };
    const std::string chunk = R"({"choices":[{"delta":{"content":"x\u2028y\u0085z\u2029"}}]})";
    const Stream streams[] = {
        {"LF", "data: a\n\ndata: b\n\n", {"a", "b"}},
        {"CR LF", "data: a\r\n\r\ndata: b\r\n\r\n", {"a", "b"}},
        {"CR", "data: a\r\rdata: b\r\r", {"a", "b"}},
        {"LF LF then CR LF CR LF", "data: a\n\ndata: b\r\n\r\n", {"a", "b"}},
        {"CR LF then LF", "data: a\r\n\ndata: b\r\n\n", {"a", "b"}},
        {"LF then CR LF", "data: a\n\r\ndata: b\n\r\n", {"a", "b"}},
        {"CR LF is one line end, not two", "data: a\r\ndata: b\r\n", {}},
        {"every ending in one event", "data: a\rdata: b\r\ndata: c\n\r\ndata: d\n\r", {"a\nb\nc", "d"}},
        {"U+2028, U+0085 and U+2029 inside a JSON string", "data: " + chunk + "\n\ndata: b\n\n", {chunk, "b"}},
        {"VT and FF", "data: a\vb\fc\r\n\r\n", {"a\vb\fc"}},
        {"Latin-1", "data: caf\xe9 \xe0 la cr\xe8me\n\ndata: b\n\n", {"caf\uFFFD \uFFFD la cr\uFFFDme", "b"}},
        {"a character cut by the end of its event", "data: \xe2\x80\n\ndata: b\n\n", {"\uFFFD\uFFFD", "b"}},
    };
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(dataOf({s.bytes}), s.data);
        std::vector<std::string> bytes;
        for (char c : s.bytes) bytes.emplace_back(1, c);
        EXPECT_EQ(dataOf(bytes), s.data) << "a byte at a time";
        for (size_t cut = 1; cut < s.bytes.size(); ++cut) {
            EXPECT_EQ(dataOf({s.bytes.substr(0, cut), s.bytes.substr(cut)}), s.data) << "cut at " << cut;
        }
    }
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
