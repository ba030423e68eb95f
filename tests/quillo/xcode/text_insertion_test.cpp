#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/ax/application_backend.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"
#include "quillo/xcode/text_insertion.hpp"

using namespace quillo;

namespace {

Prediction prediction(std::string text, int64_t firstLine, int64_t lastLine) {
    return Prediction{"p", std::move(text), SelectionRange{{firstLine, 0}, {lastLine, 0}}};
}

TEST(TextInsertion, ReplacesThePredictionsLinesOrInsertsOnlyWhatFollowsTheTypedText) {
    struct Case {
        const char* what;
        std::string text;
        Prediction prediction;
        std::optional<TextEdit> edit;
        std::string after;
    };
    const Case cases[] = {
        {"typed prefix: only the rest goes in, at its end", "import A\nfunc\n}\n",
         prediction("func main() {", 1, 1), TextEdit{{13, 0}, " main() {"}, "import A\nfunc main() {\n}\n"},
        {"a text without a final newline", "let a = 1\nfu", prediction("func f() {}", 1, 1),
         TextEdit{{12, 0}, "nc f() {}"}, "let a = 1\nfunc f() {}"},
        {"a differing line is replaced whole", "x\n    retrun\ny", prediction("    return 0", 1, 1),
         TextEdit{{2, 10}, "    return 0"}, "x\n    return 0\ny"},
        {"several lines, the prediction's newline kept off", "a\nb\nc\nd", prediction("B\nC\n", 1, 2),
         TextEdit{{2, 3}, "B\nC"}, "a\nB\nC\nd"},
        {"multi-line continuation", "func f() {\n", prediction("func f() {\n    return 1\n}", 0, 0),
         TextEdit{{10, 0}, "\n    return 1\n}"}, "func f() {\n    return 1\n}\n"},
        {"characters, not bytes, before the line", "é→👍🏽\nlet s = \"",
         prediction("let s = \"é→👍🏽\"", 1, 1), TextEdit{{13, 0}, "é→👍🏽\""},
         "é→👍🏽\nlet s = \"é→👍🏽\""},
        {"CR LF lines", "a\r\nb\r\nc", prediction("bee", 1, 1), TextEdit{{3, 0}, "ee"}, "a\r\nbee\r\nc"},
        {"an empty text", "", prediction("print(1)", 0, 0), TextEdit{{0, 0}, "print(1)"}, "print(1)"},
        {"lines past the end", "a\nb", prediction("x", 2, 2), std::nullopt, ""},
        {"a reversed range", "a\nb\nc", prediction("x", 2, 1), std::nullopt, ""},
        {"a negative line", "a", prediction("x", -1, 0), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto edit = predictionEdit(c.text, c.prediction);
        EXPECT_EQ(edit, c.edit) << c.what;
        if (edit) {
            EXPECT_EQ(applyEdit(c.text, *edit), c.after) << c.what;
        }
    }
}

TEST(TextInsertion, SelectsThePredictionsWholeLinesForATool) {
    struct Case {
        const char* what;
        std::string text;
        Prediction prediction;
        std::optional<platform::ax::Range> lines;
    };
    const Case cases[] = {
        {"one line, its newline left out", "import A\nfunc\n}\n", prediction("func main() {", 1, 1),
         platform::ax::Range{9, 4}},
        {"several lines", "a\nb\nc\nd", prediction("B\nC\n", 1, 2), platform::ax::Range{2, 3}},
        {"the last line, no newline after it", "x\nlé", prediction("let", 1, 1), platform::ax::Range{2, 2}},
        {"an empty line", "a\n\n", prediction("b", 1, 1), platform::ax::Range{2, 0}},
        {"lines past the end", "a\nb", prediction("x", 2, 2), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(predictionLines(c.text, c.prediction), c.lines) << c.what;
    // What the tool prints over them: the text less one final line break.
    EXPECT_EQ(prediction("B\nC\n", 0, 0).replacementText(), "B\nC");
    EXPECT_EQ(prediction("B\r\n", 0, 0).replacementText(), "B");
    EXPECT_EQ(prediction("B\n\n", 0, 0).replacementText(), "B\n");
}

// An editor on the accessibility bus whose text is read where the layer
// reads it; counts the reads of its text made on the main thread. A write
// selects, then replaces the selection, and `edited` may change the result,
// as an editor that indents a line itself.
class EditorOnTheBus : public platform::ax::ApplicationBackend {
public:
    static constexpr pid_t kPid = 4343;
    explicit EditorOnTheBus(std::string text) : text_(std::move(text)) {}

    platform::ax::Element editor() const { return makeElement(kPid, 1); }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::function<std::string(std::string)> edited = [](std::string text) { return text; };
    std::atomic<int> textReadsOnMainThread{0};

    bool serves(pid_t pid) override { return pid == kPid; }
    platform::ax::AXErrorCode copyAttributeValue(const platform::ax::Element& element, std::string_view attribute,
                                                 platform::ax::AttributeValue& value) override {
        if (idOf(element) != 1 || attribute != "AXValue") return platform::ax::AXErrorCode::attributeUnsupported;
        if (platform::MainQueue::isMainThread()) ++textReadsOnMainThread;
        value = text();
        return platform::ax::AXErrorCode::success;
    }
    void write(const platform::ax::Element&, std::vector<platform::ax::AttributeWrite> writes,
               std::optional<std::string> whileValueIs, std::optional<std::string> thenValueIs,
               platform::ax::Completion done) override {
        using platform::ax::AXErrorCode;
        auto code = AXErrorCode::success;
        {
            std::lock_guard lock(mutex_);
            if (whileValueIs && *whileValueIs != text_) code = AXErrorCode::failure;
            for (const auto& write : writes) {
                if (code != AXErrorCode::success) break;
                if (const auto* range = std::get_if<platform::ax::AXValue>(&write.value)) {
                    selection_ = *range->asRange();
                } else {
                    text_.replace(selection_.location, selection_.length, std::get<std::string>(write.value));
                }
            }
            text_ = edited(text_);
            if (code == AXErrorCode::success && thenValueIs && *thenValueIs != text_) code = AXErrorCode::failure;
        }
        platform::MainQueue::async([done = std::move(done), code] { done(code); });
    }
    void perform(const platform::ax::Element&, std::string, platform::ax::Completion) override {}
    void readAfresh(const platform::ax::Element&, std::function<void()> done) override { done(); }
    platform::ax::AXErrorCode check(const platform::ax::Element&) override {
        return platform::ax::AXErrorCode::success;
    }
    uint64_t contentVersion(pid_t) override { return 0; }
    bool answers(pid_t) override { return true; }

private:
    mutable std::mutex mutex_;
    std::string text_;
    platform::ax::Range selection_;
};

// A long text takes a while to copy and compare: once written, the edit is
// checked against the text read back where the text is read, and the main
// thread only hears whether the editor shows it.
TEST(TextInsertion, TheTextReadBackIsComparedOffTheMainThread) {
    struct Case {
        const char* what;
        std::function<std::string(std::string)> edited;
        Insertion outcome;
        std::string after;
    };
    const Case cases[] = {
        {"the editor shows the edit", [](std::string text) { return text; }, Insertion::inserted,
         "let a = 1\nfunc main() {\n"},
        {"the editor adds to it", [](std::string text) { return text + "}"; }, Insertion::refused,
         "let a = 1\nfunc main() {\n}"},
    };
    for (const auto& c : cases) {
        platform::ManualTime time;
        auto bus = std::make_shared<EditorOnTheBus>("let a = 1\nfunc\n");
        bus->edited = c.edited;
        platform::ax::installApplicationBackend(bus);
        auto planned = planInsertion(bus->editor(), prediction("func main() {", 1, 1), Overwrite::allowed);
        ASSERT_TRUE(std::holds_alternative<PlannedInsertion>(planned)) << c.what;
        bus->textReadsOnMainThread = 0;
        std::optional<Insertion> outcome;
        writeInsertion(bus->editor(), std::get<PlannedInsertion>(std::move(planned)),
                       [&](Insertion insertion) { outcome = insertion; });
        time.settle();
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(bus->text(), c.after) << c.what;
        EXPECT_EQ(bus->textReadsOnMainThread, 0) << c.what;
        platform::ax::installApplicationBackend(nullptr);
    }
}

}  // namespace
