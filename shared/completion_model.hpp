#pragma once
// The records of an inline-completion request and its answer, shared by the
// application, the service and the extension, and their JSON form (the data
// that crosses the service interface). Positions count user-perceived
// characters (grapheme clusters), lines are 0-based.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/core/json.hpp"

namespace quillo {

using Json = platform::json::Json;

// A closed range of character offsets: lowerBound through upperBound, both
// included (a caret at p is p...p; a selection of n at p is p...p+n).
struct ClosedRange {
    int64_t lowerBound = 0;
    int64_t upperBound = 0;
};

struct CursorPositionExtended;

struct CursorPosition {
    int64_t line = 0;
    int64_t character = 0;

    static const CursorPosition zero;
    static CursorPosition fromCursorPositionExtended(const CursorPositionExtended& position);

    Json toJson() const;
    static CursorPosition fromJson(const Json& json);
};
inline const CursorPosition CursorPosition::zero{0, 0};

struct CursorPositionExtended {
    int64_t line = 0;
    int64_t character = 0;
    // The position is its line's terminator: right after the last visible
    // character, or on an empty line.
    bool isEndOfLine = false;

    static const CursorPositionExtended zero;

    // "CursorPositionExtended(line: 3, character: 7, isEndOfLine: false)"
    std::string description() const;
    Json toJson() const;
    static CursorPositionExtended fromJson(const Json& json);
};
inline const CursorPositionExtended CursorPositionExtended::zero{0, 0, true};

struct SelectionRange {
    CursorPosition start;
    CursorPosition end;

    // Turns a range of offsets over the text into line positions; `lines` is
    // the text cut by splitLines(). Never fails: bounds outside the text
    // fall back to (0, 0) for the start and the end of the last line.
    static SelectionRange initFrom(ClosedRange range, const std::vector<std::string>& lines);

    Json toJson() const;
    static SelectionRange fromJson(const Json& json);
};

struct SelectionRangeExtended {
    CursorPositionExtended start;
    CursorPositionExtended end;

    // As SelectionRange::initFrom, with the end-of-line flags; prints one
    // diagnostic line when the start falls on a line.
    static SelectionRangeExtended initFrom(ClosedRange range, const std::vector<std::string>& lines);

    Json toJson() const;
    static SelectionRangeExtended fromJson(const Json& json);
};

// What an operation that sends or serves a completion request accepts.
class CompletionContextProtocol {
public:
    virtual ~CompletionContextProtocol() = default;
    virtual const std::string& filePath() const = 0;
    virtual const std::string& text() const = 0;
    virtual const CursorPosition& cursorPosition() const = 0;
    virtual Json toJson() const = 0;
};

// The payload of a completion request.
class CompletionContext final : public CompletionContextProtocol {
public:
    CompletionContext(std::string filePath, std::string text, CursorPosition cursorPosition);

    const std::string& filePath() const override { return filePath_; }
    const std::string& text() const override { return text_; }
    const CursorPosition& cursorPosition() const override { return cursorPosition_; }

    Json toJson() const override;
    static CompletionContext fromJson(const Json& json);

private:
    std::string filePath_;
    std::string text_;
    CursorPosition cursorPosition_;
};

// The answer to a completion request: `text` replaces the lines
// range.start.line through range.end.line.
struct Prediction {
    std::string id;
    std::string text;
    SelectionRange range;

    // Predictions are the same when their ids are.
    bool operator==(const Prediction& other) const { return id == other.id; }

    Json toJson() const;
    static Prediction fromJson(const Json& json);

    // What replaces the text of its lines in an editor that keeps their
    // own final line break: its text less one final line break.
    std::string replacementText() const;
};

// Thrown by the service's language-server client when an answer holds no
// completion item.
class PredictionError : public platform::Error {
public:
    enum class Case { noCompletionInResponse };
    static constexpr const char* kDomain = "Shared.PredictionError";

    explicit PredictionError(Case value = Case::noCompletionInResponse);
    Case value() const { return value_; }
    bool operator==(const PredictionError& other) const { return value_ == other.value_; }

private:
    Case value_;
};

// The JSON data of a record: members in field order, no whitespace. Text
// that is not valid UTF-8 is carried with U+FFFD in place of the bad bytes.
template <class T>
std::string encodeJson(const T& value) {
    return platform::json::dump(value.toJson(), Json::error_handler_t::replace);
}

// Decodes a record from JSON data; throws platform::json::DecodingError when
// the data is not JSON, a member is missing or has the wrong type.
template <class T>
T decodeJson(std::string_view data) {
    return T::fromJson(platform::json::parse(data));
}

}  // namespace quillo
