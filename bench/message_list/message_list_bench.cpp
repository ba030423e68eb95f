// The message list under Qt's offscreen platform, on a real chat store in a
// temporary folder and the real clock:
//  - measuring 1,000 stored messages off-screen: main-thread time per pass;
//  - measuring an answer holding a table of 100 and of 450 rows, left idle:
//    the longest main-thread block while it is measured;
//  - switching to a thread of 200 messages that are all measured, and to one
//    that is not: time from the switch to the last message painted, and the
//    longest stretches the main thread is kept busy;
//  - scrolling to the top of a stored thread of 100,000 messages: the
//    main-thread time from the scroll to the older page's rows in the list,
//    and the longest block in the second after, while rows near the
//    visible ones are built.
#include <unistd.h>

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/main_thread_timing.hpp"
#include "platform/core/allocator.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/logger.hpp"
#include "platform/ui/main_queue_driver.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/message_list/message_list_view.hpp"
#include "quillo/message_list/message_list_view_shadow.hpp"
#include "quillo/message_list/message_view.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/xcode/activity_monitor.hpp"

namespace {

using namespace quillo;
using SteadyClock = std::chrono::steady_clock;
using bench_support::percentile;
using bench_support::runUntil;
using bench_support::TimedApplication;

constexpr int kThreadMessages = 200;
constexpr int kStoredThreads = 5;  // 1,000 messages
constexpr int kSwitches = 10;

std::string answerText(int i) {
    switch (i % 4) {
    case 0:
        return "Here is how:\n\n```swift\nfor item in items {\n    print(item)\n}\n```\n\nIt prints each item " +
               std::to_string(i) + ".";
    case 1:
        return "| Name | Kind |\n|------|------|\n| list | view |\n| store | actor |\n\nA table, **bold** and "
               "`code`.";
    case 2:
        return "A longer paragraph that wraps over several lines of the message list so that rows differ in "
               "height, with a [link](https://example.com) and *emphasis* in it. Number " +
               std::to_string(i) + ".";
    default:
        return "- first point\n- second point\n  - nested point\n- third point";
    }
}

std::string tableAnswer(int rows) {
    std::string text = "Here is the table:\n\n| # | name | value | note |\n|---|---|---|---|\n";
    for (int i = 0; i < rows; ++i) {
        text += "| " + std::to_string(i) + " | item-" + std::to_string(i) + " | " + std::to_string(i * 37 % 1000) +
                " | row note " + std::to_string(i) + " |\n";
    }
    return text + "\nDone.\n";
}

std::shared_ptr<Thread> makeThread(ThreadStore& store, int messages,
                                   const std::function<std::string(int)>& answer = answerText) {
    auto thread = std::make_shared<Thread>();
    for (int i = 0; i < messages; ++i) {
        const bool fromUser = i % 2 == 0;
        auto message = std::make_shared<Message>(
            platform::Uuid::random(), thread->id, platform::Clock::current().date(),
            fromUser ? "Question number " + std::to_string(i) + "?" : answer(i / 2), fromUser,
            std::vector<LLMImage>{}, Message::Status::loading);
        thread->addMessage(message);
        message->setStatus(Message::Status::complete);
    }
    auto threads = store.threads.get();
    threads[thread->id] = thread;
    store.threads.set(threads);
    auto ids = store.sortedThreads.get();
    ids.push_back(thread->id);
    store.sortedThreads.set(ids);
    return thread;
}

struct SwitchFigures {
    std::vector<double> toLastPainted;
    std::vector<double> blocks;
};

}  // namespace

