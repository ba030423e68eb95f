// One answer streamed in 4-byte pieces of content from the fake provider on
// 127.0.0.1 through EventSource, the stream and StreamingCompletion into the
// text of a message, as the message sender copies it. Process CPU time, so
// the server's share counts too; the figure to watch is how 20 KB compares
// with 80 KB (linear means 4x).
#include <benchmark/benchmark.h>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/reactive.hpp"
#include "quillo/chat_store/thread.hpp"
#include "quillo/llm/openai_api.hpp"
#include "quillo/llm/streaming_completion.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"

namespace {

void BM_StreamedAnswer(benchmark::State& state) {
    platform::MainQueue::adoptCurrentThread();
    fakes::FakeChatProvider provider;
    const size_t answerBytes = static_cast<size_t>(state.range(0));
    std::vector<std::string> pieces;
    for (size_t i = 0; i < answerBytes / 4; ++i) pieces.push_back(std::string("abc ").substr(0, 4));
    provider.setDefault(fakes::ChatReply::streamed(pieces));
    quillo::OpenAIAPI api("sk-bench", std::nullopt, provider.baseURL());
    using Part = quillo::OpenAIAPI::ContentPart;
    quillo::OpenAIAPI::ChatCompletionRequest request(
        {{quillo::OpenAIAPI::MessageRequest::Role::user, {Part{Part::ContentType::text, "Tell me", std::nullopt}}}},
        "gpt-4-0125-preview", 1500, 0.2);

    int64_t updates = 0;
    platform::PrintCapture quiet;  // the request's body is not a figure
    for (auto _ : state) {
        quiet.clear();
        // The answer message, fed as the message sender feeds it.
        quillo::Message answer(platform::Uuid::random(), platform::Uuid::random(), platform::Clock::current().date(),
                               std::string(), false, {}, quillo::Message::Status::loading);
        auto completion = api.streamingChatCompletion(request);
        auto textSub = completion->text.sink([&](const platform::SharedText& text) {
            answer.text = text;
            ++updates;
        });
        auto statusSub = completion->status.sink([&](const quillo::StreamingCompletion::Status& s) {
            if (s.kind() != quillo::StreamingCompletion::Status::Kind::loading) platform::RunLoop::stop();
        });
        platform::RunLoop::run();
        platform::MainQueue::runReady();
        if (answer.text.get().value_or("").size() != answerBytes) state.SkipWithError("answer incomplete");
    }
    state.counters["text_updates"] = benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_StreamedAnswer)->Arg(20'000)->Arg(80'000)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
