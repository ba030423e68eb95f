// The chat of the real quillo program as a user meets it: Xvfb with openbox,
// a tray host, a private session bus with an unlocked keyring, the
// accessibility bus on, painting real, the chat provider a server of the
// bench's own on 127.0.0.1; keys typed through the X server (XTest), a
// _NET_WM_PING to the program's window every 30 ms (MainThreadProbe: the
// time a thread only waited for a processor is the loaded machine's and left
// out). Beside a bare Qt program doing the least of the same (the answer read
// on its main thread, the connection closed on Ctrl+Return), in alternating
// rounds, the load noted. Cases:
//   stop   Ctrl+Return 3 s into an answer of 100,000 short paragraphs, and
//          into one holding 2,000 images whose server never answers: the
//          key to the connection closed at the server, and the pings from
//          the answer's first piece to the key;
//   after  answers of 1 MB and 4 MB streamed fast, then the pings over the
//          minute after each ended;
//   cpu    an answer with a head of 1 KB or 128 KB, then 32-byte pieces at
//          50 a second: the process's time on a core while they stream;
//   start  Super+G typed every 20 ms from the launch onto a focused window:
//          how many presses reached that window, and when the key was first
//          grabbed;
//   first  Return on a question whose first word comes 200 ms after the
//          request (the model thinking): Return to the request at the
//          server, the first word's bytes to the window drawn on (the X
//          server's damage reports), beside a bare libcurl client's time
//          to the first word.
// Usage: bench_chat_program [case ...] (no case runs all);
// QUILLO_BENCH_ROUNDS (3 unless set); QUILLO_BENCH_PROGRAMS=<folder> runs
// the quillo found there (another build's) instead of this build's.
// A plain timed driver, one line per figure.
#include <poll.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/editor_desktop.hpp"
#include "bench/support/private_session.hpp"
#include "bench/support/stream_server.hpp"
#include "platform/core/bundle.hpp"
#include "shared/preferences.hpp"
#include "tests/support/main_thread_probe.hpp"
#include "tests/support/scratch.hpp"

// Last: Xlib defines names as macros (Status, Bool) that headers above use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

