// The road of an answer: text to content model (md::parse, then
// MarkdownViewParser::convert, as the application does) in alternating
// rounds against cmark-gfm's own Markdown-to-HTML of the same text, with
// the ratio of the two; and a streamed answer through parse, convert and
// the document widget's update, with the main thread's time per update.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/main_queue.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/markdown/custom_markdown_view.hpp"
#include "quillo/markdown/document_parser.hpp"
#include "quillo/markdown/markdown_view_parser.hpp"
#include "quillo/shell/dependency_injector.hpp"

namespace {

// The fixed mixed corpus, repeated and cut at a line end to `bytes`.
std::string answerOfSize(size_t bytes) {
    static const std::string corpus = [] {
        std::ifstream in(QUILLO_MARKDOWN_CORPUS);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    std::string out;
    while (out.size() < bytes) out += corpus;
    const size_t cut = out.rfind('\n', bytes);
    out.resize(cut == std::string::npos ? bytes : cut + 1);
    return out;
}

// What the application does with an answer's text off the main thread.
void parseAndConvert(const platform::SharedText& text) {
    auto converted = quillo::MarkdownViewParser::convert(quillo::md::parse(text));
    benchmark::DoNotOptimize(converted);
}

// cmark-gfm alone, with the extensions the application enables, to HTML.
void cmarkToHTML(const platform::SharedText& text) {
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"})
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, text.data(), text.size());
    cmark_node* document = cmark_parser_finish(parser);
    char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
    benchmark::DoNotOptimize(html);
    free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
}

// The process's time on a core, in microseconds: on a loaded machine the
// wall clock also counts the time spent waiting for one.
double processCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

double loadAverage() {
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    return load;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One size in one round: batches of the two taken in turn, each batch long
// enough for the clock, which goes first alternating from pair to pair (and
// round to round) so that neither is always measured after the other; the
// median time per run of each.
struct Measure {
    double ours = 0;
    double cmark = 0;
};

Measure measureSize(const platform::SharedText& text, size_t runsPerBatch, bool oursFirst) {
    constexpr int kBatches = 21;
    std::vector<double> ours, cmark;
    auto batch = [&](const std::function<void(const platform::SharedText&)>& run, std::vector<double>& into) {
        const double start = processCpuMicros();
        for (size_t i = 0; i < runsPerBatch; ++i) run(text);
        into.push_back((processCpuMicros() - start) / double(runsPerBatch));
    };
    for (int i = 0; i < kBatches; ++i) {
        const bool oursNow = (i % 2 == 0) == oursFirst;
        if (oursNow) batch(parseAndConvert, ours);
        batch(cmarkToHTML, cmark);
        if (!oursNow) batch(parseAndConvert, ours);
    }
    return {median(ours), median(cmark)};
}

// Rounds of every size from 1 KB to 1 MB, run on a thread of their own as
// the application parses (what a conversion frees, it frees there). Past
// the rendering cap (256 KB) the application shows the rest as written,
// where cmark-gfm still parses it: 1 MB costs it less than cmark-gfm. Prints
// each round and then, by size, the lowest, median and highest ratio; and
// how the cost grows from 1 to 16 KB beside cmark-gfm's growth.
void convertAgainstCmark(benchmark::State& state) {
    const std::vector<size_t> kilobytes = {1, 4, 16, 64, 128, 256, 1024};
    const int rounds = int(state.range(0));
    std::vector<std::vector<Measure>> measured(kilobytes.size());
    for (auto _ : state) {
        std::thread worker([&] {
            std::vector<platform::SharedText> texts;
            std::vector<size_t> runsPerBatch;
            for (size_t kb : kilobytes) {
                texts.emplace_back(answerOfSize(kb * 1024));
                // Batches of about 2 ms of cmark-gfm's time, told from warm
                // runs: the first run of all, with cold caches and a fresh
                // malloc arena, takes 0.5-2 ms at 1 KB, which made its
                // batches of 1 to 4 runs.
                constexpr int kWarmUp = 5;
                constexpr int kTimed = 10;
                for (int i = 0; i < kWarmUp; ++i) cmarkToHTML(texts.back());
                const double start = processCpuMicros();
                for (int i = 0; i < kTimed; ++i) cmarkToHTML(texts.back());
                const double once = std::max(1.0, (processCpuMicros() - start) / kTimed);
                runsPerBatch.push_back(std::max<size_t>(1, size_t(2000 / once)));
            }
            for (int round = 0; round < rounds; ++round) {
                std::printf("round %d, load %.1f\n%8s %12s %12s %7s\n", round + 1, loadAverage(), "size",
                            "convert us", "cmark us", "ratio");
                for (size_t i = 0; i < kilobytes.size(); ++i) {
                    const Measure m = measureSize(texts[i], runsPerBatch[i], round % 2 == 0);
                    measured[i].push_back(m);
                    std::printf("%5zu KB %12.1f %12.1f %7.2f\n", kilobytes[i], m.ours, m.cmark, m.ours / m.cmark);
                }
                std::fflush(stdout);
            }
        });
        worker.join();
    }
    std::printf("ratio by size over %d rounds: lowest median highest\n", rounds);
    for (size_t i = 0; i < kilobytes.size(); ++i) {
        std::vector<double> ratios;
        for (const Measure& m : measured[i]) ratios.push_back(m.ours / m.cmark);
        std::printf("%5zu KB %6.2f %6.2f %6.2f\n", kilobytes[i], *std::min_element(ratios.begin(), ratios.end()),
                    median(ratios), *std::max_element(ratios.begin(), ratios.end()));
        state.counters["ratio_" + std::to_string(kilobytes[i]) + "KB"] = median(ratios);
    }
    // Sizes 1 and 16 KB are the first and third.
    std::vector<double> growth;
    std::printf("16 KB / 1 KB by round: convert, cmark, convert's over cmark's\n");
    for (int round = 0; round < rounds; ++round) {
        const double ours = measured[2][round].ours / measured[0][round].ours;
        const double cmark = measured[2][round].cmark / measured[0][round].cmark;
        growth.push_back(ours / cmark);
        std::printf("%8.1f %8.1f %8.2f\n", ours, cmark, ours / cmark);
    }
    state.counters["growth_16KB_over_1KB_vs_cmark"] = median(growth);
}

BENCHMARK(convertAgainstCmark)->Arg(5)->ArgName("rounds")->Iterations(1)->Unit(benchmark::kSecond);

// Each side alone, to profile. On the main thread a large conversion is
// freed on a worker, as the application frees it: the process's time counts
// it.
template <void (*Run)(const platform::SharedText&)>
void alone(benchmark::State& state) {
    const platform::SharedText text(answerOfSize(size_t(state.range(0)) * 1024));
    for (auto _ : state) Run(text);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(alone<parseAndConvert>)
    ->Name("convertAlone")
    ->Arg(1)
    ->Arg(16)
    ->Arg(128)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(alone<cmarkToHTML>)
    ->Name("cmarkAlone")
    ->Arg(1)
    ->Arg(16)
    ->Arg(128)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// A 16 KB answer arriving 4 characters at a time. The parse runs off the
// main thread in the application; the conversion and the widget update run
// on it, once per chunk. Counters: the main thread's time per update.
void streamIntoDocumentView(benchmark::State& state) {
    const std::string text = answerOfSize(16 * 1024);
    constexpr size_t kChunk = 4;
    std::vector<double> updateMs;
    double parseMs = 0;
    for (auto _ : state) {
        updateMs.clear();
        parseMs = 0;
        // The view in a window-sized viewport that follows the end of the
        // answer, as the message list shows it.
        QScrollArea area;
        area.setWidgetResizable(true);
        auto* view = new quillo::CustomMarkdownView();
        area.setWidget(view);
        area.resize(600, 800);
        area.show();
        for (size_t end = kChunk; end < text.size() + kChunk; end += kChunk) {
            const platform::SharedText streamed(std::string_view(text).substr(0, std::min(end, text.size())));
            const auto t0 = std::chrono::steady_clock::now();
            const auto document = quillo::md::parse(streamed);
            const auto t1 = std::chrono::steady_clock::now();
            view->setDocument(document);
            QApplication::processEvents();  // layout
            area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
            area.viewport()->repaint();
            const auto t2 = std::chrono::steady_clock::now();
            parseMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
            updateMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
    }
    std::sort(updateMs.begin(), updateMs.end());
    double total = 0;
    for (double ms : updateMs) total += ms;
    state.counters["updates"] = double(updateMs.size());
    state.counters["main_ms_mean"] = total / double(updateMs.size());
    state.counters["main_ms_p50"] = updateMs[updateMs.size() / 2];
    state.counters["main_ms_p99"] = updateMs[updateMs.size() * 99 / 100];
    state.counters["main_ms_max"] = updateMs.back();
    state.counters["parse_ms_mean"] = parseMs / double(updateMs.size());
}

BENCHMARK(streamIntoDocumentView)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // As in the application: otherwise the first thread to ask is taken for
    // the main one, here the converting worker, which then handed each large
    // conversion's freeing to a thread started for it, counted in whichever
    // batch it happened to run beside.
    platform::MainQueue::adoptCurrentThread();
    // Code blocks colour their code through the shared highlighter.
    quillo::DependencyInjector::registerService(std::make_shared<quillo::CodeHighlighter>());
    cmark_gfm_core_extensions_ensure_registered();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
