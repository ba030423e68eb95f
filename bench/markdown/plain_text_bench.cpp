// A line of megabytes, of words or without a space, shown as written and
// scrolled to its end, against a bare QTextLayout laying the same line out whole at the same
// width, in alternating rounds: the view's longest turn of the event loop,
// its turns and its whole time until the end wraps as the whole line does,
// beside the bare layout's one block.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "quillo/markdown/plain_text_view.hpp"

namespace {

constexpr int kWidth = 600;

double loadAverage() {
    double load = -1;
    getloadavg(&load, 1);
    return load;
}

double msSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// The main thread's time on a core: on a loaded machine the wall clock also
// counts the time spent waiting for one.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Ours {
    double longestTurn = 0;
    double longestTurnCpu = 0;
    double total = 0;
    int turns = 0;
};

// The view indexed and shown, then Ctrl+End: each turn until the last
// piece's layout starts with the line carried into it.
Ours viewToTheEnd(const std::string& line) {
    quillo::PlainTextView view;
    view.setText(platform::SharedText(line), quillo::MarkdownEnvironment());
    while (!view.isIndexed()) QCoreApplication::processEvents();
    view.resize(kWidth, quillo::PlainTextView::kMaxHeight);
    view.show();
    QCoreApplication::processEvents();
    Ours ours;
    QElapsedTimer whole, turn;
    whole.start();
    turn.start();
    double cpu = threadCpuMs();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(&view, &end);
    view.repaint();
    ours.longestTurn = msSince(turn);
    ours.longestTurnCpu = threadCpuMs() - cpu;
    const size_t last = view.pieceCount() - 1;
    const auto own = view.pieceBytes(last);
    auto carried = [&] { return size_t(view.pieceLayout(last).text().size()) > own.second - own.first; };
    while (!carried() && ours.turns < 10'000) {
        turn.restart();
        cpu = threadCpuMs();
        QCoreApplication::processEvents();
        view.repaint();
        ours.longestTurn = std::max(ours.longestTurn, msSince(turn));
        ours.longestTurnCpu = std::max(ours.longestTurnCpu, threadCpuMs() - cpu);
        ++ours.turns;
    }
    ours.total = msSince(whole);
    return ours;
}

double bareLayout(const std::string& line, const QFont& font) {
    QElapsedTimer timer;
    timer.start();
    QTextLayout layout(QString::fromStdString(line), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine textLine = layout.createLine(); textLine.isValid(); textLine = layout.createLine())
        textLine.setLineWidth(kWidth);
    layout.endLayout();
    return msSince(timer);
}

void longLineToItsEnd(benchmark::State& state) {
    const bool words = state.range(0) == 1;
    const size_t megabytes = size_t(state.range(1));
    const int rounds = int(state.range(2));
    std::string line;
    for (int i = 0; line.size() < megabytes * 1'000'000; ++i) line += words ? "word" + std::to_string(i) + " " : std::to_string(i);
    // The font the view shows the text in.
    quillo::PlainTextView probe;
    probe.setText(platform::SharedText("x"), quillo::MarkdownEnvironment());
    const QFont font = probe.font();
    std::vector<double> longest, longestCpu, total, bare;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            Ours ours;
            double yardstick = 0;
            if (round % 2 == 0) {
                ours = viewToTheEnd(line);
                yardstick = bareLayout(line, font);
            } else {
                yardstick = bareLayout(line, font);
                ours = viewToTheEnd(line);
            }
            longest.push_back(ours.longestTurn);
            longestCpu.push_back(ours.longestTurnCpu);
            total.push_back(ours.total);
            bare.push_back(yardstick);
            std::printf("%zu MB line %s, round %d, load %.1f: view to its end %.1f ms in %d turns, longest turn %.1f ms "
                        "(on a core %.1f ms); "
                        "bare layout of the whole line %.1f ms\n",
                        megabytes, words ? "of words" : "without a space", round + 1, loadAverage(), ours.total, ours.turns + 1, ours.longestTurn,
                        ours.longestTurnCpu, yardstick);
            std::fflush(stdout);
        }
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["longest_turn_ms"] = median(longest);
    state.counters["longest_turn_cpu_ms"] = median(longestCpu);
    state.counters["total_ms"] = median(total);
    state.counters["bare_layout_ms"] = median(bare);
}

// A bare layout of a run without a break opportunity grows faster than its
// length: a megabyte takes it a minute.
BENCHMARK(longLineToItsEnd)
    ->Args({1, 4, 3})
    ->Args({0, 1, 3})
    ->ArgNames({"words", "MB", "rounds"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
