// Answers of every size and shape in the message list and its off-screen
// measuring view, as the chat window places them, under Qt's offscreen
// platform with the real clock:
//  - opening a thread whose answer is large or oddly shaped: the longest
//    main-thread block from the switch to the answer drawn, and the growth
//    of the process's peak memory;
//  - an answer streaming into the shown thread: per update, the main
//    thread's time (the block that sets the text and everything until the
//    new text is drawn), the whole process's time on a core and the time
//    from the change until it is drawn, for heads of 1, 16 and 128 KB ending
//    between blocks followed by the same prose or code tail, for growing
//    lists and for a table of thousands of rows;
//  - tables of 450 and 3,000 rows streamed fast from the fake provider, and
//    a thread holding a 450-row table shown, then switched away from: the
//    longest main-thread block;
//  - a streaming answer's shown table of 499 rows growing past its cell
//    limit: the longest main-thread block until its widgets are gone;
//  - answers of 200,000 one-byte pieces and of 100,000 short paragraphs
//    from the fake provider on 127.0.0.1: how long a user's Stop waits for
//    the main thread, the longest block and the growth of peak memory;
//  - opening a thread of 200 messages in the list, once measured off-screen
//    and once not yet (cold), against a QTextBrowser showing the same
//    messages as cmark-gfm HTML, alternately in one run: time to the last
//    message painted and to every row in view painted, and the main
//    thread's work;
//  - opening a thread whose last message is 1 MB;
//  - a stored 5 MB answer and a 2 MB one left idle once opened, until the
//    off-screen measuring has measured them (at most 30 s): the longest block
//    and the growth of peak memory over that time;
//  - after each opening, closing the window and opening it again, then
//    switching away from that thread: the longest main-thread block until
//    the old rows' widgets are all gone;
//  - a 1 MB answer streamed slowly and a 4 MB one streamed fast from the
//    fake provider into the shown thread, then 60 s idle: the resident
//    memory against the bench's own at its start;
//  - a 20 KB code answer streamed into the shown thread, then 15 s idle
//    with a ping: the main-thread blocks over a frame and when they came.
// Usage: bench_answers [case name ...]; no name runs every case.
#include <malloc.h>
#include <unistd.h>

#include <QMetaEnum>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/chat_answers.hpp"
#include "bench/support/main_thread_timing.hpp"
#include "platform/core/allocator.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/logger.hpp"
#include "platform/ui/main_queue_driver.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/chat_store/history_writer.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "quillo/llm/openai_api.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/markdown/table_view.hpp"
#include "quillo/message_list/message_list_view.hpp"
#include "quillo/message_list/message_list_view_shadow.hpp"
#include "quillo/message_list/message_view.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/xcode/activity_monitor.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"
#include "tests/support/peak_memory.hpp"

namespace {

using namespace quillo;
using SteadyClock = std::chrono::steady_clock;
using bench_support::percentile;
using bench_support::runUntil;
using bench_support::TimedApplication;

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

std::string repeated(const std::string& unit, size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (size_t i = 0; i < count; ++i) out += unit;
    return out;
}

std::string numbered(const std::function<std::string(size_t)>& unit, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += unit(i);
    return out;
}

std::string corpus() {
    std::ifstream in(QUILLO_MARKDOWN_CORPUS);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mixed corpus repeated to `bytes`, cut at a line end.
std::string mixedOfSize(size_t bytes) {
    static const std::string text = corpus();
    std::string out;
    while (out.size() < bytes) out += text;
    const size_t cut = out.rfind('\n', bytes);
    out.resize(cut == std::string::npos ? bytes : cut + 1);
    return out;
}

// The mixed corpus repeated and cut before `bytes`, after a blank line that
// closes every code fence opened before it: a head that ends between blocks.
std::string mixedHead(size_t bytes) {
    const std::string text = mixedOfSize(bytes + 4096);
    size_t cut = 0;
    bool inFence = false;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos || end + 1 > bytes) break;
        const std::string_view line(text.data() + at, end - at);
        if (line.rfind("```", 0) == 0) inFence = !inFence;
        if (line.empty() && !inFence) cut = end + 1;
        at = end + 1;
    }
    return text.substr(0, cut);
}

// About `bytes` of prose: paragraphs of styled sentences.
std::string proseTail(size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) {
        out += "Sentence " + std::to_string(i) + " has **bold** words, `code` and a [link](https://example.com/" +
               std::to_string(i) + ") in it.";
        out += i % 3 == 2 ? "\n\n" : " ";
    }
    return out;
}

std::string cppCode(size_t bytes) {
    std::string code = "```cpp\n#include <vector>\n\n";
    for (int i = 0; code.size() < bytes; ++i) {
        code += "// Scales point number " + std::to_string(i) + ".\n";
        code += "static Point scaled" + std::to_string(i) + "(const Point& p, double k = " + std::to_string(i % 7) +
                ".5) {\n    const char* label = \"point " + std::to_string(i) + "\";\n    return {p.x * k, p.y * k, "
                "label};\n}\n\n";
    }
    return code + "```\n";
}


// Markdown as HTML by cmark-gfm with the extensions the answers use.
std::string gfmHtml(const std::string& markdown) {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* document = cmark_parser_finish(parser);
    char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
    std::string out(html);
    cmark_get_default_mem_allocator()->free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return out;
}

struct Shape {
    const char* name;
    std::function<std::string()> make;
};

