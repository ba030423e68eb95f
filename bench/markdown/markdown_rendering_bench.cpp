// The road of an answer: text to document to content model, beside
// cmark-gfm's own Markdown-to-HTML of the same text; and a streamed answer
// through parse, convert and the document widget's update, with the main
// thread's time per update.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

void parseAndConvert(benchmark::State& state) {
    const std::string text = answerOfSize(size_t(state.range(0)) * 1024);
    for (auto _ : state) {
        auto blocks = quillo::MarkdownViewParser::parse(quillo::md::parse(text));
        benchmark::DoNotOptimize(blocks);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Our parse alone, text to document: the part to hold against cmark-gfm's.
void parseOnly(benchmark::State& state) {
    const std::string text = answerOfSize(size_t(state.range(0)) * 1024);
    for (auto _ : state) {
        auto document = quillo::md::parse(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// cmark-gfm alone, with the same extensions, to HTML.
void cmarkToHTML(benchmark::State& state) {
    const std::string text = answerOfSize(size_t(state.range(0)) * 1024);
    cmark_gfm_core_extensions_ensure_registered();
    for (auto _ : state) {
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
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(parseAndConvert)->Arg(1)->Arg(8)->Arg(16)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseOnly)->Arg(1)->Arg(8)->Arg(16)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(cmarkToHTML)->Arg(1)->Arg(8)->Arg(16)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);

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
    // Code blocks colour their code through the shared highlighter.
    quillo::DependencyInjector::registerService(std::make_shared<quillo::CodeHighlighter>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
