// The chat window's composer under Qt's offscreen platform, the window
// shown at its default size, on a real chat store and the real clock:
// a 1 MB question pasted with Ctrl+V, then typed on, a key every 30 ms.
// One line per shape of question (many lines, one long line): the longest
// main-thread turn of the paste and of the typing, what each key itself
// costs (its press handled, with the composer's model told), and whether
// every character reached the model.
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/chat_services.hpp"
#include "bench/support/main_thread_timing.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/logger.hpp"
#include "platform/ui/main_queue_driver.hpp"
#include "quillo/chat_window/chat_manager.hpp"
#include "quillo/chat_window/chat_view_model.hpp"
#include "quillo/chat_window/expanding_text_input.hpp"
#include "quillo/chat_window/message_composer_view.hpp"
#include "quillo/chat_window/message_composer_view_model.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "tests/support/scratch.hpp"

namespace {

using namespace quillo;
using bench_support::percentile;
using bench_support::runFor;
using bench_support::runUntil;
using bench_support::TimedApplication;

constexpr size_t kQuestionBytes = 1 << 20;
constexpr int kTypedKeys = 40;

// About kQuestionBytes of code-like lines, or one line of that length.
std::string question(bool oneLine) {
    std::string text;
    for (int i = 0; text.size() < kQuestionBytes; ++i) {
        text += "    let value" + std::to_string(i) + " = compute(value" + std::to_string(i) + ", \"some text\")";
        text += oneLine ? " " : "\n";
    }
    return text;
}

double worst(const std::vector<double>& blocks) { return percentile(blocks, 1.0); }

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing_support::TempDir folder;
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    platform::PrintCapture quiet;

    TimedApplication app(argc, argv);
    platform::ui::driveMainQueueFromQt();
    bench_support::registerChatServices();
    auto& bus = DependencyInjector::resolve<EventPublisher>();

    ChatManager manager(std::make_shared<AppConfig>());
    runUntil([&] { return manager.window() != nullptr; });
    bus.chatWindowHotkeyDown.send(platform::Clock::current().now());
    bus.chatWindowHotkeyUp.send(platform::Clock::current().now());
    runUntil([&] { return manager.isWindowVisible(); });
    auto* input = manager.chatView()->composer()->textInput()->textView();
    auto composer = manager.chatViewModel()->composer();

    for (bool oneLine : {false, true}) {
        composer->setComposerText("");
        runFor(std::chrono::milliseconds(300));
        input->setFocus();
        const std::string pasted = question(oneLine);
        QApplication::clipboard()->setText(QString::fromStdString(pasted));
        runFor(std::chrono::milliseconds(300));

        app.blocks.clear();
        app.cpuBlocks.clear();
        app.recording = true;
        QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
        runFor(std::chrono::milliseconds(1500));
        const std::vector<double> paste = app.blocks, pasteCpu = app.cpuBlocks;

        app.blocks.clear();
        app.cpuBlocks.clear();
        std::string typed;
        std::vector<double> keys;
        for (int i = 0; i < kTypedKeys; ++i) {
            const char key = static_cast<char>('a' + i % 26);
            typed += key;
            const double start = TimedApplication::threadCpuMs();
            QTest::keyClick(input, key);
            keys.push_back(TimedApplication::threadCpuMs() - start);
            runFor(std::chrono::milliseconds(30));
        }
        runFor(std::chrono::milliseconds(1000));
        app.recording = false;
        const bool whole = composer->composerText.get() == pasted + typed;
        std::printf("composer paste of %zu bytes in %s, then %d keys: longest main-thread turn of the paste %.1f ms "
                    "(%.1f ms on a core), of the typing %.1f ms (%.1f ms on a core), typing p50 %.2f ms; "
                    "a key on a core p50 %.2f ms, longest %.2f ms; text %s\n",
                    pasted.size(), oneLine ? "one line" : "lines", kTypedKeys, worst(paste), worst(pasteCpu),
                    worst(app.blocks), worst(app.cpuBlocks), percentile(app.blocks, 0.5), percentile(keys, 0.5),
                    worst(keys), whole ? "whole" : "NOT WHOLE");
    }
    composer->setComposerText("");
    runFor(std::chrono::milliseconds(300));
    return 0;
}
