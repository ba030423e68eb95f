// How long a reader of the editor mirror (the main thread, answering the
// application's reads) waits while the bus thread stores a 1 MB text again
// and again, as an editor holding a 1 MB file does at each keystroke. The
// reads timed are those that copy nothing large (the selection, the focused
// element, the version, staleness), so what they take is the wait. On a
// loaded machine a read also waits for a core; a read during which the
// reader slept (a voluntary switch: it waited on another thread) is counted
// apart, with its longest wait. A plain
// timed driver, one line per round; QUILLO_BENCH_ROUNDS (3 unless set) and
// QUILLO_BENCH_SECONDS (3 unless set) a round.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "platform/ax/editor_mirror.hpp"

namespace {

using platform::ax::AttributeValue;
using platform::ax::AXErrorCode;
using platform::ax::EditorMirror;
using platform::ax::Range;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kEditor = 7;
constexpr size_t kTextSize = size_t{1} << 20;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

long voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

int setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

void round(int number, std::chrono::seconds length) {
    auto mirror = std::make_shared<EditorMirror>(4242, [](uint64_t, std::string_view) {});
    std::string text(kTextSize, 'x');
    const auto end = static_cast<int64_t>(text.size());
    mirror->setJoined();
    mirror->focusMoved(kEditor, kEditor, std::string("the editor"), EditorMirror::Shown{text, Range{end, 0}});

    // The bus thread: each store a text of its own, one character changed.
    std::atomic<bool> done{false};
    std::atomic<int> stores{0};
    std::thread bus([&] {
        for (size_t i = 0; !done.load(std::memory_order_relaxed); ++i) {
            std::string next = text;
            next[i % next.size()] = static_cast<char>('a' + i % 26);
            mirror->editorShows({std::move(next), Range{end, 0}}, true);
            stores.fetch_add(1, std::memory_order_relaxed);
        }
    });

    std::vector<double> waits, slept;
    waits.reserve(1 << 22);
    AttributeValue value;
    bool refresh = false;
    const auto until = Clock::now() + length;
    while (Clock::now() < until) {
        const long switches = voluntarySwitches();
        const auto start = Clock::now();
        (void)mirror->read(kEditor, "AXSelectedTextRange", value, refresh);
        (void)mirror->read(0, "AXFocusedUIElement", value, refresh);
        (void)mirror->version();
        (void)mirror->stale();
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (voluntarySwitches() != switches) slept.push_back(waits.back());
    }
    done = true;
    bus.join();

    const auto over = [&](double ms) { return std::count_if(waits.begin(), waits.end(), [&](double w) { return w > ms; }); };
    std::printf("editor mirror round %d: %zu reads beside %d stores of 1 MB: p50 %.4f ms, p99 %.4f ms, p99.99 %.3f ms, "
                "max %.3f ms, %ld over 1 ms, %ld over 10 ms; %zu slept, longest %.3f ms\n",
                number, waits.size(), stores.load(), percentile(waits, 0.5), percentile(waits, 0.99),
                percentile(waits, 0.9999), *std::max_element(waits.begin(), waits.end()), over(1.0), over(10.0), slept.size(),
                slept.empty() ? 0.0 : *std::max_element(slept.begin(), slept.end()));
}

}  // namespace

int main() {
    const int rounds = setting("QUILLO_BENCH_ROUNDS", 3);
    const std::chrono::seconds length(setting("QUILLO_BENCH_SECONDS", 3));
    for (int i = 1; i <= rounds; ++i) round(i, length);
    return 0;
}
