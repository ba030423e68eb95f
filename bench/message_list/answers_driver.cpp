// The driver of bench_answers (answers_driver.hpp) and the answers it makes.
#include "bench/message_list/answers_driver.hpp"

namespace answers_bench {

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

Bench::Bench(int argc, char** argv) : app_(argc, argv) {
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

std::shared_ptr<Thread> Bench::makeThread(const std::vector<std::pair<std::string, bool>>& messages,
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

std::shared_ptr<MessageViewModel> Bench::rowOf(const platform::Uuid& id) {
    for (const auto& row : listModel_->messages.get()) {
        if (row->message->id == id) return row;
    }
    return nullptr;
}

// Whether the row of `id` is drawn with its message's current text,
// every block built.
bool Bench::isDrawn(const platform::Uuid& id) {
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
void Bench::flush() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Shows `thread`; true once its last message is drawn with its current
// text. The main thread's blocks meanwhile are recorded.
bool Bench::show(const std::shared_ptr<Thread>& thread, std::chrono::seconds bound) {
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
void Bench::traceLongest() {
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
double Bench::threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::string Bench::eventName(QObject* receiver, QEvent* event) {
    const char* type = QEvent::staticMetaObject.enumerator(QEvent::staticMetaObject.indexOfEnumerator("Type"))
                           .valueToKey(event->type());
    return std::string(type ? type : std::to_string(int(event->type())).c_str()) + " to " +
           receiver->metaObject()->className();
}

// Shows `thread` until its last message is painted: the time that
// takes, and the main thread's work meanwhile; then the time until every
// row in view is painted (the list draws its rows one by one from the
// last, while the text browser paints its whole view at once).

// Back to the first thread, until the rows shown before have left and
// their widgets are deleted.
void Bench::reset() {
    chatThread_.set(start_);
    runUntil([&] {
        return listModel_->thread.get() == start_ && listView_->rowCount() == 1 &&
               listView_->findChildren<QWidget*>().size() == startWidgets_;
    });
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Closing the window and opening it again, as the chat window hides
// and shows: how long each holds the main thread, in milliseconds.
std::pair<double, double> Bench::closeAndReopen() {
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
std::pair<double, double> Bench::switchAway() {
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

double Bench::processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// `texts` grow, each from the one before: they reach the answer as a
// stream hands them on, each the beginning of one text.
Bench::Updates Bench::stream(const std::vector<std::string>& texts) {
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

// Streams `text` in pieces of `piece` bytes, `delay` apart, from the
// fake provider into a new answer of `thread`, as the LLM manager does,
// until the answer ends; the longest main-thread block meanwhile.
std::string Bench::streamAnswer(const std::shared_ptr<Thread>& thread, const std::string& text, size_t piece,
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

double Bench::residentMb() { return double(testing_support::statusField(getpid(), "VmRSS")) / 1024; }

// What the program holds through malloc, of all arenas, in MB.
double Bench::allocatedMb() {
    const auto info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1e6;
}

}  // namespace answers_bench