int main(int argc, char** argv) {
    // As the program does.
    platform::keepFreedMemoryReturnable();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto folder =
        std::filesystem::temp_directory_path() / ("quillo-list-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    platform::PrintCapture quiet;

    TimedApplication app(argc, argv);
    platform::ui::driveMainQueueFromQt();
    AppDatabase::reopenShared();
    auto eventPublisher = std::make_shared<EventPublisher>();
    auto threadStore = std::make_shared<ThreadStore>();
    auto activity = std::make_shared<ActivityMonitor>();
    DependencyInjector::registerService(eventPublisher);
    DependencyInjector::registerService(threadStore);
    DependencyInjector::registerService(activity);
    DependencyInjector::registerService(std::make_shared<LLMManager>());
    DependencyInjector::registerService(std::make_shared<CodeHighlighter>());

    auto start = makeThread(*threadStore, 1);
    std::vector<std::shared_ptr<Thread>> stored;
    for (int i = 0; i < kStoredThreads; ++i) stored.push_back(makeThread(*threadStore, kThreadMessages));

    platform::Published<std::shared_ptr<Thread>> chatThread(start);
    auto shadowModel = MessageListViewShadowModel::make();
    auto listModel = MessageListViewModel::make(chatThread, shadowModel);
    // As the chat window places them.
    QWidget window;
    window.resize(415, 700);
    MessageListView listView(listModel, &window);
    listView.setGeometry(window.rect());
    MessageListViewShadow shadowView(shadowModel, &window);
    shadowView.setGeometry(window.rect());
    window.show();
    runUntil([&] { return !listModel->isLoading.get(); });

    // Measuring; the first pass waits for 5 s of idleness. A pass, on the
    // main thread, runs from the block that puts a message on the hidden
    // list to the block that takes it off.
    bool inPass = false, passEnds = false;
    double passMs = 0;
    std::vector<double> perPass;
    auto batchWatch = shadowModel->messages.sinkChanges([&](const auto& batch) {
        if (!batch.empty()) {
            inPass = true;
            passMs = 0;
        } else {
            passEnds = true;
        }
    });
    app.afterBlock = [&](double ms) {
        if (inPass) passMs += ms;
        if (!passEnds) return;
        perPass.push_back(passMs);
        inPass = passEnds = false;
    };
    const auto measuringStart = SteadyClock::now();
    const bool measured = runUntil([&] {
        for (const auto& thread : stored) {
            auto shadowThread = shadowModel->actor.getShadowThread(thread->id, {});
            if (!shadowThread || !shadowThread->isReady()) return false;
        }
        return true;
    });
    const double measuringSeconds =
        std::chrono::duration<double>(SteadyClock::now() - measuringStart).count() - 5.0;
    batchWatch.cancel();
    app.afterBlock = nullptr;
    const int passes = static_cast<int>(perPass.size());
    std::printf("message_list measure %d stored messages: %s, %d passes in %.2f s after the idle wait; "
                "main-thread time per pass p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                kStoredThreads * kThreadMessages, measured ? "all measured" : "NOT all measured", passes,
                measuringSeconds, percentile(perPass, 0.5), percentile(perPass, 0.99), percentile(perPass, 1.0));

    // A table answer left idle: after 5 s it is measured off-screen.
    for (int rows : {100, 450}) {
        auto tableThread = makeThread(*threadStore, 2, [rows](int) { return tableAnswer(rows); });
        eventPublisher->newThread.send(tableThread);
        app.blocks.clear();
        app.recording = true;
        const bool tableMeasured = runUntil(
            [&] {
                auto shadowThread = shadowModel->actor.getShadowThread(tableThread->id, {});
                return shadowThread && shadowThread->isReady();
            },
            std::chrono::seconds(60));
        app.recording = false;
        std::printf("message_list measure an answer with a %d-row table: %s; longest main-thread block %.2f ms, "
                    "p99 %.2f ms\n",
                    rows, tableMeasured ? "measured" : "NOT measured", percentile(app.blocks, 1.0),
                    percentile(app.blocks, 0.99));
    }

    // Switching. The last message counts as painted when its view, drawing
    // its content, gets a paint event.
    auto measureSwitches = [&](const std::shared_ptr<Thread>& target) {
        SwitchFigures figures;
        const auto lastId = target->messages.get().back()->id;
        for (int i = 0; i < kSwitches; ++i) {
            chatThread.set(start);
            runUntil([&] { return listModel->thread.get() == start && listView.rowCount() == 1; });
            bool painted = false;
            SteadyClock::time_point paintedAt;
            app.onEvent = [&](QObject* receiver, QEvent* event) {
                if (painted || event->type() != QEvent::Paint) return;
                auto* view = dynamic_cast<MessageView*>(receiver);
                if (view && view->isRendered() && view->model()->message->id == lastId) {
                    painted = true;
                    paintedAt = SteadyClock::now();
                }
            };
            activity->markActivity();
            app.blocks.clear();
            app.recording = true;
            const auto switchedAt = SteadyClock::now();
            chatThread.set(target);
            const bool shown = runUntil([&] { return painted; }, std::chrono::seconds(30));
            // The progressive drawing of the other rows is part of the switch.
            runUntil([&] {
                for (const auto& row : listModel->messages.get()) {
                    if (!row->render.get()) return false;
                }
                return true;
            });
            app.recording = false;
            app.onEvent = nullptr;
            if (!shown) {
                std::printf("message_list switch: the last message was never painted\n");
                continue;
            }
            figures.toLastPainted.push_back(
                std::chrono::duration<double, std::milli>(paintedAt - switchedAt).count());
            figures.blocks.insert(figures.blocks.end(), app.blocks.begin(), app.blocks.end());
        }
        return figures;
    };

    auto report = [](const char* what, const SwitchFigures& figures) {
        std::printf("message_list switch to %s thread of %d messages: last message painted after median %.1f ms, "
                    "max %.1f ms; main-thread blocks p99 %.2f ms, max %.2f ms\n",
                    what, kThreadMessages, percentile(figures.toLastPainted, 0.5),
                    percentile(figures.toLastPainted, 1.0), percentile(figures.blocks, 0.99),
                    percentile(figures.blocks, 1.0));
    };
    report("a measured", measureSwitches(stored.front()));

    // A thread the measurement has not reached: the user keeps busy.
    activity->markActivity();
    auto unmeasured = makeThread(*threadStore, kThreadMessages);
    eventPublisher->newThread.send(unmeasured);
    report("an unmeasured", measureSwitches(unmeasured));

    // Older pages of a long stored thread, read as the chat reads it.
    constexpr int kLongThread = 100'000;
    constexpr int kOlderPages = 10;
    const auto longId = platform::Uuid::random();
    // The newest thread, so that the first page of threads holds it.
    const auto longStart = platform::Clock::current().date() + std::chrono::hours(1);
    AppDatabase::shared().dbWriter().write([&](db::Database& db) {
        db.insert(ThreadRecord{longId, longStart, "long"});
        for (int i = 0; i < kLongThread; ++i) {
            const bool fromUser = i % 2 == 0;
            db.insert(MessageRecord{platform::Uuid::random(), longId, longStart + std::chrono::milliseconds(250 * i),
                                    fromUser ? "Question number " + std::to_string(i) + "?" : answerText(i / 2),
                                    fromUser});
        }
    });
    auto loader = std::make_shared<ThreadLoader>();
    DependencyInjector::registerService(loader);
    auto loaded = loader->loadThreads(1, 0);
    auto longThread = loaded.at(0);
    auto threads = threadStore->threads.get();
    threads[longThread->id] = longThread;
    threadStore->threads.set(threads);
    chatThread.set(longThread);
    runUntil([&] { return listModel->thread.get() == longThread && listView.rowCount() == 500; });
    // Past the time a switch takes to settle.
    runUntil([] { return false; }, std::chrono::seconds(2));
    std::vector<double> pageWork, pageCpu, pageBlocks, afterBlocks;
    auto* bar = listView.scrollArea()->verticalScrollBar();
    for (int page = 0; page < kOlderPages; ++page) {
        const int rows = listView.rowCount();
        bar->setValue(std::min(bar->maximum(), 200));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        app.blocks.clear();
        app.cpuBlocks.clear();
        app.recording = true;
        // The scroll itself is work of the page too.
        const auto scrolledAt = SteadyClock::now();
        const double scrollCpuStart = TimedApplication::threadCpuMs();
        bar->setValue(0);
        const double scrollMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - scrolledAt).count();
        const double scrollCpuMs = TimedApplication::threadCpuMs() - scrollCpuStart;
        const bool grew = runUntil([&] { return listView.rowCount() > rows; }, std::chrono::seconds(30));
        app.recording = false;
        if (!grew) {
            std::printf("message_list older page: no rows came (rows %d, thread shown %d, older %d, bar %d of %d)\n",
                        listView.rowCount(), listModel->thread.get() == longThread,
                        longThread->olderMessages.has_value(), bar->value(), bar->maximum());
            break;
        }
        double work = scrollMs, cpu = scrollCpuMs;
        for (double ms : app.blocks) work += ms;
        for (double ms : app.cpuBlocks) cpu += ms;
        pageWork.push_back(work);
        pageCpu.push_back(cpu);
        pageBlocks.insert(pageBlocks.end(), app.blocks.begin(), app.blocks.end());
        // The rows near the visible ones are built on the turns after.
        app.blocks.clear();
        app.recording = true;
        runUntil([] { return false; }, std::chrono::seconds(1));
        app.recording = false;
        afterBlocks.insert(afterBlocks.end(), app.blocks.begin(), app.blocks.end());
    }
    std::printf("message_list older page of a %d-message thread (%zu pages of 500): main-thread work from the "
                "scroll to the rows listed p50 %.2f ms, max %.2f ms (on a core p50 %.2f ms, max %.2f ms); longest "
                "block %.2f ms, in the second after %.2f ms\n",
                kLongThread, pageWork.size(), percentile(pageWork, 0.5), percentile(pageWork, 1.0),
                percentile(pageCpu, 0.5), percentile(pageCpu, 1.0), percentile(pageBlocks, 1.0),
                percentile(afterBlocks, 1.0));

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
