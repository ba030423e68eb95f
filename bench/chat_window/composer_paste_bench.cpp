// The chat window's composer under Qt's offscreen platform, the window
// shown at its default size, on a real chat store and the real clock:
// a 1 MB question pasted with Ctrl+V, then typed on, a key every 30 ms.
// One line per shape of question (many lines, one long line): the longest
// main-thread turn of the paste and of the typing, the longest turn from each
// key to the next (the key's press and what it leaves for later turns), the
// first key after the paste on its own, what each key's press itself costs
// on a core, and whether every character reached the model. For the long
// line, the same typing into a bare QTextEdit: what Qt's own layout of the
// line costs a key. An argument "lines" or "one-line" runs that shape alone
// (for a profiler).
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/chat_services.hpp"
#include "bench/support/main_thread_timing.hpp"
#include "platform/core/allocator.hpp"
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

struct Typing {
    std::string typed;
    // The longest main-thread turn from each key to the next, the key's
    // press and release included; what the press took on a core.
    std::vector<double> keyTurns, presses;
};

// Types kTypedKeys letters at the end, a key every 30 ms, then waits for what
// a pause of typing does (the draft kept).
Typing typeOn(TimedApplication& app, QWidget* input) {
    app.blocks.clear();
    app.cpuBlocks.clear();
    Typing typing;
    for (int i = 0; i < kTypedKeys; ++i) {
        const char key = static_cast<char>('a' + i % 26);
        typing.typed += key;
        const size_t firstBlock = app.blocks.size();
        const double start = TimedApplication::threadCpuMs();
        QTest::keyClick(input, key);
        typing.presses.push_back(TimedApplication::threadCpuMs() - start);
        runFor(std::chrono::milliseconds(30));
        typing.keyTurns.push_back(*std::max_element(app.blocks.begin() + static_cast<long>(firstBlock), app.blocks.end()));
    }
    runFor(std::chrono::milliseconds(1500));
    return typing;
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does.
    platform::keepFreedMemoryReturnable();
    bench_support::OffscreenBenchFolders folders;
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

    const std::string only = argc > 1 ? argv[1] : "";
    for (bool oneLine : {false, true}) {
        if ((only == "lines" || only == "one-line") && only != (oneLine ? "one-line" : "lines")) continue;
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
        runUntil([&] { return !input->isInserting(); });
        runFor(std::chrono::milliseconds(1500));
        const std::vector<double> paste = app.blocks, pasteCpu = app.cpuBlocks;

        const Typing typing = typeOn(app, input);
        app.recording = false;
        const bool whole = composer->composerText.get() == pasted + typing.typed;
        std::printf("composer paste of %zu bytes in %s, then %d keys: longest main-thread turn of the paste %.1f ms "
                    "(%.1f ms on a core), of the typing %.1f ms (%.1f ms on a core); "
                    "longest turn per key p50 %.2f ms, max %.2f ms, first key %.2f ms; "
                    "a key's press on a core p50 %.2f ms, longest %.2f ms; text %s\n",
                    pasted.size(), oneLine ? "one line" : "lines", kTypedKeys, worst(paste), worst(pasteCpu),
                    worst(app.blocks), worst(app.cpuBlocks), percentile(typing.keyTurns, 0.5),
                    worst(typing.keyTurns), typing.keyTurns.front(), percentile(typing.presses, 0.5),
                    worst(typing.presses), whole ? "whole" : "NOT WHOLE");
        if (!oneLine) continue;

        // Qt's own share: a bare QTextEdit as wide as the composer's text, in
        // its font, the same line set at once and typed on the same way.
        QTextEdit bare;
        bare.setAcceptRichText(false);
        bare.setFrameShape(QFrame::NoFrame);
        bare.setFont(input->font());
        bare.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        bare.resize(input->size());
        bare.setPlainText(QString::fromStdString(pasted));
        bare.moveCursor(QTextCursor::End);
        bare.show();
        QApplication::setActiveWindow(&bare);
        bare.setFocus();
        runFor(std::chrono::milliseconds(1500));
        app.recording = true;
        const Typing alone = typeOn(app, &bare);
        app.recording = false;
        std::printf("a bare QTextEdit %dx%d with the same line, then %d keys: longest turn per key p50 %.2f ms, "
                    "max %.2f ms; a key's press on a core p50 %.2f ms\n",
                    bare.width(), bare.height(), kTypedKeys, percentile(alone.keyTurns, 0.5), worst(alone.keyTurns),
                    percentile(alone.presses, 0.5));
    }
    composer->setComposerText("");
    runFor(std::chrono::milliseconds(300));
    return 0;
}
