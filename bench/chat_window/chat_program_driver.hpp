#pragma once
// What every case of the chat program bench shares: programs started and
// read, windows found, keys typed through the X server, the pings of a
// window manager summed up, perf over a stretch, the answers streamed, and
// the session the cases run in (the stream server, the bare yardstick and
// quillo).
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/editor_desktop.hpp"
#include "bench/support/stream_server.hpp"
#include "platform/process/process.hpp"
#include "tests/support/main_thread_probe.hpp"

struct _XDisplay;

namespace chat_program {

using namespace bench_support;
using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;

// How often the window manager's ping goes to the window under measure.
constexpr auto kPingInterval = 30ms;

double loadAverage();
double percentile(std::vector<double> values, double p);

// A program run to its end, and what it printed.
std::string outputOf(const std::string& program, std::vector<std::string> arguments);

// A program left running, its output kept.
class Running {
public:
    Running(const std::string& program, std::vector<std::string> arguments, std::vector<std::string> environment = {},
            const std::string& input = {});
    ~Running();
    pid_t pid() const { return process_.processIdentifier(); }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }

private:
    platform::Process process_;
    std::mutex mutex_;
    std::string output_;
};

struct Window {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};

// The largest window the process shows (its tray icon is one too).
std::optional<Window> largestWindowOf(pid_t pid, std::chrono::seconds bound = 20s);

// Keys typed through the X server as a keyboard types them.
class Keyboard {
public:
    using Key = unsigned long;  // an X keysym (XK_...)
    Keyboard();
    ~Keyboard();
    // Holds the modifiers, presses and releases the key; returns when the
    // key went down, once the server has taken it all. With a window given,
    // it has the keyboard focus first: a key not grabbed goes to it.
    StreamClock::time_point type(Key key, std::vector<Key> modifiers = {}, unsigned long focused = 0);

private:
    _XDisplay* display_;
};

// The window raised and clicked near its foot (where the composer is).
void focus(const Window& window);

// A program under measure: quillo, or the bare yardstick.
struct Program {
    std::string name;
    pid_t pid = 0;
    Window window;
    // Readies a new question (a new tab for quillo).
    std::function<void(Keyboard&)> prepare;
};

// With QUILLO_BENCH_PERF=<folder>, the program's main thread (or all its
// threads) recorded by perf over a measured stretch, into
// <folder>/<name>.data. Nothing for a pid of 0.
class Recording {
public:
    Recording(pid_t pid, const std::string& name, bool allThreads = false);
    ~Recording();

private:
    std::unique_ptr<Running> perf_;
};

// quillo's pid for a Recording, 0 for the yardstick.
inline pid_t recordedPid(const Program& program) { return program.name == "quillo" ? program.pid : 0; }

// Pings answered: p99 and max of the waits, and those over 50 ms.
struct Pings {
    std::vector<double> waits;
    double onTheClock = 0;
    // The probe's longest wait: how much of it the main thread ran, and how
    // long it was blocked in a call (those calls' numbers).
    double longest = 0, working = 0, held = 0;
    std::string heldIn;
    // The pings sent from `from` until `to`.
    void add(const testing_support::MainThreadProbe::Result& result, StreamClock::time_point from,
             StreamClock::time_point to = StreamClock::time_point::max());
    std::string text() const;
};

// The window manager's pings to the program's window from now on.
std::unique_ptr<testing_support::MainThreadProbe> pingsTo(const Program& program);

// The mixed Markdown corpus repeated to `bytes`.
std::string mixedOfSize(size_t bytes);
// The text streamed in pieces of `piece` bytes, cut between characters.
StreamServer::Answer inPieces(std::string text, size_t piece);
// Where a piece that starts near `at` starts: never inside a character, as
// each piece goes out as a JSON string.
size_t pieceStart(const std::string& text, size_t at);

// What the cases run on: the stream server the programs ask, a server of
// images that never answers, the keyboard, the bare yardstick and quillo
// (those two once quillo runs), the rounds to take.
struct Session {
    StreamServer& server;
    SilentServer& images;
    Keyboard& keyboard;
    int rounds = 3;
    std::string quilloProgram;
    Running& bare;
    Window bareWindow;
    std::vector<Program*> programs;
};

// The question sent with Return, then the answer waited for to its end:
// its exchange, or none (said so) when it did not end within 300 s.
std::optional<StreamServer::Exchange> answerToItsEnd(Session& session, Program& program,
                                                     const std::string& answerName);

// The families of cases, each in a file of its own.
void startCases(Session& session);
void stopCases(Session& session);
void firstWordCases(Session& session);
void cpuCases(Session& session);
void afterCases(Session& session);
void idleCases(Session& session);
void pasteCases(Session& session);
void tabCases(Session& session);
void tableCases(Session& session);

}  // namespace chat_program