namespace {

using namespace bench_support;
using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr auto kPingInterval = 30ms;

double loadAverage() {
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// A program run to its end, and what it printed.
std::string outputOf(const std::string& program, std::vector<std::string> arguments) {
    platform::Process process;
    std::string text;
    process.setExecutable(program);
    process.setArguments(std::move(arguments));
    process.setStandardOutput(platform::Process::Stream::pipe);
    process.setStandardError(platform::Process::Stream::null);
    process.setStandardOutputHandler([&text](std::string_view chunk) { text += chunk; });
    process.launch();
    process.waitUntilExit();
    return text;
}

// A program left running, its output kept.
class Running {
public:
    Running(const std::string& program, std::vector<std::string> arguments, std::vector<std::string> environment = {},
            const std::string& input = {}) {
        process_.setExecutable(program);
        process_.setArguments(std::move(arguments));
        if (!environment.empty()) process_.setEnvironment(std::move(environment));
        process_.setStandardOutput(platform::Process::Stream::pipe);
        process_.setStandardError(platform::Process::Stream::null);
        process_.setStandardOutputHandler([this](std::string_view chunk) {
            std::lock_guard lock(mutex_);
            output_ += chunk;
        });
        process_.setParentDeathSignal(SIGKILL);
        if (!input.empty()) process_.setStandardInput(platform::Process::Stream::pipe);
        process_.launch();
        if (!input.empty()) {
            process_.writeStandardInput(input);
            process_.closeStandardInput();
        }
    }
    ~Running() {
        if (process_.isRunning()) process_.terminate();
        process_.waitUntilExit();
    }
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
std::optional<Window> largestWindowOf(pid_t pid, std::chrono::seconds bound = 20s) {
    std::optional<Window> largest;
    waitFor([&] {
        std::istringstream found(outputOf("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}));
        for (std::string id; found >> id;) {
            std::istringstream shell(outputOf("/usr/bin/xdotool", {"getwindowgeometry", "--shell", id}));
            std::map<std::string, int> fields;
            for (std::string line; std::getline(shell, line);) {
                if (auto equals = line.find('='); equals != std::string::npos)
                    fields[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
            }
            Window window{id, fields["X"], fields["Y"], fields["WIDTH"], fields["HEIGHT"]};
            if (!largest || window.width * window.height > largest->width * largest->height) largest = window;
        }
        return largest && largest->width > 100;
    }, bound);
    if (largest && largest->width <= 100) return std::nullopt;
    return largest;
}

// Keys typed through the X server as a keyboard types them.
class Keyboard {
public:
    Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~Keyboard() { XCloseDisplay(display_); }
    // Holds the modifiers, presses and releases the key; returns when the
    // key went down, once the server has taken it all. With a window given,
    // it has the keyboard focus first: a key not grabbed goes to it.
    StreamClock::time_point type(KeySym key, std::vector<KeySym> modifiers = {}, unsigned long focused = 0) {
        if (focused) XSetInputFocus(display_, focused, RevertToParent, CurrentTime);
        for (KeySym modifier : modifiers) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, modifier), True, 0);
        XSync(display_, False);
        const auto pressed = StreamClock::now();
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, 0);
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, 0);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, 0);
        XSync(display_, False);
        return pressed;
    }

private:
    Display* display_;
};

void focus(const Window& window) {
    xdotool({"windowactivate", "--sync", window.id});
    xdotool({"mousemove", "--window", window.id, std::to_string(window.width / 2), std::to_string(window.height - 40),
             "click", "1"});
}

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
// <folder>/<name>.data.
class Recording {
public:
    Recording(pid_t pid, const std::string& name, bool allThreads = false) {
        const char* folder = std::getenv("QUILLO_BENCH_PERF");
        if (!folder || !pid) return;
        perf_ = std::make_unique<Running>("/usr/bin/perf",
                                          std::vector<std::string>{"record", "-q", "-F", "1000", "--call-graph",
                                                                   "dwarf,32768", allThreads ? "-p" : "-t",
                                                                   std::to_string(pid), "-o",
                                                                   std::string(folder) + "/" + name + ".data"});
        std::this_thread::sleep_for(300ms);
    }
    ~Recording() {
        if (perf_) ::kill(perf_->pid(), SIGINT);
    }

private:
    std::unique_ptr<Running> perf_;
};

// Pings answered: p99 and max of the waits, and those over 50 ms.
struct Pings {
    std::vector<double> waits;
    double onTheClock = 0;
    // The pings sent from `from` until `to`.
    void add(const testing_support::MainThreadProbe::Result& result, StreamClock::time_point from,
             StreamClock::time_point to = StreamClock::time_point::max()) {
        for (size_t i = 0; i < result.waits.size(); ++i) {
            if (result.sentAt[i] >= from && result.sentAt[i] < to) waits.push_back(double(result.waits[i].count()));
        }
        onTheClock = std::max(onTheClock, double(result.longestOnTheClock.count()));
        if (double(result.longest.count()) >= longest) {
            longest = double(result.longest.count());
            working = double(result.longestWorking.count());
            held = double(result.longestHeld.count());
            heldIn = result.heldIn;
        }
    }
    // The longest wait of the probe: how much of it the main thread ran,
    // and how long it was blocked in a call (those calls' numbers).
    double longest = 0, working = 0, held = 0;
    std::string heldIn;
    std::string text() const {
        char line[300];
        std::snprintf(line, sizeof line,
                      "%zu pings p99 %.0f ms max %.0f ms (on the clock %.0f ms), %zu over 50 ms; the probe's longest "
                      "%.0f ms: ran %.0f ms, blocked %.0f ms in calls [%s]",
                      waits.size(), percentile(waits, 0.99), percentile(waits, 1.0), onTheClock,
                      size_t(std::count_if(waits.begin(), waits.end(), [](double w) { return w > 50; })), longest,
                      working, held, heldIn.c_str());
        return line;
    }
};

// Ctrl+Return 3 s into the answer: from the key to the connection closed at
// the server; the pings from the answer's first piece to the key.
void stopRound(StreamServer& server, Keyboard& keyboard, Program& program, const std::string& answerName) {
    program.prepare(keyboard);
    const size_t before = server.exchanges().size();
    auto probe = std::make_unique<testing_support::MainThreadProbe>(std::stoul(program.window.id), program.pid,
                                                                     kPingInterval);
    Recording recording(program.name == "quillo" ? program.pid : 0, "stop " + answerName);
    keyboard.type(XK_Return);
    if (!waitFor([&] { return server.exchanges().size() > before; }, 20s)) {
        std::printf("chat program %s %s: the question never reached the server\n", program.name.c_str(),
                    answerName.c_str());
        return;
    }
    std::this_thread::sleep_until(server.exchanges()[before].requested + 3s);
    const auto streaming = server.exchanges()[before];
    const auto pressed = keyboard.type(XK_Return, {XK_Control_L});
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

// The answer streamed to its end, then a minute of pings.
void afterRound(StreamServer& server, Keyboard& keyboard, Program& program, const std::string& answerName,
                std::chrono::seconds quiet) {
    program.prepare(keyboard);
    const size_t before = server.exchanges().size();
    auto probe = std::make_unique<testing_support::MainThreadProbe>(std::stoul(program.window.id), program.pid,
                                                                     kPingInterval);
    keyboard.type(XK_Return);
    const bool ended = waitFor([&] {
        auto exchanges = server.exchanges();
        return exchanges.size() > before && exchanges[before].closed.has_value();
    }, 300s);
    Pings streaming;
    if (ended && server.exchanges()[before].firstSent)
        streaming.add(probe->result(), *server.exchanges()[before].firstSent, *server.exchanges()[before].closed);
    if (!ended) {
        std::printf("chat program %s %s: the answer did NOT end within 300 s\n", program.name.c_str(),
                    answerName.c_str());
        return;
    }
    probe = std::make_unique<testing_support::MainThreadProbe>(std::stoul(program.window.id), program.pid,
                                                               kPingInterval);
    const auto exchange = server.exchanges().at(before);
    {
        Recording recording(program.name == "quillo" ? program.pid : 0, "after " + answerName);
        std::this_thread::sleep_for(std::min<std::chrono::seconds>(quiet, 10s));
    }
    std::this_thread::sleep_until(*exchange.closed + quiet);
    Pings after;
    after.add(probe->result(), *exchange.closed);
    probe.reset();
    std::printf("chat program %s %s: %s %.1f s after the question, load %.1f; in the %lld s after its end %s (goal "
                "p99 50 ms, max 100 ms); while streaming %s\n",
                program.name.c_str(), answerName.c_str(), exchange.finished ? "ended" : "was cut short",
                std::chrono::duration<double>(*exchange.closed - exchange.requested).count(),
                loadAverage(), static_cast<long long>(quiet.count()), after.text().c_str(), streaming.text().c_str());
    std::fflush(stdout);
}

// When a window was drawn on, from the X server's damage reports: each
// report wider than a caret, timed as it arrives.
class Drawing {
public:
    explicit Drawing(unsigned long window) : display_(XOpenDisplay(nullptr)) {
        int error = 0;
        if (!display_ || !XDamageQueryExtension(display_, &firstEvent_, &error)) return;
        damage_ = XDamageCreate(display_, window, XDamageReportRawRectangles);
        XSync(display_, False);
        reader_ = std::thread([this] { read(); });
    }
    ~Drawing() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (damage_) XDamageDestroy(display_, damage_);
        if (display_) XCloseDisplay(display_);
    }
    // The first drawing after `since`, waited for up to `bound`.
    std::optional<StreamClock::time_point> firstAfter(StreamClock::time_point since,
                                                      std::chrono::milliseconds bound = 5000ms) {
        std::optional<StreamClock::time_point> found;
        waitFor([&] {
            std::lock_guard lock(mutex_);
            for (auto at : drawn_) {
                if (at > since) {
                    found = at;
                    return true;
                }
            }
            return false;
        }, bound);
        return found;
    }

private:
    void read() {
        while (!stop_) {
            pollfd ready{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&ready, 1, 20);
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                const auto now = StreamClock::now();
                if (event.type != firstEvent_ + XDamageNotify) continue;
                if (reinterpret_cast<XDamageNotifyEvent*>(&event)->area.width <= 3) continue;
                std::lock_guard lock(mutex_);
                drawn_.push_back(now);
            }
        }
    }

