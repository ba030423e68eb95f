// The process once idle: a code answer followed by pings, and the resident
// memory after large answers.
#include "bench/message_list/answers_driver.hpp"

namespace answers_bench {

// A 20 KB code answer streamed from the fake provider into the thread
// shown, 100 bytes every 10 ms, then 15 s idle with a ping every 20 ms
// as a window manager sends: every main-thread block over a frame while
// idle, with when it came after the end of the answer and what it
// handled.
void Bench::idleAfterCode() {
    auto thread = makeThread({{"Hello?", true}, {"Hello! How can I help?", false}}, Message::Status::complete);
    show(thread, std::chrono::seconds(10));
    const std::string streamingLongest = streamAnswer(thread, cppCode(20'000), 100, std::chrono::milliseconds(10));
    const auto ended = SteadyClock::now();
    QTimer ping;
    ping.callOnTimeout([] { QString("ping").repeated(8).squeeze(); });
    ping.start(20);
    struct Block {
        double at, ms;
        std::string event;
    };
    std::vector<Block> long_;
    std::string current;
    bool atTop = true;
    double longest = 0;
    app_.onEvent = [&](QObject* receiver, QEvent* event) {
        if (!atTop) return;
        atTop = false;
        current = eventName(receiver, event);
    };
    app_.afterBlock = [&](double ms) {
        atTop = true;
        longest = std::max(longest, ms);
        if (ms > 16) long_.push_back({msSince(ended) - ms, ms, current});
    };
    runUntil([] { return false; }, std::chrono::seconds(15));
    app_.onEvent = nullptr;
    app_.afterBlock = nullptr;
    ping.stop();
    std::string blocks;
    for (const auto& block : long_) {
        char one[160];
        std::snprintf(one, sizeof one, "%s%.1f ms at %.2f s (%s)", blocks.empty() ? "" : ", ", block.ms,
                      block.at / 1000, block.event.c_str());
        blocks += one;
    }
    std::printf("answers idle after a 20 KB code answer streamed 100 bytes every 10 ms (longest block while "
                "streaming %s): main-thread longest block in 15 s idle with a ping every 20 ms %.1f ms (goal a "
                "frame, 16 ms); blocks over 16 ms: %s\n",
                streamingLongest.c_str(), longest, blocks.empty() ? "none" : blocks.c_str());
    std::fflush(stdout);
    reset();
}

// A fresh list, a 1 MB answer streamed slowly and a 4 MB one fast into
// the thread shown, then a minute idle, in which the list gives freed
// memory back: the resident memory then against 1.5x the fresh list's.
void Bench::memoryAfterAnswers() {
    auto thread = makeThread({{"Hello?", true}, {"Hello! How can I help?", false}}, Message::Status::complete);
    show(thread, std::chrono::seconds(10));
    runUntil([] { return false; }, std::chrono::seconds(2));
    const double fresh = residentMb();
    const double freshAllocated = allocatedMb();
    const std::string slowLongest = streamAnswer(thread, mixedOfSize(1'000'000), 200, std::chrono::milliseconds(1));
    const double afterSlow = residentMb();
    const std::string fastLongest = streamAnswer(thread, mixedOfSize(4'000'000), 2'000, std::chrono::milliseconds(0));
    // The bench's own record of every block of the streams (megabytes)
    // is not the list's memory.
    app_.blocks = std::vector<double>();
    app_.cpuBlocks = std::vector<double>();
    const double ended = residentMb();
    // Idle, the main thread still handles a little now and then (a
    // window manager's ping): each must go through while memory goes back.
    QTimer ping;
    ping.callOnTimeout([] { QString("ping").repeated(8).squeeze(); });
    ping.start(20);
    app_.blocks.clear();
    traceLongest();
    app_.recording = true;
    runUntil([] { return false; }, std::chrono::seconds(65));
    app_.recording = false;
    app_.onEvent = nullptr;
    app_.afterBlock = nullptr;
    ping.stop();
    const double idle = residentMb(), idleAllocated = allocatedMb();
    std::printf("answers memory after a 1 MB answer streamed slowly and a 4 MB one fast, then 65 s idle: VmRSS "
                "fresh %.0f MB, after the 1 MB answer %.0f MB, after the 4 MB answer %.0f MB, idle %.0f MB = %.2fx "
                "fresh (goal at most 1.5x); main-thread longest block while streaming %s and %s, while idle with "
                "a ping every 20 ms %.1f ms (%s) (goal 50 ms)\n",
                fresh, afterSlow, ended, idle, idle / fresh, slowLongest.c_str(), fastLongest.c_str(), longest_.ms,
                longest_.event.c_str());
    // Where it is held: in malloc's hands, and with the list's rows of
    // that thread gone (the thread keeps its messages).
    reset();
    runUntil([] { return false; }, std::chrono::seconds(1));
    malloc_trim(0);
    std::printf("answers memory held: allocated fresh %.0f MB, idle %.0f MB; with the list switched away from the "
                "thread and freed memory returned, VmRSS %.0f MB, allocated %.0f MB\n",
                freshAllocated, idleAllocated, residentMb(), allocatedMb());
    std::fflush(stdout);
}

}  // namespace answers_bench
