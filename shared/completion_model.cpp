#include "shared/completion_model.hpp"

#include <optional>

#include "platform/core/logger.hpp"
#include "platform/core/text.hpp"
#include "shared/text_lines.hpp"

namespace quillo {

namespace json = platform::json;
using json::DecodingError;

namespace {

void requireObject(const Json& value) {
    if (value.is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, "");
    if (!value.is_object()) throw DecodingError(DecodingError::Kind::typeMismatch, "");
}

// A nested record; a failure inside it names the full path ("range.start.line").
template <class T>
T member(const Json& object, const std::string& key) {
    Json value = json::require<Json>(object, key);
    try {
        return T::fromJson(value);
    } catch (const DecodingError& e) {
        throw DecodingError(e.kind(), e.path().empty() ? key : key + "." + e.path());
    }
}

// Both kinds of selection range: "start" and "end" positions.
template <class Range>
Json rangeToJson(const Range& range) {
    Json out = Json::object();
    out["start"] = range.start.toJson();
    out["end"] = range.end.toJson();
    return out;
}

template <class Range>
Range rangeFromJson(const Json& value) {
    using Position = decltype(Range::start);
    requireObject(value);
    return Range{member<Position>(value, "start"), member<Position>(value, "end")};
}

// Where the walk over the lines met a bound.
struct Hit {
    int64_t line = 0;
    int64_t character = 0;
    bool isEndOfLine = false;
};

struct Walk {
    std::optional<Hit> start;
    std::optional<Hit> end;
    int64_t lastLine = 0;
    int64_t lastLength = 0;
};

// Visits the lines in order, each covering the offsets offset..<next; stops
// at the line that holds the upper bound. onStart sees the start's line.
template <class OnStart>
Walk walkLines(ClosedRange range, const std::vector<std::string>& lines, OnStart&& onStart) {
    Walk walk;
    int64_t offset = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto length = static_cast<int64_t>(platform::text::graphemeCount(lines[i]));
        int64_t next = offset + length;
        auto index = static_cast<int64_t>(i);
        if (offset <= range.lowerBound && range.lowerBound < next) {
            walk.start = Hit{index, range.lowerBound - offset, range.lowerBound == next - 1};
            onStart(offset, next);
        }
        if (offset <= range.upperBound && range.upperBound < next) {
            walk.end = Hit{index, range.upperBound - offset, range.upperBound == next - 1};
            return walk;
        }
        offset = next;
        walk.lastLength = length;
    }
    walk.lastLine = static_cast<int64_t>(lines.size()) - 1;
    return walk;
}

}  // namespace

CursorPosition CursorPosition::fromCursorPositionExtended(const CursorPositionExtended& position) {
    return CursorPosition{position.line, position.character};
}

Json CursorPosition::toJson() const {
    Json out = Json::object();
    out["line"] = line;
    out["character"] = character;
    return out;
}

CursorPosition CursorPosition::fromJson(const Json& value) {
    requireObject(value);
    return CursorPosition{json::require<int64_t>(value, "line"), json::require<int64_t>(value, "character")};
}

std::string CursorPositionExtended::description() const {
    return "CursorPositionExtended(line: " + std::to_string(line) + ", character: " + std::to_string(character) +
           ", isEndOfLine: " + (isEndOfLine ? "true" : "false") + ")";
}

Json CursorPositionExtended::toJson() const {
    Json out = Json::object();
    out["line"] = line;
    out["character"] = character;
    out["isEndOfLine"] = isEndOfLine;
    return out;
}

CursorPositionExtended CursorPositionExtended::fromJson(const Json& value) {
    requireObject(value);
    return CursorPositionExtended{json::require<int64_t>(value, "line"), json::require<int64_t>(value, "character"),
                                  json::require<bool>(value, "isEndOfLine")};
}

SelectionRange SelectionRange::initFrom(ClosedRange range, const std::vector<std::string>& lines) {
    if (lines.empty()) return {CursorPosition::zero, CursorPosition::zero};
    Walk walk = walkLines(range, lines, [](int64_t, int64_t) {});
    SelectionRange out{CursorPosition::zero, CursorPosition{walk.lastLine, walk.lastLength}};
    if (walk.start) out.start = CursorPosition{walk.start->line, walk.start->character};
    if (walk.end) out.end = CursorPosition{walk.end->line, walk.end->character};
    return out;
}

Json SelectionRange::toJson() const { return rangeToJson(*this); }

SelectionRange SelectionRange::fromJson(const Json& value) { return rangeFromJson<SelectionRange>(value); }

SelectionRangeExtended SelectionRangeExtended::initFrom(ClosedRange range, const std::vector<std::string>& lines) {
    if (lines.empty()) return {CursorPositionExtended::zero, CursorPositionExtended::zero};
    Walk walk = walkLines(range, lines, [&](int64_t offset, int64_t next) {
        auto o = std::to_string(offset);
        auto n = std::to_string(next);
        platform::printLine("SelectionRangeExtended start position: range.lowerBound=" +
                            std::to_string(range.lowerBound) + " currentRange.upperBound=" + n +
                            " currentRange=" + o + "..<" + n + " currentOffset=" + o +
                            " currentOffset+line.count=" + n);
    });
    SelectionRangeExtended out{CursorPositionExtended::zero,
                               CursorPositionExtended{walk.lastLine, walk.lastLength, true}};
    if (walk.start) out.start = CursorPositionExtended{walk.start->line, walk.start->character, walk.start->isEndOfLine};
    if (walk.end) out.end = CursorPositionExtended{walk.end->line, walk.end->character, walk.end->isEndOfLine};
    return out;
}

Json SelectionRangeExtended::toJson() const { return rangeToJson(*this); }

SelectionRangeExtended SelectionRangeExtended::fromJson(const Json& value) {
    return rangeFromJson<SelectionRangeExtended>(value);
}

CompletionContext::CompletionContext(std::string filePath, std::string text, CursorPosition cursorPosition)
    : filePath_(std::move(filePath)), text_(std::move(text)), cursorPosition_(cursorPosition) {}

Json CompletionContext::toJson() const {
    Json out = Json::object();
    out["filePath"] = filePath_;
    out["text"] = text_;
    out["cursorPosition"] = cursorPosition_.toJson();
    return out;
}

CompletionContext CompletionContext::fromJson(const Json& value) {
    requireObject(value);
    return CompletionContext(json::require<std::string>(value, "filePath"), json::require<std::string>(value, "text"),
                             member<CursorPosition>(value, "cursorPosition"));
}

Json Prediction::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["text"] = text;
    out["range"] = range.toJson();
    return out;
}

Prediction Prediction::fromJson(const Json& value) {
    requireObject(value);
    return Prediction{json::require<std::string>(value, "id"), json::require<std::string>(value, "text"),
                      member<SelectionRange>(value, "range")};
}

PredictionError::PredictionError(Case value)
    : platform::Error(kDomain, static_cast<int64_t>(value),
                      platform::ErrorObject(kDomain, static_cast<int64_t>(value)).localizedDescription()),
      value_(value) {}

std::string Prediction::replacementText() const {
    std::string_view insert = text;
    if (auto newline = newlineCharacter(insert); newline && insert.ends_with(*newline)) {
        insert.remove_suffix(newline->size());
    }
    return std::string(insert);
}

}  // namespace quillo
