#include "tests/support/main_thread_probe.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/core/x11_display.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/xvfb.hpp"

namespace testing_support {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a thread has waited, ready to run, for a processor: the second
// field of its schedstat, in nanoseconds.
std::chrono::nanoseconds runQueueWait(const std::string& schedstat) {
    std::ifstream in(schedstat);
    long long running = 0, waiting = 0;
    in >> running >> waiting;
    return std::chrono::nanoseconds(waiting);
}

// How long a thread has run on a processor: the first field.
std::chrono::nanoseconds processorTime(const std::string& schedstat) {
    std::ifstream in(schedstat);
    long long running = 0;
    in >> running;
    return std::chrono::nanoseconds(running);
}

namespace {

// Qt's thread that reads the X connection and hands events to the main
// thread: a ping passes it too.
std::string xEventReaderStat(int pid) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "QXcbEventQueue") return (task.path() / "schedstat").string();
    }
    return {};
}

}  // namespace

MainThreadProbe::MainThreadProbe(uint32_t window, int programPid, std::chrono::milliseconds interval)
    : window_(window),
      programPid_(programPid),
      serverPid_(XvfbServer::shared()->processIdentifier()),
      readerStat_(xEventReaderStat(programPid)),
      interval_(interval),
      thread_([this] { run(); }) {}

MainThreadProbe::~MainThreadProbe() {
    stop_ = true;
    thread_.join();
}

bool MainThreadProbe::answers(uint32_t window, int programPid) {
    MainThreadProbe probe(window, programPid);
    return eventually([&] { return probe.result().answered > 0; }, 3s);
}

std::string MainThreadProbe::mainThreadStat() const {
    return "/proc/" + std::to_string(programPid_) + "/task/" + std::to_string(programPid_) + "/schedstat";
}

std::chrono::nanoseconds MainThreadProbe::queueWaits() const {
    return runQueueWait("/proc/" + std::to_string(programPid_) + "/task/" + std::to_string(programPid_) +
                        "/schedstat") +
           runQueueWait("/proc/" + std::to_string(serverPid_) + "/task/" + std::to_string(serverPid_) + "/schedstat") +
           runQueueWait("/proc/thread-self/schedstat") + (readerStat_.empty() ? 0ns : runQueueWait(readerStat_));
}

std::string MainThreadProbe::mainThreadHeldIn() {
    const std::string task = "/proc/" + std::to_string(programPid_) + "/task/" + std::to_string(programPid_);
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'R') return {};
    std::ifstream syscall(task + "/syscall");
    std::string number;
    syscall >> number;
    if (number.empty() || number == "running") return {};
    if (number != std::to_string(SYS_poll) && number != std::to_string(SYS_ppoll)) return number;
    // The fields after the number: six arguments, the stack pointer, the
    // program counter. The stack grows down: a poll below the event loop's
    // runs inside something the loop called.
    std::vector<std::string> fields;
    for (std::string field; syscall >> field;) fields.push_back(field);
    if (fields.size() < 2) return {};
    const uint64_t stack = std::stoull(fields[fields.size() - 2], nullptr, 16);
    // Paths into the loop's own wait differ by a few frames; a call made
    // from an event handler lies far deeper.
    constexpr uint64_t kFramesOfTheLoop = 2048;
    eventLoopStack_ = std::max(eventLoopStack_, stack);
    return stack + kFramesOfTheLoop < eventLoopStack_ ? number + "-nested" : std::string();
}

void MainThreadProbe::run() {
    xcb_connection_t* c = platform::connectToDisplay();
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Answers go to the root window.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(reply);
        return a;
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t ping = atom("_NET_WM_PING");
    for (uint32_t sequence = 0x51000000; !stop_; ++sequence) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window_;
        message.type = protocols;
        message.data.data32[0] = ping;
        message.data.data32[1] = sequence;
        message.data.data32[2] = window_;
        const auto queuedBefore = queueWaits();
        const auto ranBefore = processorTime(mainThreadStat());
        xcb_send_event(c, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(c);
        const auto sent = Clock::now();
        {
            std::lock_guard lock(mutex_);
            ++result_.sent;
        }
        bool answered = false;
        std::chrono::milliseconds waited{0};
        Clock::duration held{0};
        std::string heldIn;
        auto sampled = sent;
        while (!answered && !stop_) {
            const auto now = Clock::now();
            if (const auto call = mainThreadHeldIn(); !call.empty()) {
                held += now - sampled;
                if (heldIn.find(" " + call + " ") == std::string::npos) heldIn += " " + call + " ";
            }
            sampled = now;
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    auto* reply = reinterpret_cast<xcb_client_message_event_t*>(event);
                    answered |= reply->data.data32[0] == ping && reply->data.data32[1] == sequence;
                }
                free(event);
            }
            using std::chrono::duration_cast;
            using std::chrono::milliseconds;
            const auto onTheClock = Clock::now() - sent;
            waited = duration_cast<milliseconds>(onTheClock - (queueWaits() - queuedBefore));
            {
                std::lock_guard lock(mutex_);
                const auto working = duration_cast<milliseconds>(processorTime(mainThreadStat()) - ranBefore);
                if (waited > result_.longest) {
                    result_.longestWorking = working;
                    result_.longestHeld = duration_cast<milliseconds>(held);
                    result_.heldIn = heldIn;
                }
                result_.longestInProgram =
                    std::max(result_.longestInProgram, working + duration_cast<milliseconds>(held));
                result_.longest = std::max(result_.longest, waited);
                result_.longestOnTheClock = std::max(result_.longestOnTheClock, duration_cast<milliseconds>(onTheClock));
                if (answered) ++result_.answered;
            }
            if (answered || xcb_connection_has_error(c)) break;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, 10);
        }
        {
            std::lock_guard lock(mutex_);
            result_.waits.push_back(waited);
            result_.sentAt.push_back(sent);
        }
        const auto next = sent + interval_;
        if (!stop_) std::this_thread::sleep_until(next);
    }
    xcb_disconnect(c);
}

}  // namespace testing_support
