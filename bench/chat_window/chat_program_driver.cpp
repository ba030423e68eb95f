#include "bench/chat_window/chat_program_driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

// Last: Xlib defines names as macros (Status, Bool) that headers above use.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace chat_program {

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

Running::Running(const std::string& program, std::vector<std::string> arguments, std::vector<std::string> environment,
                 const std::string& input) {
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

Running::~Running() {
    if (process_.isRunning()) process_.terminate();
    process_.waitUntilExit();
}

std::optional<Window> largestWindowOf(pid_t pid, std::chrono::seconds bound) {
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

Keyboard::Keyboard() : display_(XOpenDisplay(nullptr)) {}

Keyboard::~Keyboard() { XCloseDisplay(display_); }

StreamClock::time_point Keyboard::type(Key key, std::vector<Key> modifiers, unsigned long focused) {
    if (focused) XSetInputFocus(display_, focused, RevertToParent, CurrentTime);
    for (Key modifier : modifiers) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, modifier), True, 0);
    XSync(display_, False);
    const auto pressed = StreamClock::now();
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, 0);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, 0);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, 0);
    XSync(display_, False);
    return pressed;
}

void focus(const Window& window) {
    xdotool({"windowactivate", "--sync", window.id});
    xdotool({"mousemove", "--window", window.id, std::to_string(window.width / 2), std::to_string(window.height - 40),
             "click", "1"});
}

Recording::Recording(pid_t pid, const std::string& name, bool allThreads) {
    const char* folder = std::getenv("QUILLO_BENCH_PERF");
    if (!folder || !pid) return;
    perf_ = std::make_unique<Running>("/usr/bin/perf",
                                      std::vector<std::string>{"record", "-q", "-F", "1000", "--call-graph",
                                                               "dwarf,32768", allThreads ? "-p" : "-t",
                                                               std::to_string(pid), "-o",
                                                               std::string(folder) + "/" + name + ".data"});
    std::this_thread::sleep_for(300ms);
}

Recording::~Recording() {
    if (perf_) ::kill(perf_->pid(), SIGINT);
}

void Pings::add(const testing_support::MainThreadProbe::Result& result, StreamClock::time_point from,
                StreamClock::time_point to) {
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

std::string Pings::text() const {
    char line[300];
    std::snprintf(line, sizeof line,
                  "%zu pings p99 %.0f ms max %.0f ms (on the clock %.0f ms), %zu over 50 ms; the probe's longest "
                  "%.0f ms: ran %.0f ms, blocked %.0f ms in calls [%s]",
                  waits.size(), percentile(waits, 0.99), percentile(waits, 1.0), onTheClock,
                  size_t(std::count_if(waits.begin(), waits.end(), [](double w) { return w > 50; })), longest, working,
                  held, heldIn.c_str());
    return line;
}

std::unique_ptr<testing_support::MainThreadProbe> pingsTo(const Program& program) {
    return std::make_unique<testing_support::MainThreadProbe>(std::stoul(program.window.id), program.pid,
                                                              kPingInterval);
}

std::string mixedOfSize(size_t bytes) {
    std::ifstream in(QUILLO_MARKDOWN_CORPUS);
    std::stringstream corpus;
    corpus << in.rdbuf();
    std::string text;
    while (text.size() < bytes) text += corpus.str();
    text.resize(text.rfind('\n', bytes) + 1);
    return text;
}

size_t pieceStart(const std::string& text, size_t at) {
    at = std::min(at, text.size());
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
}

StreamServer::Answer inPieces(std::string text, size_t piece) {
    auto shared = std::make_shared<std::string>(std::move(text));
    const size_t count = (shared->size() + piece - 1) / piece;
    return {[shared, piece](size_t i) {
                const size_t from = pieceStart(*shared, i * piece);
                return shared->substr(from, pieceStart(*shared, (i + 1) * piece) - from);
            },
            count};
}

std::optional<StreamServer::Exchange> answerToItsEnd(Session& session, Program& program,
                                                     const std::string& answerName) {
    StreamServer& server = session.server;
    const size_t before = server.exchanges().size();
    session.keyboard.type(XK_Return);
    const bool ended = waitFor([&] {
        auto exchanges = server.exchanges();
        return exchanges.size() > before && exchanges[before].closed.has_value();
    }, 300s);
    if (!ended) {
        std::printf("chat program %s %s: the answer did NOT end within 300 s\n", program.name.c_str(),
                    answerName.c_str());
        return std::nullopt;
    }
    return server.exchanges().at(before);
}

}  // namespace chat_program
