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
// The driver and the cases by family: answers_driver.hpp.
#include <filesystem>
#include <set>
#include <string>

#include "bench/message_list/answers_driver.hpp"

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
        answers_bench::Bench bench(argc, argv);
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
        for (const auto& shape : answers_bench::shapes()) {
            if (wanted(shape.name)) bench.openShape(shape);
        }
        for (const auto& shape : answers_bench::idleShapes()) {
            if (wanted(shape.name)) bench.openIdle(shape);
        }
        if (wanted("memory-1m-4m")) bench.memoryAfterAnswers();
        if (wanted("code-20k-idle")) bench.idleAfterCode();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
