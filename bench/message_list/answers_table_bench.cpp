// Tables streamed row by row and fast, a long table opened, and a shown
// table growing past its cell limit.
#include "bench/message_list/answers_driver.hpp"

namespace answers_bench {

// A Markdown table of four columns, one row per line.
std::string Bench::tableHead() { return "Here is the table:\n\n| # | Name | Value | Note |\n|---|---|---|---|\n"; }

std::string Bench::tableRow(size_t i) {
    return "| " + std::to_string(i) + " | item " + std::to_string(i) + " | **" + std::to_string(i * 7 % 1000) +
           "** | `note` |\n";
}

// A table of 8,000 rows streamed 800 bytes (about 20 rows) at a time,
// cut anywhere: per update while the table is shown as one (up to its
// 2,000 cells), past that while it grows as written, and past the
// rendering cap; then a table of 100,000 rows from the fake provider as
// fast as it comes, as a local server sends one: the longest block.
void Bench::streamTable() {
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
std::string Bench::tableAnswer(size_t rows) {
    std::string text = tableHead();
    for (size_t i = 0; i < rows; ++i) text += tableRow(i);
    return text + "\nThat is the table.\n";
}

// Tables of 450 and of 3,000 rows (past its cell limit after about 500
// rows the longer one shows as written) streamed from the fake provider
// as a local server sends them, 2000 bytes every 5 ms, into the thread
// shown while the list follows its end: the longest main-thread block
// until the answer is drawn whole.
void Bench::streamTablesFast() {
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
void Bench::openLongTable() {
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
void Bench::tablePastItsLimit() {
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

}  // namespace answers_bench
