// Cutting a 1 MB source text into lines and placing a caret near its end
// (the walk visits every line), as the Xcode tracker does for each snapshot.
#include <benchmark/benchmark.h>

#include "platform/core/logger.hpp"
#include "platform/core/text.hpp"
#include "shared/completion_model.hpp"
#include "shared/text_lines.hpp"

namespace {

// Source code, mostly ASCII, with some accents and emoji in comments.
std::string sourceText() {
    const std::string lines[] = {
        "import Foundation\n",
        "\n",
        "/// Computes the caf\xC3\xA9 order total \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD for a table.\n",
        "struct Order: Codable {\n",
        "    let items: [Item]\n",
        "    var total: Double { items.reduce(0) { $0 + $1.price * Double($1.quantity) } }\n",
        "}\n",
        "    // r\xC3\xA9sum\xC3\xA9: na\xC3\xAFve \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n",
        "func format(_ value: Double) -> String { String(format: \"%.2f\", value) }\n",
    };
    std::string text;
    while (text.size() < (1u << 20)) {
        for (const auto& line : lines) text += line;
    }
    return text;
}

const std::string& text() {
    static const std::string t = sourceText();
    return t;
}

quillo::ClosedRange nearTheEnd() {
    static const auto count = static_cast<int64_t>(platform::text::graphemeCount(text()));
    return {count - 20, count - 10};
}

// Each round keeps its lines until the next round has cut its own, as the
// tracker keeps the last snapshot.
void splitLinesOf1MB(benchmark::State& state) {
    std::vector<std::string> lines;
    for (auto _ : state) {
        lines = quillo::splitLines(text());
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(splitLinesOf1MB)->Unit(benchmark::kMillisecond);

void selectionRangeExtendedOf1MB(benchmark::State& state) {
    auto lines = quillo::splitLines(text());
    auto range = nearTheEnd();
    platform::PrintCapture quiet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quillo::SelectionRangeExtended::initFrom(range, lines));
        quiet.clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(selectionRangeExtendedOf1MB)->Unit(benchmark::kMillisecond);

void splitLinesAndSelectionRangeOf1MB(benchmark::State& state) {
    auto range = nearTheEnd();
    platform::PrintCapture quiet;
    std::vector<std::string> lines;
    for (auto _ : state) {
        lines = quillo::splitLines(text());
        benchmark::DoNotOptimize(quillo::SelectionRangeExtended::initFrom(range, lines));
        quiet.clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(splitLinesAndSelectionRangeOf1MB)->Unit(benchmark::kMillisecond);

}  // namespace
