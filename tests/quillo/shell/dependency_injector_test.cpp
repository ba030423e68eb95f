#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <utility>
#include <vector>

#include "quillo/shell/dependency_injector.hpp"

namespace quillo {
namespace {

struct CounterService {
    int value = 0;
};

struct Consumer {
    Injected<CounterService> counter;
};

TEST(DependencyInjectorTest, InjectedReadsTheRegisteredInstanceAndFollowsReplacement) {
    auto first = std::make_shared<CounterService>();
    DependencyInjector::registerService(first);
    Consumer consumer;
    EXPECT_EQ(&consumer.counter.get(), first.get());
    consumer.counter->value = 7;
    EXPECT_EQ((*consumer.counter).value, 7);

    auto second = std::make_shared<CounterService>();
    DependencyInjector::registerService(second);
    EXPECT_EQ(&consumer.counter.get(), second.get());
    EXPECT_EQ(first->value, 7);  // the replaced instance stays usable
}

template <int N>
struct Filler {};

TEST(DependencyInjectorTest, KeyIsThePlainTypeName) {
    EXPECT_EQ(DependencyInjector::keyOf(typeid(CounterService)), "CounterService");
}

template <int... N>
void registerFillers(std::integer_sequence<int, N...>) {
    (DependencyInjector::registerService(std::make_shared<Filler<N>>()), ...);
}

TEST(DependencyInjectorTest, LookupsFromManyThreadsSeeAWholeEntryWhileServicesAreRegistered) {
    auto first = std::make_shared<CounterService>();
    auto second = std::make_shared<CounterService>();
    DependencyInjector::registerService(first);
    constexpr int kReaders = 8;
    std::atomic<bool> writing{true};
    std::atomic<int> lookups{0}, wrong{0};
    std::latch readersStarted(kReaders);
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&] {
            bool counted = false;
            while (writing) {
                auto* found = &DependencyInjector::resolve<CounterService>();
                if (found != first.get() && found != second.get()) ++wrong;
                ++lookups;
                if (!counted) readersStarted.count_down();
                counted = true;
            }
        });
    }
    // The registry grows and its entry is replaced while every reader looks.
    readersStarted.wait();
    for (int round = 0; round < 50; ++round) {
        DependencyInjector::registerService(round % 2 ? first : second);
        registerFillers(std::make_integer_sequence<int, 64>());
    }
    writing = false;
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(lookups.load(), kReaders);
}

struct NeverRegistered {};

TEST(DependencyInjectorDeathTest, LookupOfAnUnregisteredTypeEndsTheProcess) {
    EXPECT_DEATH(DependencyInjector::resolve<NeverRegistered>(), "No registered service found for NeverRegistered");
}

}  // namespace
}  // namespace quillo

namespace elsewhere {
struct CounterService {};
}  // namespace elsewhere

namespace quillo {
namespace {

TEST(DependencyInjectorDeathTest, SamePlainNameOfAnotherTypeEndsTheProcess) {
    DependencyInjector::registerService(std::make_shared<CounterService>());
    EXPECT_DEATH(DependencyInjector::resolve<elsewhere::CounterService>(),
                 "No registered service found for CounterService");
}

}  // namespace
}  // namespace quillo
