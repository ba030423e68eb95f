// What still held quillo's main thread as a user works: each case the pings
// of a window manager to the window under measure, quillo's beside the
// bare yardstick's, in alternating rounds.
//   paste  Ctrl+V of a 1 MB question held in the clipboard by a program of
//          its own, then the pause after which the draft is kept: the pings
//          over the 4 s from the key, beside a bare QTextEdit pasting the
//          same;
//   tabs   switching back and forth between tabs whose answers are 1 MB
//          and 4 MB (Ctrl+Shift+[ and ]): the pings over the 2 s after each
//          switch, beside the bare window given the same keys;
//   table  an answer holding a table of 600 rows of 4 cells streamed at
//          about 400 rows a second, built as a table until it passes its
//          limit of 2,000 cells: the pings from the first piece to 10 s
//          after the end, beside the bare program reading it.
#include <cstdio>
#include <fstream>
#include <thread>

#include "bench/chat_window/chat_program_driver.hpp"
#include "tests/support/scratch.hpp"

#include <X11/keysym.h>

namespace chat_program {
namespace {

constexpr size_t kPastedBytes = size_t{1} << 20;

// About kPastedBytes of code-like lines.
std::string pastedQuestion() {
    std::string text;
    for (int i = 0; text.size() < kPastedBytes; ++i)
        text += "    let value" + std::to_string(i) + " = compute(value" + std::to_string(i) + ", \"some text\")\n";
    return text;
}

void report(const Program& program, const std::string& what, const Pings& pings) {
    std::printf("chat program %s %s, load %.1f: %s (goal max 50 ms at load 4 or less, 100 ms at 8-12)\n",
                program.name.c_str(), what.c_str(), loadAverage(), pings.text().c_str());
    std::fflush(stdout);
}

void pasteRound(Session& session, Program& program) {
    program.prepare(session.keyboard);
    std::this_thread::sleep_for(1s);
    auto probe = pingsTo(program);
    Recording recording(recordedPid(program), "paste");
    const auto pressed = session.keyboard.type(XK_v, {XK_Control_L});
    // The slices go in, then typing has paused long enough to keep the draft.
    std::this_thread::sleep_for(4s);
    Pings pings;
    pings.add(probe->result(), pressed);
    probe.reset();
    report(program, "paste of 1 MB and the draft kept", pings);
}

}  // namespace

void pasteCases(Session& session) {
    testing_support::TempDir folder;
    const auto file = folder.path() / "question.txt";
    std::ofstream(file) << pastedQuestion();
    Running owner(BARE_PASTE, {"--own", file.string()});
    if (!waitFor([&] { return owner.output().find("ready") != std::string::npos; }, 20s)) {
        std::printf("chat program paste: the clipboard's owner never started\n");
        return;
    }
    Running paster(BARE_PASTE, {});
    auto window = largestWindowOf(paster.pid());
    if (!window) {
        std::printf("chat program paste: the bare paste window never showed\n");
        return;
    }
    Program bare{"bare", paster.pid(), *window, [&](Keyboard& keys) {
                     focus(*window);
                     keys.type(XK_a, {XK_Control_L});
                     keys.type(XK_Delete);
                 }};
    Program& quillo = *session.programs.back();
    for (int round = 0; round < session.rounds; ++round) {
        pasteRound(session, bare);
        pasteRound(session, quillo);
    }
}

namespace {

// Streams the answer to the question the program was readied with, to its
// end; false when it did not end.
bool answered(Session& session, Program& program, StreamServer::Answer answer) {
    program.prepare(session.keyboard);
    session.server.setAnswer(std::move(answer));
    const size_t before = session.server.exchanges().size();
    session.keyboard.type(XK_Return);
    return waitFor([&] {
        auto exchanges = session.server.exchanges();
        return exchanges.size() > before && exchanges[before].closed.has_value();
    }, 300s);
}

}  // namespace

void tabCases(Session& session) {
    constexpr int kSwitches = 10;
    for (auto* program : session.programs) {
        for (size_t megabytes : {1, 4}) {
            if (!answered(session, *program, inPieces(mixedOfSize(megabytes << 20), 20'000))) {
                std::printf("chat program %s tabs: the %zu MB answer did NOT end\n", program->name.c_str(), megabytes);
                return;
            }
        }
    }
    // What the answers left to do is done before the switches.
    std::this_thread::sleep_for(20s);
    for (int round = 0; round < session.rounds; ++round) {
        for (auto* program : session.programs) {
            focus(program->window);
            std::this_thread::sleep_for(1s);
            auto probe = pingsTo(*program);
            Recording recording(recordedPid(*program), "tabs " + std::to_string(round));
            std::vector<StreamClock::time_point> switched;
            for (int i = 0; i < kSwitches; ++i) {
                switched.push_back(session.keyboard.type(i % 2 ? XK_bracketright : XK_bracketleft,
                                                         {XK_Control_L, XK_Shift_L}));
                std::this_thread::sleep_for(2s);
            }
            Pings pings;
            pings.add(probe->result(), switched.front());
            probe.reset();
            report(*program, std::to_string(kSwitches) + " switches between tabs of 1 MB and 4 MB answers", pings);
        }
    }
}

namespace {

// A table of `rows` rows of four cells, the way an answer writes one.
std::string tableAnswer(size_t rows) {
    std::string text = "Here is the table:\n\n| Name | Kind | Size | Note |\n|---|---|---|---|\n";
    for (size_t i = 0; i < rows; ++i) {
        text += "| item " + std::to_string(i) + " | kind " + std::to_string(i % 7) + " | " + std::to_string(i * 13) +
                " bytes | a note about item " + std::to_string(i) + " |\n";
    }
    return text + "\nThat is all.\n";
}

}  // namespace

void tableCases(Session& session) {
    for (int round = 0; round < session.rounds; ++round) {
        for (auto* program : session.programs) {
            program->prepare(session.keyboard);
            // About four rows every 10 ms: the table shows as one, and is
            // built, before it passes its limit.
            auto paced = inPieces(tableAnswer(600), 300);
            paced.piece = [pieces = paced.piece](size_t i) {
                std::this_thread::sleep_for(10ms);
                return pieces(i);
            };
            session.server.setAnswer(paced);
            const size_t before = session.server.exchanges().size();
            auto probe = pingsTo(*program);
            Recording recording(recordedPid(*program), "table " + std::to_string(round));
            session.keyboard.type(XK_Return);
            const bool ended = waitFor([&] {
                auto exchanges = session.server.exchanges();
                return exchanges.size() > before && exchanges[before].closed.has_value();
            }, 120s);
            const auto exchange = session.server.exchanges().at(before);
            if (!ended || !exchange.firstSent) {
                std::printf("chat program %s table: the answer did NOT end\n", program->name.c_str());
                continue;
            }
            std::this_thread::sleep_until(*exchange.closed + 10s);
            Pings pings;
            pings.add(probe->result(), *exchange.firstSent);
            probe.reset();
            report(*program, "a table of 600 rows past its cell limit, streamed and 10 s after", pings);
        }
    }
}

}  // namespace chat_program
