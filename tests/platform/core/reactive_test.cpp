#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/manual_time.hpp"
#include "platform/core/reactive.hpp"

using namespace platform;

namespace {

TEST(SubjectTest, PassthroughDeliversLaterSendsInSubscriptionOrder) {
    PassthroughSubject<int> subject;
    subject.send(1);  // nobody listens: dropped
    std::vector<std::string> seen;
    auto a = subject.sink([&](int v) { seen.push_back("a" + std::to_string(v)); });
    auto b = subject.sink([&](int v) { seen.push_back("b" + std::to_string(v)); });
    subject.send(2);
    EXPECT_EQ(seen, (std::vector<std::string>{"a2", "b2"}));

    PassthroughSubject<> signal;
    int fired = 0;
    auto c = signal.sink([&] { ++fired; });
    signal.send();
    signal.send();
    EXPECT_EQ(fired, 2);
}

TEST(SubjectTest, CurrentValueSubscriberGetsValueAtOnce) {
    CurrentValueSubject<std::string> subject("first");
    std::vector<std::string> seen;
    auto s = subject.sink([&](const std::string& v) { seen.push_back(v + "/" + subject.value()); });
    subject.send("second");
    EXPECT_EQ(seen, (std::vector<std::string>{"first/first", "second/second"}));
}

struct Model : ObservableObject {
    Published<int> count{this, 0};
};

TEST(PublishedTest, WillChangeThenNewValueBeforeThePropertyHoldsIt) {
    Model model;
    std::vector<std::string> seen;
    auto w = model.objectWillChange.sink([&] { seen.push_back("willChange holds " + std::to_string(model.count())); });
    auto s = model.count.sink([&](int v) {
        seen.push_back("got " + std::to_string(v) + " holds " + std::to_string(model.count()));
    });
    model.count = 5;
    EXPECT_EQ(seen, (std::vector<std::string>{"got 0 holds 0", "willChange holds 0", "got 5 holds 0"}));
    EXPECT_EQ(model.count(), 5);
}

// A value that counts the copies of it alive, as the bytes of a long text.
struct Counted {
    static inline int alive = 0;
    int value = 0;
    Counted(int value = 0) : value(value) { ++alive; }
    Counted(const Counted& other) : value(other.value) { ++alive; }
    Counted(Counted&& other) noexcept : value(other.value) { ++alive; }
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) = default;
    ~Counted() { --alive; }
};

// A property holds its value once: a long answer's text is not kept twice,
// nor copied at each set. A subscriber joining while a value is sent gets
// that value.
TEST(PublishedTest, HoldsOneCopyOfItsValueAndSendsTheSettersOwn) {
    Published<Counted> property{Counted(1)};
    EXPECT_EQ(Counted::alive, 1);
    std::vector<int> joined;
    AnyCancellable late;
    int aliveWhileSent = -1;
    auto first = property.sink([&](const Counted& v) {
        if (v.value != 2) return;
        aliveWhileSent = Counted::alive;
        late = property.sink([&](const Counted& w) { joined.push_back(w.value); });
    });
    property.set(Counted(2));
    EXPECT_EQ(aliveWhileSent, 2) << "the value held and the one sent, no copy besides";
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(joined, (std::vector<int>{2}));
    property.set(Counted(3));
    EXPECT_EQ(joined, (std::vector<int>{2, 3}));
    EXPECT_EQ(property.get().value, 3);
    EXPECT_EQ(Counted::alive, 1);
}

TEST(CancellableTest, CancelIsIdempotentAndRaii) {
    PassthroughSubject<int> subject;
    int seen = 0;
    {
        auto c = subject.sink([&](int) { ++seen; });
        subject.send(1);
        c.cancel();
        c.cancel();
        subject.send(2);
    }
    {
        CancellableSet set;
        subject.sink([&](int) { ++seen; }).store(set);
        EXPECT_EQ(set.size(), 1u);
        subject.send(3);
    }
    subject.send(4);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(CancellableTest, HandlerMayCancelItselfAndOthersDuringSend) {
    PassthroughSubject<int> subject;
    std::vector<std::string> seen;
    AnyCancellable self, other;
    self = subject.sink([&](int v) {
        seen.push_back("self" + std::to_string(v));
        self.cancel();
        other.cancel();
    });
    other = subject.sink([&](int v) { seen.push_back("other" + std::to_string(v)); });
    auto third = subject.sink([&](int v) { seen.push_back("third" + std::to_string(v)); });
    subject.send(1);
    subject.send(2);
    EXPECT_EQ(seen, (std::vector<std::string>{"self1", "third1", "third2"}));
}

TEST(MainDeliveryTest, DeliversOnTheMainQueueAndNotAfterCancel) {
    ManualTime time;
    PassthroughSubject<int> subject;
    std::vector<int> seen;
    auto c = subject.sinkOnMain([&](int v) { seen.push_back(v); });
    std::thread([&] { subject.send(1); }).join();
    EXPECT_TRUE(seen.empty());
    time.settle();
    EXPECT_EQ(seen, (std::vector<int>{1}));
    subject.send(2);
    c.cancel();
    time.settle();
    EXPECT_EQ(seen, (std::vector<int>{1}));
}

TEST(SubjectTest, ConcurrentSendSubscribeAndCancelAreSafe) {
    PassthroughSubject<int> subject;
    std::atomic<long> total{0};
    auto steady = subject.sink([&](int v) { total += v; });
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            auto c = subject.sink([&](int) {});
            c.cancel();
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) subject.send(1);
        });
    }
    for (auto& s : senders) s.join();
    stop = true;
    churn.join();
    EXPECT_EQ(total, 40000);
}

// Every number from 1 to kLast is sent in turn, so each subscriber must see
// consecutive numbers from its first one on: a gap is a value lost by a
// subscription made while another thread sends.
TEST(SubjectTest, ASubscriberJoiningDuringSendsMissesNoValue) {
    constexpr int kLast = 20000;
    constexpr size_t kMostSubscribers = 20000;
    struct Seen {
        std::mutex mutex;
        std::vector<int> values;
        void add(int v) {
            std::lock_guard lock(mutex);
            values.push_back(v);
        }
    };
    CurrentValueSubject<int> subject(0);
    Published<int> property{0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 1; i <= kLast; ++i) {
            subject.send(i);
            property.set(i);
        }
        done = true;
    });
    std::vector<std::shared_ptr<Seen>> all;
    std::deque<AnyCancellable> live;  // a few at a time, so sends stay cheap
    while (!done && all.size() < kMostSubscribers) {
        auto fromSubject = all.emplace_back(std::make_shared<Seen>());
        live.push_back(subject.sink([fromSubject](int v) { fromSubject->add(v); }));
        auto fromProperty = all.emplace_back(std::make_shared<Seen>());
        live.push_back(property.sink([fromProperty](int v) { fromProperty->add(v); }));
        while (live.size() > 8) live.pop_front();
    }
    sender.join();
    live.clear();
    int gaps = 0;
    for (const auto& seen : all) {
        for (size_t i = 1; i < seen->values.size(); ++i) {
            if (seen->values[i] != seen->values[i - 1] + 1) ++gaps;
        }
    }
    EXPECT_EQ(gaps, 0);
}

}  // namespace
