#include "platform/ax/chunked_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ax/editor_mirror.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"

namespace platform::ax {
namespace {

using namespace std::chrono_literals;

// A 20 MB text read from editors of different paces, each piece a call the
// mirror watches: the editor is never taken for silent while the read goes
// on, and the text comes whole.
TEST(ChunkedRead, ALongTextReadAtTheEditorsPaceNeverMakesItStale) {
    std::string text;
    for (int line = 0; text.size() < (size_t{20} << 20); ++line) {
        text += "let value" + std::to_string(line) + " = compute(" + std::to_string(line) + ")\n";
    }
    struct Pace {
        const char* what;
        Duration perMegabyte;
    };
    for (const Pace pace : {Pace{"quick", 30ms}, Pace{"slow", 800ms}, Pace{"very slow", 6s}}) {
        SCOPED_TRACE(pace.what);
        ManualTime time;
        std::vector<std::string> told;
        auto mirror = std::make_shared<EditorMirror>(
            4242, [&](uint64_t, std::string_view name) { MainQueue::async([&, name = std::string(name)] { told.push_back(name); }); });
        mirror->setJoined();
        int calls = 0;
        bool everStale = false;
        auto whole = chunked_read::readWhole(text.size(), [&](size_t start, size_t end) -> std::optional<std::string> {
            ++calls;
            mirror->callStarted();
            time.advance(pace.perMegabyte * static_cast<int64_t>(end - start) / (int64_t{1} << 20));
            everStale |= mirror->stale();
            mirror->callAnswered();
            return text.substr(start, end - start);
        });
        time.settle();
        ASSERT_TRUE(whole);
        EXPECT_TRUE(*whole == text);
        EXPECT_FALSE(everStale);
        EXPECT_TRUE(told.empty()) << told.front();
        EXPECT_GT(calls, 1);
    }
    // A piece the editor does not give: nothing is read.
    int calls = 0;
    EXPECT_FALSE(chunked_read::readWhole(text.size(), [&](size_t start, size_t end) -> std::optional<std::string> {
        if (++calls == 3) return std::nullopt;
        return text.substr(start, end - start);
    }));
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace platform::ax
