// The process's time on a core while an answer streams slowly: a head of
// 1 KB or 128 KB, then 32-byte pieces at 50 a second.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/chat_window/chat_program_driver.hpp"

#include <X11/keysym.h>

namespace chat_program {
namespace {

// The process's time on a core so far, all its threads', ended ones too.
Milliseconds processorTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The fields after the command's name, from the third: utime is the
    // 14th, stime the 15th.
    std::istringstream fields(line.substr(std::min(line.size(), line.rfind(')') + 2)));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stoll(field);
    }
    return Milliseconds(double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK)));
}

// A head of `headBytes` in one piece, then 32-byte pieces at 50 a second
// for 13 s: the process's time on a core over the last 10 s of them, as a
// share of one core.
void cpuRound(Session& session, Program& program, const std::string& text, size_t headBytes) {
    StreamServer& server = session.server;
    static constexpr auto kPace = 20ms;
    static constexpr size_t kPiece = 32, kPieces = 650;
    program.prepare(session.keyboard);
    const size_t before = server.exchanges().size();
    auto shared = std::make_shared<std::string>(text);
    auto started = std::make_shared<StreamClock::time_point>();
    server.setAnswer({[shared, started, headBytes](size_t i) {
                          if (i == 0) {
                              *started = StreamClock::now();
                              return shared->substr(0, pieceStart(*shared, headBytes));
                          }
                          std::this_thread::sleep_until(*started + i * kPace);
                          const size_t from = pieceStart(*shared, headBytes + (i - 1) * kPiece);
                          return shared->substr(from, pieceStart(*shared, headBytes + i * kPiece) - from);
                      },
                      1 + kPieces});
    session.keyboard.type(XK_Return);
    if (!waitFor([&] {
            auto exchanges = server.exchanges();
            return exchanges.size() > before && exchanges[before].firstSent.has_value();
        }, 20s)) {
        std::printf("chat program %s cpu: the question never reached the server\n", program.name.c_str());
        return;
    }
    const auto first = *server.exchanges()[before].firstSent;
    std::this_thread::sleep_until(first + 3s);
    const auto cpuFrom = processorTimeOf(program.pid);
    const auto from = StreamClock::now();
    Milliseconds cpuTo{};
    StreamClock::time_point to;
    {
        Recording recording(recordedPid(program), "cpu " + std::to_string(headBytes >> 10) + " KB",
                            true);
        std::this_thread::sleep_until(first + 13s);
        cpuTo = processorTimeOf(program.pid);
        to = StreamClock::now();
    }
    const size_t sent = server.exchanges()[before].sent;
    const bool ended = waitFor([&] { return server.exchanges()[before].closed.has_value(); }, 60s);
    std::printf("chat program %s cpu: a %.0f KB head then %zu 32-byte pieces at 50 a second (%zu sent by the end of "
                "the measure), load %.1f: %.1f%% of one core over %.1f s (goal 15%% at 128 KB)%s\n",
                program.name.c_str(), double(headBytes) / 1024, kPieces, sent, loadAverage(),
                100.0 * (cpuTo - cpuFrom).count() / Milliseconds(to - from).count(),
                std::chrono::duration<double>(to - from).count(), ended ? "" : "; the answer did NOT end");
    std::fflush(stdout);
}

}  // namespace

void cpuCases(Session& session) {
    const std::string text = mixedOfSize(160 << 10);
    for (int round = 0; round < session.rounds; ++round) {
        for (size_t head : {size_t(1) << 10, size_t(128) << 10}) {
            for (auto* program : session.programs) cpuRound(session, *program, text, head);
        }
    }
}

}  // namespace chat_program