    Display* display_;
    int firstEvent_ = 0;
    Damage damage_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<StreamClock::time_point> drawn_;
    std::thread reader_;
};

constexpr auto kThinking = 200ms;
constexpr const char* kFirstWord = "Hello";

// The first word's figures of one program over the questions of a round.
struct FirstWord {
    std::vector<double> toWire, toPixels, total;
    int missed = 0;
    // Which question (from 1) took longest.
    static size_t longest(const std::vector<double>& values) {
        return size_t(std::max_element(values.begin(), values.end()) - values.begin()) + 1;
    }
    std::string text() const {
        char line[400];
        std::snprintf(line, sizeof line,
                      "%zu questions: Return to the request median %.1f ms max %.1f ms (question %zu; goal 5 ms); "
                      "the first word to pixels median %.1f ms p99 %.1f ms max %.1f ms (question %zu; goal p99 16 "
                      "ms); Return to the word drawn median %.1f ms%s",
                      total.size(), percentile(toWire, 0.5), percentile(toWire, 1.0), longest(toWire),
                      percentile(toPixels, 0.5), percentile(toPixels, 0.99), percentile(toPixels, 1.0),
                      longest(toPixels), percentile(total, 0.5),
                      missed ? (", " + std::to_string(missed) + " MISSED").c_str() : "");
        return line;
    }
};

