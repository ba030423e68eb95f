#include <gtest/gtest.h>

#include <tuple>

#include "platform/core/logger.hpp"
#include "shared/completion_model.hpp"
#include "shared/text_lines.hpp"

using namespace quillo;
using platform::json::DecodingError;

namespace {

using Position = std::tuple<int64_t, int64_t, bool>;

Position fields(const CursorPositionExtended& p) { return {p.line, p.character, p.isEndOfLine}; }
std::pair<int64_t, int64_t> fields(const CursorPosition& p) { return {p.line, p.character}; }

struct RangeCase {
    const char* name;
    std::vector<std::string> lines;
    ClosedRange range;
    Position start;
    Position end;
};

// "ab" LF "cd": two lines of length 3; the first covers 0...2, the second 3...5.
const std::vector<std::string> kTwoLines = splitLines("ab\ncd");

TEST(SelectionRangeTest, BothConversionsFollowTheLineWalk) {
    const std::vector<RangeCase> cases = {
        {"caret at end of first line", kTwoLines, {2, 2}, {0, 2, true}, {0, 2, true}},
        {"caret at start of second line", kTwoLines, {3, 3}, {1, 0, false}, {1, 0, false}},
        {"caret after last character", kTwoLines, {5, 5}, {1, 2, true}, {1, 2, true}},
        {"selection across lines", kTwoLines, {1, 4}, {0, 1, false}, {1, 1, false}},
        {"wholly past the lines", kTwoLines, {6, 6}, {0, 0, true}, {1, 3, true}},
        {"end past the lines", kTwoLines, {2, 6}, {0, 2, true}, {1, 3, true}},
        {"negative range", kTwoLines, {-3, -1}, {0, 0, true}, {1, 3, true}},
        {"no lines", {}, {4, 9}, {0, 0, true}, {0, 0, true}},
        {"empty text", splitLines(""), {0, 0}, {0, 0, true}, {0, 0, true}},
        {"crlf counts as one", splitLines("ab\r\ncd"), {3, 3}, {1, 0, false}, {1, 0, false}},
        {"crlf terminator is end of line", splitLines("ab\r\ncd"), {2, 5}, {0, 2, true}, {1, 2, true}},
        // e + combining acute, thumbs up with skin tone, x: three characters.
        {"grapheme clusters", splitLines("e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDx\nz"), {3, 4},
         {0, 3, true}, {1, 0, false}},
        {"a line of length zero covers nothing", {"", "ab\n"}, {0, 0}, {1, 0, false}, {1, 0, false}},
        {"lower above upper keeps the preset start", kTwoLines, {4, 1}, {0, 0, true}, {0, 1, false}},
    };
    platform::PrintCapture quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto extended = SelectionRangeExtended::initFrom(c.range, c.lines);
        EXPECT_EQ(fields(extended.start), c.start);
        EXPECT_EQ(fields(extended.end), c.end);
        auto plain = SelectionRange::initFrom(c.range, c.lines);
        EXPECT_EQ(fields(plain.start), std::make_pair(std::get<0>(c.start), std::get<1>(c.start)));
        EXPECT_EQ(fields(plain.end), std::make_pair(std::get<0>(c.end), std::get<1>(c.end)));
    }
}

TEST(SelectionRangeTest, ExtendedPrintsOneLineWhenTheStartIsFound) {
    platform::PrintCapture capture;
    const std::vector<std::string> lines = {"abcd", "efgh"};
    SelectionRangeExtended::initFrom({5, 5}, lines);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   "SelectionRangeExtended start position: range.lowerBound=5 "
                                   "currentRange.upperBound=8 currentRange=4..<8 currentOffset=4 "
                                   "currentOffset+line.count=8"});

    capture.clear();
    SelectionRangeExtended::initFrom({9, 9}, lines);
    SelectionRange::initFrom({5, 5}, lines);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(CursorPositionTest, ConversionAndDescription) {
    EXPECT_EQ(fields(CursorPosition::fromCursorPositionExtended({4, 9, true})), std::make_pair(int64_t{4}, int64_t{9}));
    EXPECT_EQ((CursorPositionExtended{3, 7, false}).description(),
              "CursorPositionExtended(line: 3, character: 7, isEndOfLine: false)");
}

TEST(CompletionJsonTest, EncodesMembersInFieldOrder) {
    EXPECT_EQ(encodeJson(CompletionContext("/src/main.swift", "let a = 1\n", {3, 7})),
              R"({"filePath":"/src/main.swift","text":"let a = 1\n","cursorPosition":{"line":3,"character":7}})");
    EXPECT_EQ(encodeJson(Prediction{"id-1", "x", {{1, 0}, {2, 5}}}),
              R"({"id":"id-1","text":"x","range":{"start":{"line":1,"character":0},"end":{"line":2,"character":5}}})");
    EXPECT_EQ(encodeJson(SelectionRangeExtended{{0, 1, false}, {2, 3, true}}),
              R"({"start":{"line":0,"character":1,"isEndOfLine":false},"end":{"line":2,"character":3,"isEndOfLine":true}})");
}

