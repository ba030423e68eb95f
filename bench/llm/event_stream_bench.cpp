// The event-stream parser over 10 MB of chunks as the provider sends them,
// arriving in pieces of the sizes a socket read gives.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quillo/llm/event_stream.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"

namespace {

std::string tenMegabytesOfChunks() {
    std::string stream;
    const char* words[] = {"the ", "answer ", "is ", "`std::vector<int>` ", "because\\n", "of ", "caching ", "\\\"x\\\" "};
    for (size_t i = 0; stream.size() < 10'000'000; ++i) {
        stream += fakes::ChatReply::contentEvent(words[i % 8]) + "\n\n";
    }
    return stream;
}

void BM_EventStreamParser(benchmark::State& state) {
    const std::string stream = tenMegabytesOfChunks();
    const size_t arrival = static_cast<size_t>(state.range(0));
    size_t events = 0;
    for (auto _ : state) {
        quillo::EventStreamParser parser;
        for (size_t at = 0; at < stream.size(); at += arrival) {
            for (const auto& block : parser.append(std::string_view(stream).substr(at, arrival))) {
                auto event = quillo::Event::parse(block);
                events += event.data.has_value();
            }
        }
    }
    benchmark::DoNotOptimize(events);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

}  // namespace

BENCHMARK(BM_EventStreamParser)->Arg(64)->Arg(1460)->Arg(16384)->Unit(benchmark::kMillisecond);
