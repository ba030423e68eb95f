// The main thread while an answer streams and after it ends, seen by a
// window manager's pings:
//   stop   Ctrl+Return 3 s into an answer of 100,000 short paragraphs, and
//          into one holding 2,000 images whose server never answers: the
//          key to the connection closed at the server, and the pings from
//          the answer's first piece to the key;
//   after  answers of 1 MB and 4 MB streamed fast, then the pings over the
//          minute after each ended.
#include <cstdio>
#include <thread>

#include "bench/chat_window/chat_program_driver.hpp"

#include <X11/keysym.h>

namespace chat_program {
namespace {

// Ctrl+Return 3 s into the answer: from the key to the connection closed at
// the server; the pings from the answer's first piece to the key.
void stopRound(Session& session, Program& program, const std::string& answerName) {
    StreamServer& server = session.server;
    program.prepare(session.keyboard);
    const size_t before = server.exchanges().size();
    auto probe = pingsTo(program);
    Recording recording(recordedPid(program), "stop " + answerName);
    session.keyboard.type(XK_Return);
    if (!waitFor([&] { return server.exchanges().size() > before; }, 20s)) {
        std::printf("chat program %s %s: the question never reached the server\n", program.name.c_str(),
                    answerName.c_str());
        return;
    }
    std::this_thread::sleep_until(server.exchanges()[before].requested + 3s);
    const auto streaming = server.exchanges()[before];
    const auto pressed = session.keyboard.type(XK_Return, {XK_Control_L});
    Pings pings;
    if (streaming.firstSent) pings.add(probe->result(), *streaming.firstSent, pressed);
    probe.reset();
    const bool closed = waitFor([&] { return server.exchanges()[before].closed.has_value(); }, 20s);
    const auto exchange = server.exchanges()[before];
    std::printf("chat program %s %s: %s, load %.1f; Ctrl+Return with %zu pieces sent to %s %.0f ms later (goal 100 "
                "ms); while streaming %s\n",
                program.name.c_str(), answerName.c_str(), streaming.finished ? "the answer had ENDED" : "streaming",
                loadAverage(), streaming.sent, closed ? "the connection closed" : "NO close",
                closed ? Milliseconds(*exchange.closed - pressed).count() : -1.0, pings.text().c_str());
    std::fflush(stdout);
    // Whatever the stop left to draw is drawn before the next round.
    std::this_thread::sleep_for(3s);
}

// The answer streamed to its end, then `quiet` of pings.
void afterRound(Session& session, Program& program, const std::string& answerName, std::chrono::seconds quiet) {
    program.prepare(session.keyboard);
    auto probe = pingsTo(program);
    const auto ended = answerToItsEnd(session, program, answerName);
    if (!ended) return;
    const auto exchange = *ended;
    Pings streaming;
    if (exchange.firstSent) streaming.add(probe->result(), *exchange.firstSent, *exchange.closed);
    probe = pingsTo(program);
    {
        Recording recording(recordedPid(program), "after " + answerName);
        std::this_thread::sleep_for(std::min<std::chrono::seconds>(quiet, 10s));
    }
    std::this_thread::sleep_until(*exchange.closed + quiet);
    Pings after;
    after.add(probe->result(), *exchange.closed);
    probe.reset();
    std::printf("chat program %s %s: %s %.1f s after the question, load %.1f; in the %lld s after its end %s (goal "
                "p99 50 ms, max 100 ms); while streaming %s\n",
                program.name.c_str(), answerName.c_str(), exchange.finished ? "ended" : "was cut short",
                std::chrono::duration<double>(*exchange.closed - exchange.requested).count(), loadAverage(),
                static_cast<long long>(quiet.count()), after.text().c_str(), streaming.text().c_str());
    std::fflush(stdout);
}

}  // namespace

void stopCases(Session& session) {
    // Ten paragraphs a millisecond: the answer goes on for 10 s.
    const StreamServer::Answer paragraphs{[](size_t i) {
                                              if (i % 10 == 0) std::this_thread::sleep_for(1ms);
                                              return "Paragraph number " + std::to_string(i) + ".\n\n";
                                          },
                                          100'000};
    // 2,000 images without a wait, then a word every 10 ms: all are there
    // at the key.
    const std::string imageHost = session.images.url();
    const StreamServer::Answer pictures{[imageHost](size_t i) {
                                            if (i < 2'000) {
                                                return "![picture " + std::to_string(i) + "](" + imageHost + "/" +
                                                       std::to_string(i) + ".png)\n\n";
                                            }
                                            std::this_thread::sleep_for(10ms);
                                            return std::string(" word");
                                        },
                                        3'000};
    for (int round = 0; round < session.rounds; ++round) {
        for (auto* program : session.programs) {
            session.server.setAnswer(paragraphs);
            stopRound(session, *program, "100000 short paragraphs");
        }
        for (auto* program : session.programs) {
            session.server.setAnswer(pictures);
            stopRound(session, *program, "2000 images never answered");
            std::printf("chat program: %zu connections to the image server so far\n", session.images.connections());
        }
    }
}

void afterCases(Session& session) {
    for (int round = 0; round < session.rounds; ++round) {
        for (size_t megabytes : {1, 4}) {
            for (auto* program : session.programs) {
                session.server.setAnswer(inPieces(mixedOfSize(megabytes << 20), 2'000));
                afterRound(session, *program, std::to_string(megabytes) + " MB answer", 60s);
            }
        }
    }
}

}  // namespace chat_program
