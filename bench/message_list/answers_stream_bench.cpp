// Answers streaming into the shown thread: growing heads, lists, and the
// fake provider's tiny pieces and short paragraphs until Stop.
#include "bench/message_list/answers_driver.hpp"

namespace answers_bench {

void Bench::streamSameTail() {
    // The same 2 KB tail of prose, or of code in a fence, streamed 8
    // bytes at a time after a head of 1, 16 or 128 KB that ends between
    // blocks.
    const std::pair<const char*, std::string> tails[] = {{"prose", proseTail(2'048)},
                                                         {"code", cppCode(2'048)}};
    for (const auto& [tailName, tail] : tails) {
        std::optional<double> cpu1, drawn1;
        for (size_t head : {1'024, 16'384, 131'072}) {
            const std::string prefix = mixedHead(head);
            std::vector<std::string> texts;
            for (size_t end = 0; end <= tail.size(); end += 8) texts.push_back(prefix + tail.substr(0, end));
            const auto updates = stream(texts).last(200);
            const double cpu = percentile(updates.processCpu, 0.5);
            const double drawn = percentile(updates.toDrawn, 0.99);
            if (!cpu1) cpu1 = cpu, drawn1 = drawn;
            std::printf("answers stream a %s tail after a %5.1f KB head, last %zu updates: whole process on a core "
                        "per update p50 %.2f ms, p99 %.2f ms (%.1fx the shortest head's p50; goal under 8 ms); "
                        "update to drawn p50 %.2f ms, p99 %.2f ms (%.1fx the shortest head's p99; goal within 2x); "
                        "main thread p50 %.2f ms, p99 %.2f ms, max %.2f ms, of it on a core p50 %.2f ms\n",
                        tailName, double(prefix.size()) / 1024, updates.main.size(), cpu,
                        percentile(updates.processCpu, 0.99), cpu / *cpu1, percentile(updates.toDrawn, 0.5),
                        drawn, drawn / *drawn1, percentile(updates.main, 0.5),
                        percentile(updates.main, 0.99), percentile(updates.main, 1.0),
                        percentile(updates.mainCpu, 0.5));
            std::fflush(stdout);
        }
    }
}

void Bench::streamList() {
    std::vector<std::string> texts{"Items:\n\n"};
    for (int i = 0; i < 800; ++i) texts.push_back(texts.back() + "- item number " + std::to_string(i) + "\n");
    const auto updates = stream(texts);
    for (int at : {100, 400, 800}) {
        std::vector<double> near(updates.main.begin() + (at - 10), updates.main.begin() + at);
        std::vector<double> nearCpu(updates.mainCpu.begin() + (at - 10), updates.mainCpu.begin() + at);
        std::printf("answers stream a list one item per update, at %d items: main-thread time per update p50 "
                    "%.2f ms, of it on a core p50 %.2f ms\n",
                    at, percentile(near, 0.5), percentile(nearCpu, 0.5));
    }
    std::fflush(stdout);
}

// An answer of `pieces` from the fake provider; Stop is pressed 1 s
// after more than `stopAfter` bytes arrived, and waits for the main
// thread as a click would. The longest block and the growth of peak
// memory count from the start of the stream to its end.
void Bench::streamPieces(const std::string& name, const std::vector<std::string>& pieces, size_t stopAfter) {
    fakes::FakeChatProvider provider;
    provider.setDefault(fakes::ChatReply::streamed(pieces));
    auto thread = makeThread({{"Tell me.", true}, {"", false}}, Message::Status::loading);
    auto answer = thread->messages.get().back();
    show(thread, std::chrono::seconds(10));
    testing_support::PeakMemory memory;
    app_.blocks.clear();
    traceLongest();
    app_.recording = true;
    Feed feed(provider, answer);
    const bool& ended = feed.ended;
    const auto started = SteadyClock::now();
    runUntil([&] { return ended || answer->text.get().value_or("").size() > stopAfter; },
             std::chrono::seconds(60));
    runUntil([] { return false; }, std::chrono::seconds(1));
    const size_t shownAtStop = answer->text.get().value_or("").size();
    const auto pressed = SteadyClock::now();
    double stopWait = -1;
    QTimer::singleShot(0, [&] {
        stopWait = msSince(pressed);
        if (feed.completion->abort) feed.completion->abort();
    });
    const bool stopRan = runUntil([&] { return stopWait >= 0; }, std::chrono::seconds(300));
    const bool stopped = runUntil([&] { return ended; }, std::chrono::seconds(300));
    const double endedAfter = msSince(pressed);
    runUntil([&] { return isDrawn(answer->id); }, std::chrono::seconds(60));
    flush();
    app_.recording = false;
    app_.onEvent = nullptr;
    app_.afterBlock = nullptr;
    std::printf("answers stream %s: Stop pressed with %zu bytes shown after %.0f ms; Stop %s after %.1f ms "
                "(goal within 100 ms), answer %s %.1f ms after Stop; main-thread longest block %.1f ms (%s; goal "
                "50 ms), most processor time %.1f ms (%s); peak memory +%.0f MB (goal within 100 MB)\n",
                name.c_str(), shownAtStop, std::chrono::duration<double, std::milli>(pressed - started).count(),
                stopRan ? "ran" : "NEVER ran", stopWait, stopped ? "ended" : "NOT ended", endedAfter,
                percentile(app_.blocks, 1.0), longest_.event.c_str(), longest_.cpu, longest_.cpuEvent.c_str(),
                double(memory.growth()) / 1e6);
    std::fflush(stdout);
    feed.text.cancel();
    feed.status.cancel();
    answer->setStatus(Message::Status::complete);
    reset();
}

void Bench::streamTinyPieces() { streamPieces("200000 one-byte pieces", std::vector<std::string>(200'000, "x"), 1000); }

void Bench::streamShortParagraphs() {
    std::vector<std::string> pieces;
    for (int i = 0; i < 100'000; ++i) pieces.push_back("Paragraph number " + std::to_string(i) + ".\n\n");
    streamPieces("100000 short paragraphs", pieces, 900'000);
}

}  // namespace answers_bench