TEST(CompletionJsonTest, RoundTripsEveryRecord) {
    CompletionContext context("/tmp/caf\xC3\xA9.swift", "a \"quoted\"\r\n\xF0\x9F\x91\x8D\ttab", {-1, INT64_MAX});
    auto decodedContext = decodeJson<CompletionContext>(encodeJson(context));
    EXPECT_EQ(decodedContext.filePath(), context.filePath());
    EXPECT_EQ(decodedContext.text(), context.text());
    EXPECT_EQ(fields(decodedContext.cursorPosition()), fields(context.cursorPosition()));

    Prediction prediction{"abc", "line one\nline two", {{5, 0}, {7, 12}}};
    auto decodedPrediction = decodeJson<Prediction>(encodeJson(prediction));
    EXPECT_EQ(decodedPrediction.id, prediction.id);
    EXPECT_EQ(decodedPrediction.text, prediction.text);
    EXPECT_EQ(fields(decodedPrediction.range.start), fields(prediction.range.start));
    EXPECT_EQ(fields(decodedPrediction.range.end), fields(prediction.range.end));

    SelectionRangeExtended extended{{1, 2, true}, {3, 4, false}};
    auto decodedExtended = decodeJson<SelectionRangeExtended>(encodeJson(extended));
    EXPECT_EQ(fields(decodedExtended.start), fields(extended.start));
    EXPECT_EQ(fields(decodedExtended.end), fields(extended.end));
}

TEST(CompletionJsonTest, DecodingIgnoresUnknownMembersAndMemberOrder) {
    auto p = decodeJson<Prediction>(
        R"({"range":{"end":{"character":2,"line":1},"start":{"line":0,"character":1,"extra":true}},)"
        R"("text":"t","id":"i","confidence":0.5})");
    EXPECT_EQ(p.id, "i");
    EXPECT_EQ(fields(p.range.start), std::make_pair(int64_t{0}, int64_t{1}));
    EXPECT_EQ(fields(p.range.end), std::make_pair(int64_t{1}, int64_t{2}));
}

TEST(CompletionJsonTest, DecodingFailsOnMissingWrongOrBrokenMembers) {
    struct Case {
        const char* name;
        std::string data;
        DecodingError::Kind kind;
        std::string path;
    };
    const std::string start = R"("start":{"line":0,"character":0})";
    const std::vector<Case> cases = {
        {"missing range", R"({"id":"a","text":"b"})", DecodingError::Kind::keyNotFound, "range"},
        {"id is a number", R"({"id":1,"text":"b","range":{)" + start + R"(,"end":{"line":0,"character":0}}})",
         DecodingError::Kind::typeMismatch, "id"},
        {"nested line is text",
         R"({"id":"a","text":"b","range":{)" + start + R"(,"end":{"line":"1","character":0}}})",
         DecodingError::Kind::typeMismatch, "range.end.line"},
        {"nested member missing", R"({"id":"a","text":"b","range":{)" + start + "}}",
         DecodingError::Kind::keyNotFound, "range.end"},
        {"fractional character",
         R"({"id":"a","text":"b","range":{)" + start + R"(,"end":{"line":0,"character":1.5}}})",
         DecodingError::Kind::typeMismatch, "range.end.character"},
        {"range is null", R"({"id":"a","text":"b","range":null})", DecodingError::Kind::valueNotFound, "range"},
        {"range is an array", R"({"id":"a","text":"b","range":[]})", DecodingError::Kind::typeMismatch, "range"},
        {"top level array", "[]", DecodingError::Kind::typeMismatch, ""},
        {"not json", "{\"id\":", DecodingError::Kind::dataCorrupted, ""},
        {"empty data", "", DecodingError::Kind::dataCorrupted, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decodeJson<Prediction>(c.data);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.path(), c.path);
        }
    }
    EXPECT_THROW(decodeJson<CompletionContext>(R"({"filePath":"a","text":"b","cursorPosition":{"line":1}})"),
                 DecodingError);
    EXPECT_THROW(decodeJson<CursorPositionExtended>(R"({"line":1,"character":2,"isEndOfLine":1})"), DecodingError);
}

TEST(CompletionJsonTest, EncodingNeverFailsOnBadText) {
    CompletionContext context("f", "a\xFF" "b", {0, 0});
    auto decoded = decodeJson<CompletionContext>(encodeJson(context));
    EXPECT_EQ(decoded.text(), "a\xEF\xBF\xBD" "b");
}

}  // namespace
