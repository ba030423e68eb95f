// A code block of a streaming answer grows by a few characters per chunk and
// is coloured again at each: the stream must cost about what one colouring of
// the final text costs, not one colouring per chunk.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/core/logger.hpp"
#include "quillo/markdown/code_highlighter.hpp"

namespace {

using quillo::CodeHighlighter;
using quillo::SyntaxHighlighter;

std::string swiftSource(size_t bytes) {
    std::string text = "import Foundation\n\n";
    for (int i = 0; text.size() < bytes; ++i) {
        text += "/// Returns the scaled point number " + std::to_string(i) + ".\n";
        text += "func scaled" + std::to_string(i) + "(_ p: Point, by k: Double = " + std::to_string(i % 7) +
                ".5) -> Point {\n";
        text += "    let label = \"point \\(p.x) at " + std::to_string(i) + "\" // keep it short\n";
        text += "    return Point(x: p.x * k, y: p.y * k, label: label)\n}\n\n";
    }
    text.resize(bytes);
    return text;
}

constexpr size_t kStep = 4;

void streamCodeBlock(benchmark::State& state) {
    const std::string text = swiftSource(static_cast<size_t>(state.range(0)));
    size_t memory = 0;
    platform::PrintCapture quiet;  // the highlighter's start-up line is not a figure
    for (auto _ : state) {
        state.PauseTiming();
        CodeHighlighter highlighter(SyntaxHighlighter::create(quillo::defaultHighlightingFolder()), {});
        state.ResumeTiming();
        for (size_t end = kStep; end < text.size() + kStep; end += kStep) {
            auto code = highlighter.getHighlight(std::string_view(text).substr(0, std::min(end, text.size())),
                                                 "swift", true);
            benchmark::DoNotOptimize(code);
        }
        state.PauseTiming();
        memory = highlighter.cacheMemoryBytes();
        state.ResumeTiming();
    }
    state.counters["steps"] = static_cast<double>((text.size() + kStep - 1) / kStep);
    state.counters["cache_MB"] = static_cast<double>(memory) / (1024.0 * 1024.0);
}

void highlightWhole(benchmark::State& state) {
    const std::string text = swiftSource(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto highlighter = SyntaxHighlighter::create(quillo::defaultHighlightingFolder());
        state.ResumeTiming();
        benchmark::DoNotOptimize(highlighter->highlight(text, "swift", true, "xcode-dark"));
    }
}

// The most the cache holds: distinct code blocks, each coloured whole, past
// its bound of characters.
void fillCache(benchmark::State& state) {
    const std::string text = swiftSource(20 * 1024);
    size_t memory = 0;
    size_t entries = 0;
    platform::PrintCapture quiet;
    for (auto _ : state) {
        CodeHighlighter highlighter(SyntaxHighlighter::create(quillo::defaultHighlightingFolder()), {});
        for (int i = 0; i < 300; ++i) {
            benchmark::DoNotOptimize(highlighter.getHighlight("// block " + std::to_string(i) + "\n" + text, "swift", true));
        }
        state.PauseTiming();
        memory = highlighter.cacheMemoryBytes();
        entries = highlighter.cacheCount();
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["cache_MB"] = static_cast<double>(memory) / (1024.0 * 1024.0);
}

}  // namespace

BENCHMARK(fillCache)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(streamCodeBlock)->Arg(20 * 1024)->Arg(40 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(highlightWhole)->Arg(20 * 1024)->Arg(40 * 1024)->Unit(benchmark::kMillisecond);
