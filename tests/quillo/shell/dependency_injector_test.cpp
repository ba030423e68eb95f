#include <gtest/gtest.h>

#include <atomic>
#include <thread>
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

TEST(DependencyInjectorTest, KeyIsThePlainTypeName) {
    EXPECT_EQ(DependencyInjector::keyOf(typeid(CounterService)), "CounterService");
    EXPECT_EQ(DependencyInjector::keyOf(typeid(std::vector<int>)), "vector<int, std::allocator<int> >");
}

TEST(DependencyInjectorTest, LookupsFromManyThreadsAllSucceed) {
    auto service = std::make_shared<CounterService>();
    DependencyInjector::registerService(service);
    std::atomic<int> matches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                if (&DependencyInjector::resolve<CounterService>() == service.get()) ++matches;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(matches.load(), 8000);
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
