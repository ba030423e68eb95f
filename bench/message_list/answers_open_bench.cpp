// Opening a thread whose answer is large or oddly shaped, 200 messages against a
// text browser, a last message of 1 MB and stored answers left idle.
#include "bench/message_list/answers_driver.hpp"

namespace answers_bench {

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

// Shows `thread` until its last message is painted: the time that
// takes, and the main thread's work meanwhile; then the time until every
// row in view is painted (the list draws its rows one by one from the
// last, while the text browser paints its whole view at once).
Bench::Opened Bench::showUntilPainted(const std::shared_ptr<Thread>& thread) {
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
std::pair<double, double> Bench::browseUntilPainted(const std::vector<std::pair<std::string, bool>>& messages) {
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

void Bench::openAgainstTextBrowser() {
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
void Bench::openLastMessageOf1MB() {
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

void Bench::openShape(const Shape& shape) {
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

// Opens the thread of `shape` as new, then leaves it idle until the
// off-screen measuring has measured it (at most 30 s): the longest block and
// the growth of peak memory from the opening on.
void Bench::openIdle(const Shape& shape) {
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

}  // namespace answers_bench