std::vector<Shape> shapes() {
    return {
        {"line-10k", [] { return repeated("x", 10'000); }},
        {"line-100k", [] { return repeated("x", 100'000); }},
        {"runs-2000", [] { return repeated("*a* b ", 2'000); }},
        {"runs-8000", [] { return repeated("*a* b ", 8'000); }},
        {"list-16000", [] { return numbered([](size_t i) { return "- item " + std::to_string(i) + "\n"; }, 16'000); }},
        {"table-999x50",
         [] {
             std::string row = "|" + repeated(" c |", 999) + "\n";
             return row + "|" + repeated("---|", 999) + "\n" + repeated(row, 50);
         }},
        {"links-10000",
         [] { return numbered([](size_t i) { return "[l" + std::to_string(i) + "](https://e.com/" +
                                                   std::to_string(i) + ") "; },
                              10'000); }},
        {"images-5000",
         [] { return numbered([](size_t i) { return "![i](http://127.0.0.1:9/" + std::to_string(i) + ".png) "; },
                              5'000); }},
        {"code-20k", [] { return cppCode(20'000); }},
        {"code-900k", [] { return cppCode(900'000); }},
        {"html-nested-10000", [] { return repeated("<b>", 10'000) + "deep" + repeated("</b>", 10'000) + "\n"; }},
        // 550 KB of nested blocks, and plain words of the same size beside it.
        {"html-divs-50000", [] { return repeated("<div>", 50'000) + "deep" + repeated("</div>", 50'000) + "\n"; }},
        {"words-550k", [] { return repeated("word ", 110'000) + "\n"; }},
    };
}

// Opened, then left idle: measured off-screen.
std::vector<Shape> idleShapes() {
    return {
        {"stored-5m", [] { return mixedOfSize(5'000'000); }},
        {"idle-2m", [] { return mixedOfSize(2'000'000); }},
    };
}

class Bench {
public:
    Bench(int argc, char** argv) : app_(argc, argv) {
        platform::ui::driveMainQueueFromQt();
        AppDatabase::reopenShared();
        DependencyInjector::registerService(bus_);
        store_ = std::make_shared<ThreadStore>();
        DependencyInjector::registerService(store_);
        activity_ = std::make_shared<ActivityMonitor>();
        DependencyInjector::registerService(activity_);
        DependencyInjector::registerService(std::make_shared<LLMManager>());
        DependencyInjector::registerService(std::make_shared<CodeHighlighter>());
        start_ = makeThread({{"Hello?", true}}, Message::Status::complete);
        chatThread_.set(start_);
        shadowModel_ = MessageListViewShadowModel::make();
        listModel_ = MessageListViewModel::make(chatThread_, shadowModel_);
        window_.resize(415, 700);
        listView_ = new MessageListView(listModel_, &window_);
        listView_->setGeometry(window_.rect());
        shadowView_ = new MessageListViewShadow(shadowModel_, &window_);
        shadowView_->setGeometry(window_.rect());
        window_.show();
        runUntil([&] { return !listModel_->isLoading.get(); });
        // The widgets of the first thread's one row, drawn.
        runUntil([&] { return listView_->rowCount() == 1 && listView_->rowView(0) && listView_->rowView(0)->isComplete(); });
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        startWidgets_ = listView_->findChildren<QWidget*>().size();
    }

    std::shared_ptr<Thread> makeThread(const std::vector<std::pair<std::string, bool>>& messages,
                                       Message::Status lastStatus) {
        auto thread = std::make_shared<Thread>();
        for (size_t i = 0; i < messages.size(); ++i) {
            auto message = std::make_shared<Message>(platform::Uuid::random(), thread->id,
                                                      platform::Clock::current().date(), messages[i].first,
                                                      messages[i].second, std::vector<LLMImage>{},
                                                      Message::Status::loading);
            thread->addMessage(message);
            const auto status = i + 1 == messages.size() ? lastStatus : Message::Status::complete;
            if (status != Message::Status::loading) message->setStatus(status);
        }
        auto threads = store_->threads.get();
        threads[thread->id] = thread;
        store_->threads.set(threads);
        auto ids = store_->sortedThreads.get();
        ids.push_back(thread->id);
        store_->sortedThreads.set(ids);
        // Stored, as a thread of the history is, before it is timed.
        runUntil([] { return HistoryWriter::shared().unsavedCount() == 0; });
        QCoreApplication::processEvents();
        return thread;
    }

    std::shared_ptr<MessageViewModel> rowOf(const platform::Uuid& id) {
        for (const auto& row : listModel_->messages.get()) {
            if (row->message->id == id) return row;
        }
        return nullptr;
    }

    // Whether the row of `id` is drawn with its message's current text,
    // every block built.
    bool isDrawn(const platform::Uuid& id) {
        auto row = rowOf(id);
        if (!row || !row->render.get() || !row->isDocumentCurrent()) return false;
        // The list's own rows: a walk over every widget of a long answer at
        // each turn of the wait would make the wait cost more than the update.
        for (int i = listView_->rowCount() - 1; i >= 0; --i) {
            if (auto* view = listView_->rowView(i); view && view->model() == row) return view->isComplete();
        }
        return false;
    }

    // Turns Qt's loop until nothing is left to do (layout, painting).
    void flush() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // Shows `thread`; true once its last message is drawn with its current
    // text. The main thread's blocks meanwhile are recorded.
    bool show(const std::shared_ptr<Thread>& thread, std::chrono::seconds bound) {
        const auto lastId = thread->messages.get().back()->id;
        app_.blocks.clear();
        traceLongest();
        app_.recording = true;
        activity_->markActivity();
        chatThread_.set(thread);
        const bool shown = runUntil([&] { return isDrawn(lastId); }, bound);
        flush();
        app_.recording = false;
        app_.onEvent = nullptr;
        app_.afterBlock = nullptr;
        return shown;
    }

    // Records the longest main-thread block from now on, and what it
    // handled, in longest_.
    void traceLongest() {
        longest_ = {};
        // The first event after a block ends is the next block's own.
        app_.onEvent = [this](QObject* receiver, QEvent* event) {
            if (!traceAtTop_) return;
            traceAtTop_ = false;
            traceCurrent_ = eventName(receiver, event);
            traceCpuAtStart_ = threadCpuMs();
        };
        app_.afterBlock = [this](double ms) {
            traceAtTop_ = true;
            if (!app_.recording) return;
            const double cpu = threadCpuMs() - traceCpuAtStart_;
            if (ms > longest_.ms) longest_ = {ms, traceCurrent_, longest_.cpu, longest_.cpuEvent};
            if (cpu > longest_.cpu) {
                longest_.cpu = cpu;
                longest_.cpuEvent = traceCurrent_;
            }
        };
    }

    // The main thread's own processor time: on a loaded machine a block's
    // length also counts the time the thread waited for a processor.
    static double threadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    static std::string eventName(QObject* receiver, QEvent* event) {
        const char* type = QEvent::staticMetaObject.enumerator(QEvent::staticMetaObject.indexOfEnumerator("Type"))
                               .valueToKey(event->type());
        return std::string(type ? type : std::to_string(int(event->type())).c_str()) + " to " +
               receiver->metaObject()->className();
    }

    // Shows `thread` until its last message is painted: the time that
    // takes, and the main thread's work meanwhile; then the time until every
    // row in view is painted (the list draws its rows one by one from the
    // last, while the text browser paints its whole view at once).
    struct Opened {
        double painted, work, filled;
    };
    Opened showUntilPainted(const std::shared_ptr<Thread>& thread) {
        const auto lastId = thread->messages.get().back()->id;
        bool painted = false;
        std::unordered_map<const MessageViewModel*, SteadyClock::time_point> paintedAt;
        app_.onEvent = [&](QObject* receiver, QEvent* event) {
            if (event->type() != QEvent::Paint) return;
            auto* view = dynamic_cast<MessageView*>(receiver);
            if (!view || !view->isRendered()) return;
            paintedAt.emplace(view->model().get(), SteadyClock::now());
            if (view->model()->message->id == lastId) painted = true;
        };
        app_.blocks.clear();
        app_.recording = true;
        activity_->markActivity();
        const auto started = SteadyClock::now();
        chatThread_.set(thread);
        runUntil([&] { return painted; }, std::chrono::seconds(60));
        const double elapsed = msSince(started);
        app_.recording = false;
        double work = 0;
        for (double ms : app_.blocks) work += ms;
        auto* area = listView_->scrollArea();
        std::optional<SteadyClock::time_point> filledAt;
        runUntil(
            [&] {
                const int top = area->verticalScrollBar()->value(), bottom = top + area->viewport()->height();
                auto latest = started;
                for (int i = 0; i < listView_->rowCount(); ++i) {
                    const QRect row = listView_->rowGeometry(i);
                    if (row.bottom() < top || row.top() >= bottom) continue;
                    auto* view = listView_->rowView(i);
                    auto found = view ? paintedAt.find(view->model().get()) : paintedAt.end();
                    if (found == paintedAt.end()) return false;
                    latest = std::max(latest, found->second);
                }
                filledAt = latest;
                return true;
            },
            std::chrono::seconds(10));
        app_.onEvent = nullptr;
        const double filled =
            filledAt ? std::chrono::duration<double, std::milli>(*filledAt - started).count() : -1;
        return {elapsed, work, filled};
    }

    // The same messages as one HTML page in a text browser as large as the
    // list, scrolled to its end: converting them counts as work too.
    std::pair<double, double> browseUntilPainted(const std::vector<std::pair<std::string, bool>>& messages) {
        QWidget frame;
        frame.resize(window_.size());
        auto* browser = new QTextBrowser(&frame);
        browser->setGeometry(frame.rect());
        frame.show();
        flush();
        bool painted = false;
        app_.onEvent = [&](QObject* receiver, QEvent* event) {
            if (!painted && event->type() == QEvent::Paint && receiver == browser->viewport()) painted = true;
        };
        app_.blocks.clear();
        app_.recording = true;
        const auto started = SteadyClock::now();
        std::string html;
        for (const auto& [text, fromUser] : messages)
            html += std::string("<p><b>") + (fromUser ? "You" : "ChatGPT") + "</b></p>" + gfmHtml(text);
        browser->setHtml(QString::fromStdString(html));
        browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum());
        double work = msSince(started);
        runUntil([&] { return painted; }, std::chrono::seconds(60));
        const double elapsed = msSince(started);
        app_.recording = false;
        app_.onEvent = nullptr;
        for (double ms : app_.blocks) work += ms;
        return {elapsed, work};
    }

    void openAgainstTextBrowser() {
        constexpr int kMessages = 200, kRounds = 10;
        std::vector<std::pair<std::string, bool>> messages;
        for (int i = 0; i < kMessages; ++i)
            messages.emplace_back(
                i % 2 == 0 ? "Question " + std::to_string(i) + "?" : bench_support::plainAnswer(i / 2), i % 2 == 0);
        // Measured off-screen first, as a thread is once the user has been
        // idle: a switch to a thread not measured yet waits for that a moment.
        // Announced as a new thread is, or the measuring never learns of it.
        auto thread = makeThread(messages, Message::Status::complete);
        bus_->newThread.send(thread);
        const bool measured = runUntil([&] {
            auto shadow = shadowModel_->actor.getShadowThread(thread->id, {});
            return shadow && shadow->isReady();
        });
        if (!measured) std::printf("answers open-200: the thread was NOT measured off-screen\n");
        std::vector<double> listTime, listWork, listFilled, coldFilled, coldWork, browserTime, browserWork;
        for (int round = 0; round < kRounds; ++round) {
            const auto opened = showUntilPainted(thread);
            listTime.push_back(opened.painted);
            listWork.push_back(opened.work);
            listFilled.push_back(opened.filled);
            reset();
            // The same messages in a thread not measured yet, as one of the
            // history is until the user has been idle.
            const auto cold = showUntilPainted(makeThread(messages, Message::Status::complete));
            coldFilled.push_back(cold.filled);
            coldWork.push_back(cold.work);
            reset();
            const auto [plainTime, plainWork] = browseUntilPainted(messages);
            browserTime.push_back(plainTime);
            browserWork.push_back(plainWork);
        }
        std::printf("answers open a measured thread of %d messages, median of %d: list painted after %.1f ms (main thread "
                    "%.1f ms); QTextBrowser with cmark-gfm HTML painted after %.1f ms (main thread %.1f ms); ratio "
                    "%.2fx (main thread %.2fx)\n",
                    kMessages, kRounds, percentile(listTime, 0.5), percentile(listWork, 0.5),
                    percentile(browserTime, 0.5), percentile(browserWork, 0.5),
                    percentile(listTime, 0.5) / percentile(browserTime, 0.5),
                    percentile(listWork, 0.5) / percentile(browserWork, 0.5));
        std::printf("answers open a measured thread of %d messages: every row in view painted after %.1f ms (median), "
                    "%.2fx the QTextBrowser's painting of its view\n",
                    kMessages, percentile(listFilled, 0.5), percentile(listFilled, 0.5) / percentile(browserTime, 0.5));
        std::printf("answers open a cold thread of %d messages (not measured off-screen), median of %d: every row in view "
                    "painted after %.1f ms (main thread to its last message painted %.1f ms), %.2fx the measured "
                    "thread's, %.2fx the QTextBrowser's painting of its view\n",
                    kMessages, kRounds, percentile(coldFilled, 0.5), percentile(coldWork, 0.5),
                    percentile(coldFilled, 0.5) / percentile(listFilled, 0.5),
                    percentile(coldFilled, 0.5) / percentile(browserTime, 0.5));
        std::fflush(stdout);
    }

    // A thread of 20 short messages whose last answer is 1 MB.
    void openLastMessageOf1MB() {
        std::vector<std::pair<std::string, bool>> messages;
        for (int i = 0; i < 20; ++i)
            messages.emplace_back(
                i % 2 == 0 ? "Question " + std::to_string(i) + "?" : bench_support::plainAnswer(i / 2), i % 2 == 0);
        messages.emplace_back("And all of it?", true);
        messages.emplace_back(mixedOfSize(1'000'000), false);
        auto thread = makeThread(messages, Message::Status::complete);
        testing_support::PeakMemory memory;
        const auto started = SteadyClock::now();
        const bool shown = show(thread, std::chrono::seconds(300));
        std::printf("answers open a thread of %zu messages whose last is 1 MB: %s after %.0f ms; main-thread longest "
                    "block %.1f ms (%s), most processor time %.1f ms (%s); peak memory +%.0f MB\n",
                    messages.size(), shown ? "drawn" : "NOT drawn", msSince(started), percentile(app_.blocks, 1.0),
                    longest_.event.c_str(), longest_.cpu, longest_.cpuEvent.c_str(), double(memory.growth()) / 1e6);
        const auto [closing, reopening] = closeAndReopen();
        const auto [awayMs, awayCpu] = switchAway();
        std::printf("answers switch away from the thread whose last is 1 MB: main-thread longest block %.1f ms, most "
                    "processor time %.1f ms; closing the window on it %.1f ms, opening it again %.1f ms\n",
                    awayMs, awayCpu, closing, reopening);
        std::fflush(stdout);
    }

    // Back to the first thread, until the rows shown before have left and
    // their widgets are deleted.
    void reset() {
        chatThread_.set(start_);
        runUntil([&] {
            return listModel_->thread.get() == start_ && listView_->rowCount() == 1 &&
                   listView_->findChildren<QWidget*>().size() == startWidgets_;
        });
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // Closing the window and opening it again, as the chat window hides
    // and shows: how long each holds the main thread, in milliseconds.
    std::pair<double, double> closeAndReopen() {
        flush();
        auto started = SteadyClock::now();
        window_.hide();
        const double closing = msSince(started);
        flush();
        started = SteadyClock::now();
        window_.show();
        const double opening = msSince(started);
        flush();
        return {closing, opening};
    }

    // reset(), timed: the longest main-thread block and the most processor
    // time one took, in milliseconds.
    std::pair<double, double> switchAway() {
        app_.blocks.clear();
        app_.cpuBlocks.clear();
        app_.recording = true;
        const auto t0 = SteadyClock::now();
        const double cpu0 = threadCpuMs();
        chatThread_.set(start_);
        // The switch request itself counts as a block.
        app_.blocks.push_back(msSince(t0));
        app_.cpuBlocks.push_back(threadCpuMs() - cpu0);
        reset();
        app_.recording = false;
        return {percentile(app_.blocks, 1.0), percentile(app_.cpuBlocks, 1.0)};
    }

    void openShape(const Shape& shape) {
        const std::string text = shape.make();
        auto thread = makeThread({{"Show me.", true}, {text, false}}, Message::Status::complete);
        testing_support::PeakMemory memory;
        const auto started = SteadyClock::now();
        const bool shown = show(thread, std::chrono::seconds(300));
        const double elapsed = msSince(started);
        std::printf("answers open %-18s (%7zu bytes): %s after %.0f ms; main-thread longest block %.1f ms "
                    "(%s), most processor time %.1f ms (%s); peak memory +%.0f MB\n",
                    shape.name, text.size(), shown ? "drawn" : "NOT drawn", elapsed, percentile(app_.blocks, 1.0),
                    longest_.event.c_str(), longest_.cpu, longest_.cpuEvent.c_str(), double(memory.growth()) / 1e6);
        const auto [closing, reopening] = closeAndReopen();
        const auto [awayMs, awayCpu] = switchAway();
        std::printf("answers switch away from %-18s: main-thread longest block %.1f ms, most processor time %.1f ms; "
                    "closing the window on it %.1f ms, opening it again %.1f ms\n",
                    shape.name, awayMs, awayCpu, closing, reopening);
        std::fflush(stdout);
    }

    // Per update, in milliseconds: the main thread's work from the block
    // that sets the text until the new text is drawn, the same on a core,
    // the whole process's time on a core until the next update, and the time
    // from the change to the end of the first repaint that draws the answer
    // with the new text.
    struct Updates {
        std::vector<double> main, mainCpu, processCpu, toDrawn;
        // The longest main-thread block of each update.
        std::vector<double> longest;
        // Updates `from` to `to` (not included) of each figure.
        Updates range(size_t from, size_t to) const {
            auto part = [&](const std::vector<double>& v) {
                return std::vector<double>(v.begin() + std::min(from, v.size()), v.begin() + std::min(to, v.size()));
            };
            return {part(main), part(mainCpu), part(processCpu), part(toDrawn), part(longest)};
        }
        // The last `n` updates of each figure.
        Updates last(size_t n) const { return range(main.size() - std::min(n, main.size()), main.size()); }
    };

    static double processCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    // `texts` grow, each from the one before: they reach the answer as a
    // stream hands them on, each the beginning of one text.
    Updates stream(const std::vector<std::string>& texts) {
        std::vector<platform::SharedText> streamed;
        platform::SharedTextBuilder builder;
        for (const auto& text : texts) {
            builder.append(std::string_view(text).substr(builder.size()));
            streamed.push_back(builder.text());
        }
        auto thread = makeThread({{"Go on.", true}, {texts.front(), false}}, Message::Status::loading);
        auto answer = thread->messages.get().back();
        show(thread, std::chrono::seconds(60));
        // At the end of the list, which then follows the answer's end.
        auto* bar = listView_->scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
        flush();
        auto row = rowOf(answer->id);
        Updates updates;
        // The texts grow: the shown document is of the new text once it is
        // as long.
        size_t expected = 0;
        // Drawn when the main thread's block that paints the answer with
        // the new text ends: the paint is nested in the window's repaint.
        bool painting = false;
        std::optional<SteadyClock::time_point> drawnAt;
        app_.onEvent = [&](QObject* receiver, QEvent* event) {
            if (painting || event->type() != QEvent::Paint || !receiver->isWidgetType()) return;
            if (static_cast<QWidget*>(receiver)->window() != &window_) return;
            if (!row || row->documentSize() != expected) return;
            for (int i = 0; i < listView_->rowCount(); ++i) {
                if (auto* view = listView_->rowView(i); view && view->model() == row && view->isComplete())
                    painting = true;
            }
        };
        app_.afterBlock = [&](double) {
            if (painting && !drawnAt) drawnAt = SteadyClock::now();
        };
        // The whole process's time on a core from one change to the next,
        // less the main thread's time outside the blocks it handled: the
        // wait turns Qt's loop without pause.
        double processAtLast = processCpuMs(), threadAtLast = TimedApplication::threadCpuMs();
        auto closeWindow = [&] {
            const double process = processCpuMs(), thread = TimedApplication::threadCpuMs();
            updates.processCpu.push_back(process - processAtLast - (thread - threadAtLast) + updates.mainCpu.back());
            processAtLast = process;
            threadAtLast = thread;
        };
        for (size_t i = 1; i < texts.size(); ++i) {
            if (i > 1) closeWindow();
            else processAtLast = processCpuMs(), threadAtLast = TimedApplication::threadCpuMs();
            app_.blocks.clear();
            app_.cpuBlocks.clear();
            app_.recording = true;
            painting = false;
            drawnAt.reset();
            expected = texts[i].size();
            const auto t0 = SteadyClock::now();
            answer->text = streamed[i];
            // The block that sets the text counts whole on a core too.
            const double setting = msSince(t0);
            double work = setting, cpu = work;
            runUntil([&] { return isDrawn(answer->id); }, std::chrono::seconds(60));
            flush();
            runUntil([&] { return drawnAt.has_value(); }, std::chrono::seconds(1));
            app_.recording = false;
            for (double ms : app_.blocks) work += ms;
            for (double ms : app_.cpuBlocks) cpu += ms;
            updates.main.push_back(work);
            updates.mainCpu.push_back(cpu);
            updates.longest.push_back(std::max(setting, percentile(app_.blocks, 1.0)));
            updates.toDrawn.push_back(drawnAt ? std::chrono::duration<double, std::milli>(*drawnAt - t0).count()
                                              : 1000.0);
        }
        closeWindow();
        app_.onEvent = nullptr;
        app_.afterBlock = nullptr;
        answer->setStatus(Message::Status::complete);
        reset();
        return updates;
    }

    void streamSameTail() {
        // The same 2 KB tail of prose, or of code in a fence, streamed 8
        // bytes at a time after a head of 1, 16 or 128 KB that ends between
        // blocks.
        const std::pair<const char*, std::string> tails[] = {{"prose", proseTail(2'048)},
                                                             {"code", cppCode(2'048)}};
        for (const auto& [tailName, tail] : tails) {
            std::optional<double> cpu1, drawn1;
            for (size_t head : {1'024, 16'384, 131'072}) {
                const std::string prefix = mixedHead(head);
                std::vector<std::string> texts;
                for (size_t end = 0; end <= tail.size(); end += 8) texts.push_back(prefix + tail.substr(0, end));
                const auto updates = stream(texts).last(200);
                const double cpu = percentile(updates.processCpu, 0.5);
                const double drawn = percentile(updates.toDrawn, 0.99);
                if (!cpu1) cpu1 = cpu, drawn1 = drawn;
                std::printf("answers stream a %s tail after a %5.1f KB head, last %zu updates: whole process on a core "
                            "per update p50 %.2f ms, p99 %.2f ms (%.1fx the shortest head's p50; goal under 8 ms); "
                            "update to drawn p50 %.2f ms, p99 %.2f ms (%.1fx the shortest head's p99; goal within 2x); "
                            "main thread p50 %.2f ms, p99 %.2f ms, max %.2f ms, of it on a core p50 %.2f ms\n",
                            tailName, double(prefix.size()) / 1024, updates.main.size(), cpu,
                            percentile(updates.processCpu, 0.99), cpu / *cpu1, percentile(updates.toDrawn, 0.5),
                            drawn, drawn / *drawn1, percentile(updates.main, 0.5),
                            percentile(updates.main, 0.99), percentile(updates.main, 1.0),
                            percentile(updates.mainCpu, 0.5));
                std::fflush(stdout);
            }
        }
    }

    void streamList() {
        std::vector<std::string> texts{"Items:\n\n"};
        for (int i = 0; i < 800; ++i) texts.push_back(texts.back() + "- item number " + std::to_string(i) + "\n");
        const auto updates = stream(texts);
        for (int at : {100, 400, 800}) {
            std::vector<double> near(updates.main.begin() + (at - 10), updates.main.begin() + at);
            std::vector<double> nearCpu(updates.mainCpu.begin() + (at - 10), updates.mainCpu.begin() + at);
            std::printf("answers stream a list one item per update, at %d items: main-thread time per update p50 "
                        "%.2f ms, of it on a core p50 %.2f ms\n",
                        at, percentile(near, 0.5), percentile(nearCpu, 0.5));
        }
        std::fflush(stdout);
    }

    // A Markdown table of four columns, one row per line.
    static std::string tableHead() { return "Here is the table:\n\n| # | Name | Value | Note |\n|---|---|---|---|\n"; }
    static std::string tableRow(size_t i) {
        return "| " + std::to_string(i) + " | item " + std::to_string(i) + " | **" + std::to_string(i * 7 % 1000) +
               "** | `note` |\n";
    }

    // A table of 8,000 rows streamed 800 bytes (about 20 rows) at a time,
    // cut anywhere: per update while the table is shown as one (up to its
    // 2,000 cells), past that while it grows as written, and past the
    // rendering cap; then a table of 100,000 rows from the fake provider as
    // fast as it comes, as a local server sends one: the longest block.
    void streamTable() {
        constexpr size_t kRows = 8'000, kPiece = 800;
        constexpr size_t kRowsShownAsTable = 2'000 / 4 - 1;  // the head row counts
        std::string whole = tableHead();
        std::vector<size_t> rowEnds;  // where each row ends
        for (size_t i = 0; i < kRows; ++i) {
            whole += tableRow(i);
            rowEnds.push_back(whole.size());
        }
        std::vector<std::string> texts{tableHead()};
        size_t asTable = 0, underCap = 0;  // updates before each phase ends
        for (size_t end = tableHead().size() + kPiece; end < whole.size() + kPiece; end += kPiece) {
            texts.push_back(whole.substr(0, std::min(end, whole.size())));
            if (texts.back().size() <= rowEnds[kRowsShownAsTable - 1]) asTable = texts.size() - 1;
            if (texts.back().size() <= 256 * 1024) underCap = texts.size() - 1;
        }
        const auto updates = stream(texts);
        auto report = [&](const char* phase, const Updates& part) {
            std::printf("answers stream a table of %zu rows %zu bytes per update, %s (%zu updates): main thread per "
                        "update p50 %.2f ms, p99 %.2f ms, max %.2f ms, of it on a core p50 %.2f ms; longest block %.1f "
                        "ms (goal 50 ms); whole process on a core per update p50 %.2f ms, p99 %.2f ms; update to "
                        "drawn p50 %.1f ms, p99 %.1f ms\n",
                        kRows, kPiece, phase, part.main.size(), percentile(part.main, 0.5),
                        percentile(part.main, 0.99), percentile(part.main, 1.0), percentile(part.mainCpu, 0.5),
                        percentile(part.longest, 1.0), percentile(part.processCpu, 0.5),
                        percentile(part.processCpu, 0.99), percentile(part.toDrawn, 0.5),
                        percentile(part.toDrawn, 0.99));
        };
        report("shown as a table", updates.range(0, asTable));
        report("past its cell limit, under the 256 KB cap", updates.range(asTable, underCap));
        report("past the 256 KB cap", updates.range(underCap, updates.main.size()));
        std::fflush(stdout);

        std::string large = tableHead();
        for (size_t i = 0; i < 100'000; ++i) large += tableRow(i);
        auto thread = makeThread({{"Hello?", true}, {"Hello! How can I help?", false}}, Message::Status::complete);
        show(thread, std::chrono::seconds(10));
        const double cpuBefore = processCpuMs();
        const auto started = SteadyClock::now();
        const std::string longest = streamAnswer(thread, large, 2'000, std::chrono::milliseconds(0));
        std::printf("answers stream a table of 100000 rows (%zu bytes) from the fake provider, 2000-byte pieces: "
                    "ended and drawn after %.0f ms, whole process on a core %.0f ms; main-thread longest block %s "
                    "(goal 50 ms)\n",
                    large.size(), msSince(started), processCpuMs() - cpuBefore, longest.c_str());
        std::fflush(stdout);
        reset();
    }

    // The bench's four-column table of `rows` rows as an answer.
    static std::string tableAnswer(size_t rows) {
        std::string text = tableHead();
        for (size_t i = 0; i < rows; ++i) text += tableRow(i);
        return text + "\nThat is the table.\n";
    }

    // Tables of 450 and of 3,000 rows (past its cell limit after about 500
    // rows the longer one shows as written) streamed from the fake provider
    // as a local server sends them, 2000 bytes every 5 ms, into the thread
    // shown while the list follows its end: the longest main-thread block
    // until the answer is drawn whole.
    void streamTablesFast() {
        for (size_t rows : {size_t(450), size_t(3'000)}) {
            const std::string text = tableAnswer(rows);
            auto thread = makeThread({{"Hello?", true}, {"Hello! How can I help?", false}}, Message::Status::complete);
            show(thread, std::chrono::seconds(10));
            const auto started = SteadyClock::now();
            const std::string longest = streamAnswer(thread, text, 2000, std::chrono::milliseconds(5));
            std::printf("answers stream a table of %zu rows (%zu bytes) fast from the fake provider, 2000-byte pieces "
                        "5 ms apart: ended and drawn after %.0f ms; main-thread longest block %s (goal a slice of 8 "
                        "ms and a row)\n",
                        rows, text.size(), msSince(started), longest.c_str());
            std::fflush(stdout);
            reset();
        }
    }

    // A thread whose answer holds a table of 450 rows (1,804 cells) shown:
    // the longest main-thread block until it is drawn whole, then while the
    // list lets go of the answer's view on a switch to another thread.
    void openLongTable() {
        const std::string text = tableAnswer(450);
        auto thread = makeThread({{"Show me the table.", true}, {text, false}}, Message::Status::complete);
        const auto started = SteadyClock::now();
        const bool shown = show(thread, std::chrono::seconds(60));
        std::printf("answers open a thread holding a table of 450 rows: %s after %.0f ms; main-thread longest block "
                    "%.1f ms (%s), most processor time %.1f ms (%s) (goal a slice of 8 ms and a row)\n",
                    shown ? "drawn" : "NOT drawn", msSince(started), longest_.ms, longest_.event.c_str(),
                    longest_.cpu, longest_.cpuEvent.c_str());
        traceLongest();
        const auto [awayMs, awayCpu] = switchAway();
        std::printf("answers switch away from the thread holding a table of 450 rows: main-thread longest block %.1f "
                    "ms (%s), most processor time %.1f ms (goal a frame, 16 ms)\n",
                    awayMs, longest_.event.c_str(), awayCpu);
        app_.onEvent = nullptr;
        app_.afterBlock = nullptr;
        std::fflush(stdout);
    }

    // A streaming answer whose table of 499 rows (2,000 cells) is shown
    // built, then grows past its cell limit and shows as written: the
    // longest main-thread block from that update until the table's widgets
    // are gone.
    void tablePastItsLimit() {
        auto thread = makeThread({{"Go on.", true}, {tableAnswer(499), false}}, Message::Status::loading);
        auto answer = thread->messages.get().back();
        show(thread, std::chrono::seconds(60));
        auto* view = listView_->rowView(listView_->rowCount() - 1);
        auto tables = [&] { return view ? view->findChildren<TableView*>().size() : size_t(0); };
        const bool built = runUntil([&] {
            const auto found = view->findChildren<TableView*>();
            return found.size() == 1 && found.front()->isBuilt();
        });
        flush();
        app_.blocks.clear();
        traceLongest();
        app_.recording = true;
        const auto t0 = SteadyClock::now();
        const double cpu0 = threadCpuMs();
        answer->text = tableAnswer(501);
        const double setting = msSince(t0), settingCpu = threadCpuMs() - cpu0;
        const bool gone = runUntil([&] { return isDrawn(answer->id) && tables() == 0; });
        flush();
        app_.recording = false;
        app_.onEvent = nullptr;
        app_.afterBlock = nullptr;
        std::printf("answers stream a table of 499 rows past its cell limit: %s, %s after %.0f ms; main-thread "
                    "longest block %.1f ms (%s), most processor time %.1f ms (goal a frame, 16 ms)\n",
                    built ? "built" : "NOT built", gone ? "table gone" : "table NOT gone", msSince(t0),
                    std::max(setting, longest_.ms), setting > longest_.ms ? "setting the text" : longest_.event.c_str(),
                    std::max(settingCpu, longest_.cpu));
        std::fflush(stdout);
        answer->setStatus(Message::Status::complete);
        reset();
    }

    // An answer streamed from the fake provider into `answer`, its text
    // handed over as the LLM manager hands it; `ended` once the stream ends.
    struct Feed {
        Feed(const fakes::FakeChatProvider& provider, const std::shared_ptr<Message>& answer)
            : api("sk-bench", std::nullopt, provider.baseURL()) {
            using Part = OpenAIAPI::ContentPart;
            OpenAIAPI::ChatCompletionRequest request(
                {{OpenAIAPI::MessageRequest::Role::user, {Part{Part::ContentType::text, "Tell me", std::nullopt}}}},
                "model", 1500, 0.2);
            completion = api.streamingChatCompletion(request);
            text = completion->text.sink([answer](const platform::SharedText& now) { answer->text = now; });
            status = completion->status.sink([this](const StreamingCompletion::Status& now) {
                if (now.kind() != StreamingCompletion::Status::Kind::loading) ended = true;
            });
        }
        OpenAIAPI api;
        std::shared_ptr<StreamingCompletion> completion;
        platform::AnyCancellable text, status;
        bool ended = false;
    };

    // An answer of `pieces` from the fake provider; Stop is pressed 1 s
    // after more than `stopAfter` bytes arrived, and waits for the main
    // thread as a click would. The longest block and the growth of peak
    // memory count from the start of the stream to its end.
    void streamPieces(const std::string& name, const std::vector<std::string>& pieces, size_t stopAfter) {
        fakes::FakeChatProvider provider;
        provider.setDefault(fakes::ChatReply::streamed(pieces));
        auto thread = makeThread({{"Tell me.", true}, {"", false}}, Message::Status::loading);
        auto answer = thread->messages.get().back();
        show(thread, std::chrono::seconds(10));
        testing_support::PeakMemory memory;
        app_.blocks.clear();
        traceLongest();
        app_.recording = true;
        Feed feed(provider, answer);
        const bool& ended = feed.ended;
        const auto started = SteadyClock::now();
        runUntil([&] { return ended || answer->text.get().value_or("").size() > stopAfter; },
                 std::chrono::seconds(60));
        runUntil([] { return false; }, std::chrono::seconds(1));
        const size_t shownAtStop = answer->text.get().value_or("").size();
        const auto pressed = SteadyClock::now();
        double stopWait = -1;
        QTimer::singleShot(0, [&] {
            stopWait = msSince(pressed);
            if (feed.completion->abort) feed.completion->abort();
        });
        const bool stopRan = runUntil([&] { return stopWait >= 0; }, std::chrono::seconds(300));
        const bool stopped = runUntil([&] { return ended; }, std::chrono::seconds(300));
        const double endedAfter = msSince(pressed);
        runUntil([&] { return isDrawn(answer->id); }, std::chrono::seconds(60));
        flush();
        app_.recording = false;
        app_.onEvent = nullptr;
        app_.afterBlock = nullptr;
        std::printf("answers stream %s: Stop pressed with %zu bytes shown after %.0f ms; Stop %s after %.1f ms "
                    "(goal within 100 ms), answer %s %.1f ms after Stop; main-thread longest block %.1f ms (%s; goal "
                    "50 ms), most processor time %.1f ms (%s); peak memory +%.0f MB (goal within 100 MB)\n",
                    name.c_str(), shownAtStop, std::chrono::duration<double, std::milli>(pressed - started).count(),
                    stopRan ? "ran" : "NEVER ran", stopWait, stopped ? "ended" : "NOT ended", endedAfter,
                    percentile(app_.blocks, 1.0), longest_.event.c_str(), longest_.cpu, longest_.cpuEvent.c_str(),
                    double(memory.growth()) / 1e6);
        std::fflush(stdout);
        feed.text.cancel();
        feed.status.cancel();
        answer->setStatus(Message::Status::complete);
        reset();
    }

    void streamTinyPieces() { streamPieces("200000 one-byte pieces", std::vector<std::string>(200'000, "x"), 1000); }

    void streamShortParagraphs() {
        std::vector<std::string> pieces;
        for (int i = 0; i < 100'000; ++i) pieces.push_back("Paragraph number " + std::to_string(i) + ".\n\n");
        streamPieces("100000 short paragraphs", pieces, 900'000);
    }

    // Streams `text` in pieces of `piece` bytes, `delay` apart, from the
    // fake provider into a new answer of `thread`, as the LLM manager does,
    // until the answer ends; the longest main-thread block meanwhile.
    std::string streamAnswer(const std::shared_ptr<Thread>& thread, const std::string& text, size_t piece,
                             std::chrono::milliseconds delay) {
        std::vector<std::string> pieces;
        // Cut between characters: each piece goes out as a JSON string.
        for (size_t at = 0; at < text.size();) {
            size_t end = std::min(text.size(), at + piece);
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
            pieces.push_back(text.substr(at, end - at));
            at = end;
        }
        fakes::FakeChatProvider provider;
        auto reply = fakes::ChatReply::streamed(pieces);
        reply.delay = delay;
        provider.setDefault(reply);
        auto addMessage = [&](std::string body, bool fromUser, Message::Status status) {
            auto message = std::make_shared<Message>(platform::Uuid::random(), thread->id,
                                                      platform::Clock::current().date(), std::move(body), fromUser,
                                                      std::vector<LLMImage>{}, Message::Status::loading);
            thread->addMessage(message);
            if (status != Message::Status::loading) message->setStatus(status);
            return message;
        };
        addMessage("Tell me more.", true, Message::Status::complete);
        auto answer = addMessage("", false, Message::Status::loading);
        app_.blocks.clear();
        traceLongest();
        app_.recording = true;
        Feed feed(provider, answer);
        runUntil([&] { return feed.ended; }, std::chrono::seconds(600));
        feed.text.cancel();
        feed.status.cancel();
        answer->setStatus(Message::Status::complete);
        runUntil([&] { return isDrawn(answer->id); }, std::chrono::seconds(60));
        flush();
        app_.recording = false;
        app_.onEvent = nullptr;
        app_.afterBlock = nullptr;
        char longest[256];
        std::snprintf(longest, sizeof longest, "%.1f ms (%s)", longest_.ms, longest_.event.c_str());
        return longest;
    }

    // A 20 KB code answer streamed from the fake provider into the thread
    // shown, 100 bytes every 10 ms, then 15 s idle with a ping every 20 ms
    // as a window manager sends: every main-thread block over a frame while
    // idle, with when it came after the end of the answer and what it
    // handled.
    void idleAfterCode() {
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

    static double residentMb() { return double(testing_support::statusField(getpid(), "VmRSS")) / 1024; }
    // What the program holds through malloc, of all arenas, in MB.
    static double allocatedMb() {
        const auto info = mallinfo2();
        return double(info.uordblks + info.hblkhd) / 1e6;
    }

    // A fresh list, a 1 MB answer streamed slowly and a 4 MB one fast into
    // the thread shown, then a minute idle, in which the list gives freed
    // memory back: the resident memory then against 1.5x the fresh list's.
    void memoryAfterAnswers() {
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

    // Opens the thread of `shape` as new, then leaves it idle until the
    // off-screen measuring has measured it (at most 30 s): the longest block and
    // the growth of peak memory from the opening on.
    void openIdle(const Shape& shape) {
        const std::string text = shape.make();
        auto thread = makeThread({{"Show me.", true}, {text, false}}, Message::Status::complete);
        bus_->newThread.send(thread);
        testing_support::PeakMemory memory;
        const auto started = SteadyClock::now();
        const bool shown = show(thread, std::chrono::seconds(300));
        const double drawnAfter = msSince(started);
        const double drawnLongest = percentile(app_.blocks, 1.0);
        const auto openedLongest = longest_;
        app_.blocks.clear();
        app_.recording = true;
        std::shared_ptr<ShadowThread> shadow;
        const bool measured = runUntil(
            [&] {
                if (!shadow) shadow = shadowModel_->actor.getShadowThread(thread->id, {});
                return shadow && shadow->isReady();
            },
            std::chrono::seconds(std::max<int64_t>(1, 30 - int64_t(drawnAfter / 1000))));
        const double measuredAfter = msSince(started);
        app_.recording = false;
        std::printf("answers open %s (%zu bytes) and leave it idle: %s after %.0f ms (longest block %.1f ms, %s; most "
                    "processor time %.1f ms, %s; goal 50 ms); %s after "
                    "%.0f ms; main-thread longest block while measuring %.1f ms (goal 50 ms); peak memory +%.0f MB\n",
                    shape.name, text.size(), shown ? "drawn" : "NOT drawn", drawnAfter, drawnLongest,
                    openedLongest.event.c_str(), openedLongest.cpu, openedLongest.cpuEvent.c_str(),
                    measured ? "measured off-screen" : "NOT measured", measuredAfter, percentile(app_.blocks, 1.0),
                    double(memory.growth()) / 1e6);
        std::fflush(stdout);
        reset();
    }

private:
    TimedApplication app_;
    std::shared_ptr<EventPublisher> bus_ = std::make_shared<EventPublisher>();
    std::shared_ptr<ThreadStore> store_;
    std::shared_ptr<ActivityMonitor> activity_;
    std::shared_ptr<Thread> start_;
    platform::Published<std::shared_ptr<Thread>> chatThread_{nullptr};
    QWidget window_;
    std::shared_ptr<MessageListViewShadowModel> shadowModel_;
    std::shared_ptr<MessageListViewModel> listModel_;
    MessageListView* listView_ = nullptr;
    MessageListViewShadow* shadowView_ = nullptr;
    int startWidgets_ = 0;
    bool traceAtTop_ = true;
    std::string traceCurrent_;
    double traceCpuAtStart_ = 0;
    // The longest main-thread block of the last show() and what it handled,
    // and the one that took the most processor time.
    struct {
        double ms = 0;
        std::string event;
        double cpu = 0;
        std::string cpuEvent;
    } longest_;
};

}  // namespace

int main(int argc, char** argv) {
    // As the program does.
    platform::keepFreedMemoryReturnable();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto folder = std::filesystem::temp_directory_path() / ("quillo-answers-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    std::set<std::string> chosen;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--", 0) != 0) chosen.insert(argv[i]);
    }
    auto wanted = [&](const std::string& name) { return chosen.empty() || chosen.count(name) > 0; };
    {
        platform::PrintCapture quiet;
        Bench bench(argc, argv);
        if (wanted("stream-tail")) bench.streamSameTail();
        if (wanted("stream-list")) bench.streamList();
        if (wanted("stream-table")) bench.streamTable();
        if (wanted("stream-table-fast")) bench.streamTablesFast();
        if (wanted("open-table")) bench.openLongTable();
        if (wanted("table-past-limit")) bench.tablePastItsLimit();
        if (wanted("stream-tiny")) bench.streamTinyPieces();
        if (wanted("stream-paragraphs")) bench.streamShortParagraphs();
        if (wanted("open-200")) bench.openAgainstTextBrowser();
        if (wanted("last-1m")) bench.openLastMessageOf1MB();
        for (const auto& shape : shapes()) {
            if (wanted(shape.name)) bench.openShape(shape);
        }
        for (const auto& shape : idleShapes()) {
            if (wanted(shape.name)) bench.openIdle(shape);
        }
        if (wanted("memory-1m-4m")) bench.memoryAfterAnswers();
        if (wanted("code-20k-idle")) bench.idleAfterCode();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
