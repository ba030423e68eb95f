// The chat window under Qt's offscreen platform, on a real chat store in a
// temporary folder and the real clock, the window already built:
//  - from the chat hot key's release to the window painted with the current
//    thread of 200 messages (its last message drawn), over many toggles; the
//    first showing on its own;
//  - the main thread's blocks while an answer streams into that thread, a
//    piece every 16 ms as the LLM manager hands them over.
#include <QApplication>
#include <QEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/chat_answers.hpp"
#include "bench/support/chat_services.hpp"
#include "bench/support/main_thread_timing.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/logger.hpp"
#include "platform/ui/main_queue_driver.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/chat_window/chat_manager.hpp"
#include "quillo/chat_window/chat_view_model.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "quillo/message_list/message_view.hpp"
#include "tests/support/scratch.hpp"

namespace {

using namespace quillo;
using SteadyClock = std::chrono::steady_clock;
using bench_support::percentile;
using bench_support::runFor;
using bench_support::runUntil;
using bench_support::TimedApplication;

constexpr int kThreadMessages = 200;
constexpr int kToggles = 100;
constexpr int kStreamedPieces = 300;

std::shared_ptr<Message> addMessage(Thread& thread, std::string text, bool fromUser, Message::Status status) {
    auto message = std::make_shared<Message>(platform::Uuid::random(), thread.id, platform::Clock::current().date(),
                                             std::move(text), fromUser, std::vector<LLMImage>{},
                                             Message::Status::loading);
    thread.addMessage(message);
    if (status != Message::Status::loading) message->setStatus(status);
    return message;
}

}  // namespace

int main(int argc, char** argv) {
    bench_support::OffscreenBenchFolders folders;
    platform::PrintCapture quiet;

    TimedApplication app(argc, argv);
    platform::ui::driveMainQueueFromQt();
    auto threadManager = bench_support::registerChatServices();
    auto& bus = DependencyInjector::resolve<EventPublisher>();

    auto thread = threadManager->getLastThread();
    for (int i = 0; i < kThreadMessages; ++i) {
        const std::string text = i % 2 == 0 ? "Question " + std::to_string(i) + "?" : bench_support::plainAnswer(i / 2);
        addMessage(*thread, text, i % 2 == 0, Message::Status::complete);
    }
    const auto lastId = thread->lastMessage()->id;

    ChatManager manager(std::make_shared<AppConfig>());
    runUntil([&] { return manager.window() != nullptr; });
    auto* window = manager.window();

    // One toggle: hidden, then the hot key pressed and released; ends when
    // the thread's last message is drawn in the shown window.
    auto toggle = [&]() -> double {
        window->hide();
        runUntil([&] { return !window->isVisible(); });
        bool painted = false;
        SteadyClock::time_point paintedAt;
        app.onEvent = [&](QObject* receiver, QEvent* event) {
            if (painted || event->type() != QEvent::Paint) return;
            auto* view = dynamic_cast<MessageView*>(receiver);
            if (view && view->model()->message->id == lastId) {
                painted = true;
                paintedAt = SteadyClock::now();
            }
        };
        bus.chatWindowHotkeyDown.send(platform::Clock::current().now());
        const auto releasedAt = SteadyClock::now();
        bus.chatWindowHotkeyUp.send(platform::Clock::current().now());
        const bool shown = runUntil([&] { return painted; }, std::chrono::seconds(30));
        app.onEvent = nullptr;
        return shown ? std::chrono::duration<double, std::milli>(paintedAt - releasedAt).count() : -1;
    };

    const double first = toggle();
    std::vector<double> toggles;
    for (int i = 0; i < kToggles; ++i) {
        double ms = toggle();
        if (ms >= 0) toggles.push_back(ms);
    }
    std::printf("chat_window first showing with a thread of %d messages: painted %.1f ms after the hot key's release\n",
                kThreadMessages, first);
    std::printf("chat_window hot key release to painted, thread of %d messages, %zu toggles: p50 %.1f ms, p99 %.1f ms, "
                "max %.1f ms\n",
                kThreadMessages, toggles.size(), percentile(toggles, 0.5), percentile(toggles, 0.99),
                percentile(toggles, 1.0));

    // An answer streaming into the shown thread.
    runFor(std::chrono::milliseconds(500));
    auto answer = addMessage(*thread, "", false, Message::Status::loading);
    runFor(std::chrono::milliseconds(200));
    app.blocks.clear();
    app.recording = true;
    std::string text;
    for (int i = 0; i < kStreamedPieces; ++i) {
        text += i % 40 == 39 ? "\n\n" : (i % 7 == 0 ? "`code` " : "word ");
        answer->text.set(text);
        runFor(std::chrono::milliseconds(16));
    }
    answer->setStatus(Message::Status::complete);
    runFor(std::chrono::milliseconds(300));
    app.recording = false;
    std::printf("chat_window answer streaming %d pieces into the shown thread: main-thread blocks p50 %.2f ms, "
                "p99 %.2f ms, max %.2f ms\n",
                kStreamedPieces, percentile(app.blocks, 0.5), percentile(app.blocks, 0.99),
                percentile(app.blocks, 1.0));
    return 0;
}
