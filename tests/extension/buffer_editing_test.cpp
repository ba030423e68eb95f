#include "extension/buffer_editing.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/core/logger.hpp"

using platform::xcodekit::SourceTextBuffer;
using platform::xcodekit::SourceTextLines;
using platform::xcodekit::SourceTextPosition;
using platform::xcodekit::SourceTextRange;
using Lines = std::vector<std::string>;

namespace {

Lines numbered(int count) {
    Lines lines;
    for (int i = 0; i < count; ++i) lines.push_back("line " + std::to_string(i) + "\n");
    return lines;
}

// lines with [first, first + count) replaced by the given ones.
Lines replaced(Lines lines, size_t first, size_t count, const Lines& with) {
    lines.erase(lines.begin() + first, lines.begin() + first + count);
    lines.insert(lines.begin() + first, with.begin(), with.end());
    return lines;
}

const char* kStartOut = "Extension applyPrediction completion start range is out of bounds";
const char* kEndOut = "Extension applyPrediction completion end range is out of bounds";
const char* kStartAfterEnd = "Extension applyPrediction completion range is not valid. start must be less than end.";

struct Case {
    std::string name;
    Lines before;
    std::string text;
    int64_t startLine, endLine;
    Lines after;                // expected lines; ignored when refused
    SourceTextPosition caret;   // expected caret; ignored when refused
    std::string refusal = {};   // the refusal message, or empty
    int64_t startCharacter = 0, endCharacter = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"OneLine", numbered(10), "abc", 5, 5, replaced(numbered(10), 5, 1, {"abc\n"}), {5, 3}},
    {"TwoLinesIntoOne", numbered(10), "abc\ndef", 2, 2, replaced(numbered(10), 2, 1, {"abc\n", "def\n"}), {3, 3}},
    {"SeveralLines", numbered(10), "x", 2, 4, replaced(numbered(10), 2, 3, {"x\n"}), {2, 1}},
    {"FinalNewlineLeavesAnEmptyLine", numbered(4), "abc\n", 1, 1, replaced(numbered(4), 1, 1, {"abc\n", "\n"}), {2, 0}},
    {"EmptyText", numbered(4), "", 1, 1, replaced(numbered(4), 1, 1, {"\n"}), {1, 0}},
    {"CrLfText", numbered(3), "a\r\nbc", 0, 0, replaced(numbered(3), 0, 1, {"a\r\n", "bc\r\n"}), {1, 2}},
    {"LastLineWithoutBreak", {"one\n", "two"}, "2", 1, 1, {"one\n", "2\n"}, {1, 1}},
    {"CaretCountsGraphemeClusters", numbered(2), "x = \"e\u0301👍🏽🇩🇪\"", 1, 1,
     replaced(numbered(2), 1, 1, {"x = \"e\u0301👍🏽🇩🇪\"\n"}), {1, 9}},
    {"CharacterFieldsIgnored", numbered(10), "abc", 5, 5, replaced(numbered(10), 5, 1, {"abc\n"}), {5, 3}, "", 7, 99},
    {"StartAfterEnd", numbered(10), "abc", 4, 3, {}, {}, kStartAfterEnd},
    {"NegativeStart", numbered(10), "abc", -1, 3, {}, {}, kStartOut},
    {"StartPastLastLine", numbered(10), "abc", 10, 10, {}, {}, kStartOut},
    {"NegativeEnd", numbered(10), "abc", 3, -1, {}, {}, kEndOut},
    {"EndPastLastLine", numbered(10), "abc", 3, 10, {}, {}, kEndOut},
    {"EmptyBuffer", {}, "abc", 0, 0, {}, {}, kStartOut},
};

class ApplyPrediction : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(ApplyPrediction, replacesWholeLinesAndPlacesTheCaret) {
    const Case& c = GetParam();
    SourceTextBuffer buffer;
    buffer.lines = SourceTextLines(c.before);
    const SourceTextRange oldSelection{{0, 1}, {0, 2}};
    buffer.selections = {oldSelection, oldSelection};
    quillo::Prediction prediction{"id-1", c.text, {{c.startLine, c.startCharacter}, {c.endLine, c.endCharacter}}};
    platform::LogCapture logs;

    auto refusal = quillo::applyPrediction(buffer, prediction);

    if (c.refusal.empty()) {
        EXPECT_FALSE(refusal);
        EXPECT_EQ(buffer.lines.all(), c.after);
        EXPECT_EQ(buffer.selections, (std::vector<SourceTextRange>{{c.caret, c.caret}}));
    } else {
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->domain, "Quillo_Extension.BufferUpdateError");
        EXPECT_EQ(refusal->code, 0);
        EXPECT_EQ(refusal->localizedDescription(), c.refusal);
        EXPECT_EQ(buffer.lines.all(), c.before);
        EXPECT_EQ(buffer.selections, (std::vector<SourceTextRange>{oldSelection, oldSelection}));
        EXPECT_TRUE(logs.contains("Extension applyPrediction failed to apply prediction. Error=" + c.refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ApplyPrediction, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ApplyPredictionLog, namesTheReplacedRangeAndLines) {
    SourceTextBuffer buffer;
    buffer.lines = SourceTextLines({"a\n", "say \"hi\"\t\n", "c\n"});
    platform::LogCapture logs;
    quillo::Prediction prediction{"id", "b", {{1, 0}, {1, 0}}};
    ASSERT_FALSE(quillo::applyPrediction(buffer, prediction));
    auto records = logs.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].category, "extension");
    EXPECT_EQ(records[0].level, platform::LogLevel::info);
    // The range and the lines are private text.
    EXPECT_EQ(records[0].message, "Extension applyPrediction replaceLinesRange=<private> originalLineCount=3");
    EXPECT_EQ(records[1].message, "Extension applyPrediction replacing lines=<private>");
}
