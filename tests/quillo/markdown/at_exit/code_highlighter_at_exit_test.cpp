#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "quillo/markdown/code_highlighter.hpp"

using namespace quillo;

// The application's highlighter lives until the process ends, past the
// application object; what the worker's colouring uses goes with that object.
TEST(CodeHighlighterAtExit, NoColouringRunsOnceTheApplicationObjectHasGone) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    // The worker makes its highlighter on its first colouring: made slowly,
    // it stands for a long colouring under way.
    auto slowlyMade = [&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
        return SyntaxHighlighter::create(defaultHighlightingFolder());
    };
    CodeHighlighter highlighter(SyntaxHighlighter::create(defaultHighlightingFolder()), {}, slowlyMade);
    auto requester = std::make_shared<int>(0);
    {
        int argc = 1;
        char name[] = "code_highlighter_at_exit";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        const std::string code(CodeHighlighter::kMainThreadBytes + 1, 'x');
        EXPECT_EQ(highlighter.highlightSoon(code, "cpp", false, requester, [](auto) {}), nullptr);
        for (int i = 0; i < 1000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(started);
    }
    EXPECT_TRUE(finished) << "the worker still coloured after the application object went";
}
