#include <gtest/gtest.h>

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

}  // namespace