// Return on the question, the first word 200 ms after the request.
void firstWordQuestion(StreamServer& server, Keyboard& keyboard, Program& program, FirstWord& figures) {
    program.prepare(keyboard);
    // What the question's typing drew is drawn before the measure starts.
    std::this_thread::sleep_for(500ms);
    Recording recording(program.name == "quillo" ? program.pid : 0, "first word " + std::to_string(figures.total.size()));
    Drawing drawing(std::stoul(program.window.id));
    const size_t before = server.exchanges().size();
    const auto pressed = keyboard.type(XK_Return);
    std::optional<StreamServer::Exchange> exchange;
    waitFor([&] {
        auto exchanges = server.exchanges();
        if (exchanges.size() > before && exchanges[before].firstSent) exchange = exchanges[before];
        return exchange.has_value();
    }, 20s);
    const auto drawn = exchange ? drawing.firstAfter(*exchange->firstSent) : std::nullopt;
    if (!drawn) {
        ++figures.missed;
        return;
    }
    figures.toWire.push_back(Milliseconds(exchange->requested - pressed).count());
    figures.toPixels.push_back(Milliseconds(*drawn - *exchange->firstSent).count());
    figures.total.push_back(Milliseconds(*drawn - pressed).count());
}

// A bare libcurl client asks the same: the time to the request at the
// server and to the first word's bytes.
void curlQuestion(StreamServer& server, FirstWord& figures) {
    struct Read {
        std::string bytes;
        std::optional<StreamClock::time_point> firstWord;
    } read;
    CURL* curl = curl_easy_init();
    const std::string url = server.url() + "/v1/chat/completions";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, R"({"stream":true})");
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &read);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t size, void* user) -> size_t {
        auto* read = static_cast<Read*>(user);
        read->bytes.append(data, size);
        if (read->bytes.find(kFirstWord) == std::string::npos) return size;
        read->firstWord = StreamClock::now();
        return 0;  // no more is needed
    });
    const size_t before = server.exchanges().size();
    const auto asked = StreamClock::now();
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    auto exchanges = server.exchanges();
    if (!read.firstWord || exchanges.size() <= before) {
        ++figures.missed;
        return;
    }
    figures.toWire.push_back(Milliseconds(exchanges[before].requested - asked).count());
    figures.toPixels.push_back(0);
    figures.total.push_back(Milliseconds(*read.firstWord - asked).count());
}

