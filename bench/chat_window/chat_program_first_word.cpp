// The first word of an answer: Return on a question whose first word comes
// 200 ms after the request (the model thinking): Return to the request at
// the server, the first word's bytes to the window drawn on (the X server's
// damage reports), beside a bare libcurl client's time to the first word.
#include <poll.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "bench/chat_window/chat_program_driver.hpp"

// Last: Xlib defines names as macros (Status, Bool) that headers above use.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

namespace chat_program {
namespace {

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
void firstWordQuestion(Session& session, Program& program, FirstWord& figures) {
    StreamServer& server = session.server;
    program.prepare(session.keyboard);
    // What the question's typing drew is drawn before the measure starts.
    std::this_thread::sleep_for(500ms);
    Recording recording(recordedPid(program), "first word " + std::to_string(figures.total.size()));
    Drawing drawing(std::stoul(program.window.id));
    const size_t before = server.exchanges().size();
    const auto pressed = session.keyboard.type(XK_Return);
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

}  // namespace

void firstWordCases(Session& session) {
    constexpr int kQuestions = 10;
    session.server.setAnswer({[](size_t) { return std::string(kFirstWord); }, 1, kThinking});
    for (int round = 0; round < session.rounds; ++round) {
        FirstWord curl;
        for (int i = 0; i < kQuestions; ++i) curlQuestion(session.server, curl);
        std::printf("chat program curl first word, load %.1f: %s\n", loadAverage(), curl.text().c_str());
        for (auto* program : session.programs) {
            FirstWord figures;
            for (int i = 0; i < kQuestions; ++i) firstWordQuestion(session, *program, figures);
            std::printf("chat program %s first word, load %.1f: %s; %.2fx curl's time to the first word, %.1f ms "
                        "after it\n",
                        program->name.c_str(), loadAverage(), figures.text().c_str(),
                        percentile(figures.total, 0.5) / percentile(curl.total, 0.5),
                        percentile(figures.total, 0.5) - percentile(curl.total, 0.5));
            std::fflush(stdout);
        }
    }
}

}  // namespace chat_program
