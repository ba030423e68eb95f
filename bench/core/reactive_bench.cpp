// Sending on a subject: the cost per subscriber of one send.
#include <benchmark/benchmark.h>

#include "platform/core/reactive.hpp"

namespace {

void subjectSendToTenSubscribers(benchmark::State& state) {
    constexpr int kSubscribers = 10;
    platform::PassthroughSubject<int> subject;
    platform::CancellableSet subscriptions;
    int64_t sum = 0;
    for (int i = 0; i < kSubscribers; ++i) subject.sink([&sum](const int& v) { sum += v; }).store(subscriptions);
    int value = 0;
    for (auto _ : state) subject.send(++value);
    benchmark::DoNotOptimize(sum);
    state.counters["per_subscriber"] =
        benchmark::Counter(kSubscribers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(subjectSendToTenSubscribers);

}  // namespace