// The mixed Markdown corpus repeated to `bytes`.
std::string mixedOfSize(size_t bytes) {
    std::ifstream in(QUILLO_MARKDOWN_CORPUS);
    std::stringstream corpus;
    corpus << in.rdbuf();
    std::string text;
    while (text.size() < bytes) text += corpus.str();
    text.resize(text.rfind('\n', bytes) + 1);
    return text;
}

StreamServer::Answer inPieces(std::string text, size_t piece) {
    auto shared = std::make_shared<std::string>(std::move(text));
    const size_t count = (shared->size() + piece - 1) / piece;
    return {[shared, piece](size_t i) {
                // Cut between characters: each piece goes out as a JSON string.
                auto start = [&](size_t at) {
                    at = std::min(at, shared->size());
                    while (at < shared->size() && (static_cast<unsigned char>((*shared)[at]) & 0xC0) == 0x80) ++at;
                    return at;
                };
                const size_t from = start(i * piece);
                return shared->substr(from, start((i + 1) * piece) - from);
            },
            count};
}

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
void cpuRound(StreamServer& server, Keyboard& keyboard, Program& program, const std::string& text, size_t headBytes) {
    static constexpr auto kPace = 20ms;
    static constexpr size_t kPiece = 32, kPieces = 650;
    program.prepare(keyboard);
    const size_t before = server.exchanges().size();
    auto shared = std::make_shared<std::string>(text);
    auto started = std::make_shared<StreamClock::time_point>();
    server.setAnswer({[shared, started, headBytes](size_t i) {
                          // Cut between characters: each piece goes out as a JSON string.
                          auto start = [&](size_t at) {
                              at = std::min(at, shared->size());
                              while (at < shared->size() && (static_cast<unsigned char>((*shared)[at]) & 0xC0) == 0x80)
                                  ++at;
                              return at;
                          };
                          if (i == 0) {
                              *started = StreamClock::now();
                              return shared->substr(0, start(headBytes));
                          }
                          std::this_thread::sleep_until(*started + i * kPace);
                          const size_t from = start(headBytes + (i - 1) * kPiece);
                          return shared->substr(from, start(headBytes + i * kPiece) - from);
                      },
                      1 + kPieces});
    keyboard.type(XK_Return);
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
        Recording recording(program.name == "quillo" ? program.pid : 0, "cpu " + std::to_string(headBytes >> 10) + " KB",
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

// Super+G every 20 ms from the launch onto the focused bare window: how
// many presses reached it, and the time of the first that did not.
void startRound(const std::string& program, std::vector<std::string> arguments, const std::string& name,
                Keyboard& keyboard, Running& editor, const Window& editorWindow, const std::vector<std::string>& env) {
    focus(editorWindow);
    const auto keysBefore = [&] {
        const std::string text = editor.output();
        size_t count = 0;
        for (size_t at = 0; (at = text.find("key g", at)) != std::string::npos; ++at) ++count;
        return count;
    };
    const size_t reachedBefore = keysBefore();
    std::vector<StreamClock::time_point> sent;
    const auto launched = StreamClock::now();
    {
        Running started(program, std::move(arguments), env);
        for (int i = 0; i < 100; ++i) {
            sent.push_back(keyboard.type(XK_g, {XK_Super_L}, std::stoul(editorWindow.id)));
            std::this_thread::sleep_until(launched + (i + 1) * 20ms);
        }
        std::this_thread::sleep_for(500ms);
    }
    const size_t reached = keysBefore() - reachedBefore;
    std::printf("chat program %s start: %zu of %zu chat keys from the launch reached the focused window; the key "
                "grabbed by %.0f ms after the launch; load %.1f\n",
                name.c_str(), reached, sent.size(),
                reached < sent.size() ? Milliseconds(sent[reached] - launched).count() : -1.0, loadAverage());
    std::fflush(stdout);
}

int runInSession(std::vector<std::string> cases) {
    const auto wanted = [&](const std::string& name) {
        return cases.empty() || std::find(cases.begin(), cases.end(), name) != cases.end();
    };
    const int rounds = std::getenv("QUILLO_BENCH_ROUNDS") ? std::atoi(std::getenv("QUILLO_BENCH_ROUNDS")) : 3;
    std::string quilloProgram = QUILLO_PROGRAM;
    if (const char* other = std::getenv("QUILLO_BENCH_PROGRAMS")) quilloProgram = std::string(other) + "/quillo";

    testing_support::TempDir home;
    bench_support::useThrowAwayHome(home.path());
    // halvane asks for its language server at a closed local port.
    setenv("HALVANE_RELEASE_HOST", "http://127.0.0.1:9", 1);
    setenv("HALVANE_API_SERVER_URL", "http://127.0.0.1:9", 1);
    Running keyring("/usr/bin/gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"}, {},
                    "bench-keyring");
    platform::MainBundle::setIdentifier("com.tollwick.vrex");
    quillo::Preferences::setDidCompleteWelcomeOnboardingStep(true);
    quillo::Preferences::setDidAutoEnableLaunchAtLoginOnce(true);

    if (!testing_support::XvfbServer::shared()) {
        std::fprintf(stderr, "bench_chat_program: Xvfb did not start\n");
        return 1;
    }
    // The tray host before the window manager, so it keeps its place.
    Running tray(FAKE_TRAY_HOST, {});
    waitFor([&] { return tray.output().find("ready") != std::string::npos; }, 15s);
    auto desktop = EditorDesktop::start();
    if (!desktop) {
        std::fprintf(stderr, "bench_chat_program: openbox, xdotool or the accessibility bus is missing\n");
        return 1;
    }
    StreamServer server;
    SilentServer images;
    setenv("QUILLO_CHAT_BASE_URL", server.url().c_str(), 1);
    setenv("QUILLO_CHAT_MODEL", "bench", 1);
    Keyboard keyboard;
    std::printf("chat program screen %s, load %.1f at the start\n",
                std::getenv("QUILLO_XVFB_SCREEN") ? std::getenv("QUILLO_XVFB_SCREEN") : "1280x800", loadAverage());

    Running bare(BARE_CHAT_CLIENT, {std::to_string(server.port())});
    auto bareWindow = largestWindowOf(bare.pid());
    if (!bareWindow) {
        std::fprintf(stderr, "bench_chat_program: the bare program's window never showed\n");
        return 1;
    }

    if (wanted("start")) {
        for (int round = 0; round < rounds; ++round) {
            startRound(BARE_CHAT_CLIENT, {"0", "--grab"}, "bare", keyboard, bare, *bareWindow, {});
            startRound(quilloProgram, {}, "quillo", keyboard, bare, *bareWindow, {});
        }
    }
    if (!wanted("stop") && !wanted("after") && !wanted("first") && !wanted("cpu")) return 0;

    Running quillo(quilloProgram, {});
    // The chat window opens with the launch once the welcome step is done;
    // the chat key shows it otherwise.
    auto chatWindow = largestWindowOf(quillo.pid(), 10s);
    if (!chatWindow) {
        outputOf(quilloProgram, {"--toggle-chat"});
        chatWindow = largestWindowOf(quillo.pid());
    }
    if (!chatWindow) {
        std::fprintf(stderr, "bench_chat_program: the chat window never showed\n");
        return 1;
    }
    Program quilloProgramUnderMeasure{"quillo", quillo.pid(), *chatWindow, [&](Keyboard& keys) {
                                          focus(*chatWindow);
                                          keys.type(XK_n, {XK_Control_L});
                                          std::this_thread::sleep_for(300ms);
                                          xdotool({"type", "--delay", "20", "Tell me"});
                                      }};
    Program bareProgram{"bare", bare.pid(), *bareWindow, [&](Keyboard&) { focus(*bareWindow); }};
    std::vector<Program*> programs{&bareProgram, &quilloProgramUnderMeasure};

    if (wanted("stop")) {
        // Ten paragraphs a millisecond: the answer goes on for 10 s.
        StreamServer::Answer paragraphs{[](size_t i) {
                                            if (i % 10 == 0) std::this_thread::sleep_for(1ms);
                                            return "Paragraph number " + std::to_string(i) + ".\n\n";
                                        },
                                        100'000};
        // The images at once, then a slow tail: all are there at the key.
        const std::string imageHost = images.url();
        StreamServer::Answer pictures{[imageHost](size_t i) {
                                          if (i < 2'000) {
                                              return "![picture " + std::to_string(i) + "](" + imageHost + "/" +
                                                     std::to_string(i) + ".png)\n\n";
                                          }
                                          return std::string(" word");
                                      },
                                      3'000, 0us};
        for (int round = 0; round < rounds; ++round) {
            for (auto* program : programs) {
                server.setAnswer(paragraphs);
                stopRound(server, keyboard, *program, "100000 short paragraphs");
            }
            for (auto* program : programs) {
                // 2,000 images without a wait, then a word every 10 ms.
                auto paced = pictures;
                paced.piece = [pictures](size_t i) {
                    if (i >= 2'000) std::this_thread::sleep_for(10ms);
                    return pictures.piece(i);
                };
                server.setAnswer(paced);
                stopRound(server, keyboard, *program, "2000 images never answered");
                std::printf("chat program: %zu connections to the image server so far\n", images.connections());
            }
        }
    }
    if (wanted("first")) {
        constexpr int kQuestions = 10;
        server.setAnswer({[](size_t) { return std::string(kFirstWord); }, 1, kThinking});
        for (int round = 0; round < rounds; ++round) {
            FirstWord curl;
            for (int i = 0; i < kQuestions; ++i) curlQuestion(server, curl);
            std::printf("chat program curl first word, load %.1f: %s\n", loadAverage(), curl.text().c_str());
            for (auto* program : programs) {
                FirstWord figures;
                for (int i = 0; i < kQuestions; ++i) firstWordQuestion(server, keyboard, *program, figures);
                std::printf("chat program %s first word, load %.1f: %s; %.2fx curl's time to the first word, %.1f "
                            "ms after it\n",
                            program->name.c_str(), loadAverage(), figures.text().c_str(),
                            percentile(figures.total, 0.5) / percentile(curl.total, 0.5),
                            percentile(figures.total, 0.5) - percentile(curl.total, 0.5));
                std::fflush(stdout);
            }
        }
    }
    if (wanted("cpu")) {
        const std::string text = mixedOfSize(160 << 10);
        for (int round = 0; round < rounds; ++round) {
            for (size_t head : {size_t(1) << 10, size_t(128) << 10}) {
                for (auto* program : programs) cpuRound(server, keyboard, *program, text, head);
            }
        }
    }
    if (wanted("after")) {
        for (int round = 0; round < rounds; ++round) {
            for (size_t megabytes : {1, 4}) {
                for (auto* program : programs) {
                    server.setAnswer(inPieces(mixedOfSize(megabytes << 20), 2'000));
                    afterRound(server, keyboard, *program, std::to_string(megabytes) + " MB answer", 60s);
                }
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failed = 0;
    if (!bench_support::runsInPrivateSession(argc, argv, "bench_chat_program", failed)) return failed;
    const int status = runInSession(std::vector<std::string>(argv + 1, argv + argc));
    testing_support::XvfbServer::stopShared();
    return status;
}
