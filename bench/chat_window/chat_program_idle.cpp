// The main thread once the chat has gone idle after a long answer, seen by
// a window manager's pings:
//   idle   an answer of 4 MB streamed fast, then the pings over the 75 s
//          after it ended: past the minute of idleness after which quillo
//          gives freed memory back. The longest wait, when it came, and the
//          longest from 55 s on, where the give-back falls.
#include <cstdio>
#include <thread>

#include "bench/chat_window/chat_program_driver.hpp"

#include <X11/keysym.h>

namespace chat_program {
namespace {

constexpr auto kQuiet = 75s;
constexpr auto kGiveBackFrom = 55s;

struct Longest {
    double ms = 0;
    double secondsAfterEnd = 0;
};

Longest longestWait(const testing_support::MainThreadProbe::Result& result, StreamClock::time_point end,
                    StreamClock::time_point from) {
    Longest longest;
    for (size_t i = 0; i < result.waits.size(); ++i) {
        const double ms = double(result.waits[i].count());
        if (result.sentAt[i] < from || ms < longest.ms) continue;
        longest = {ms, std::chrono::duration<double>(result.sentAt[i] - end).count()};
    }
    return longest;
}

void idleRound(Session& session, Program& program, const std::string& answerName) {
    program.prepare(session.keyboard);
    const auto ended = answerToItsEnd(session, program, answerName);
    if (!ended) return;
    const auto end = *ended->closed;
    auto probe = pingsTo(program);
    std::this_thread::sleep_until(end + kGiveBackFrom);
    {
        Recording recording(recordedPid(program), "idle " + answerName);
        std::this_thread::sleep_until(end + kQuiet);
    }
    const auto result = probe->result();
    probe.reset();
    Pings pings;
    pings.add(result, end);
    const Longest all = longestWait(result, end, end);
    const Longest late = longestWait(result, end, end + kGiveBackFrom);
    std::printf("chat program %s %s, load %.1f: in the %lld s after its end %s (goal p99 50 ms, max 100 ms); the "
                "longest wait %.0f ms at %.1f s; from %lld s on %.0f ms at %.1f s\n",
                program.name.c_str(), answerName.c_str(), loadAverage(), static_cast<long long>(kQuiet.count()),
                pings.text().c_str(), all.ms, all.secondsAfterEnd, static_cast<long long>(kGiveBackFrom.count()),
                late.ms, late.secondsAfterEnd);
    std::fflush(stdout);
}

}  // namespace

void idleCases(Session& session) {
    for (int round = 0; round < session.rounds; ++round) {
        for (auto* program : session.programs) {
            session.server.setAnswer(inPieces(mixedOfSize(size_t{4} << 20), 2'000));
            idleRound(session, *program, "4 MB answer");
        }
    }
}

}  // namespace chat_program
