#include "platform/ax/text_offsets.hpp"

#include <algorithm>
#include <optional>

#include "platform/core/text.hpp"

namespace platform::ax::text_offsets {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How many units the code point starting with this byte counts: UTF-16
// needs two for one of four bytes.
size_t unitsOf(char lead, OffsetUnit unit) {
    return unit == OffsetUnit::utf16 && (static_cast<unsigned char>(lead) & 0xF8) == 0xF0 ? 2 : 1;
}

// The byte where the offset falls between two characters; none for one past
// the end or inside a character.
std::optional<size_t> exactByteOfOffset(std::string_view text, size_t index, OffsetUnit unit) {
    size_t seen = 0;
    for (size_t byte = 0; byte < text.size(); ++byte) {
        if (isContinuationByte(text[byte])) continue;
        if (seen == index) return byte;
        if (seen > index) return std::nullopt;
        seen += unitsOf(text[byte], unit);
    }
    return seen == index ? std::optional(text.size()) : std::nullopt;
}

}  // namespace

size_t unitCount(std::string_view text, OffsetUnit unit) {
    size_t count = 0;
    for (char c : text) {
        if (!isContinuationByte(c)) count += unitsOf(c, unit);
    }
    return count;
}

size_t byteOfOffset(std::string_view text, size_t index, OffsetUnit unit) {
    size_t seen = 0;
    for (size_t byte = 0; byte < text.size(); ++byte) {
        if (isContinuationByte(text[byte])) continue;
        // An offset between the two halves of a pair names the character.
        if (seen + unitsOf(text[byte], unit) > index) return byte;
        seen += unitsOf(text[byte], unit);
    }
    return text.size();
}

size_t graphemeOfOffset(std::string_view text, size_t index, OffsetUnit unit) {
    const size_t byte = byteOfOffset(text, index, unit);
    if (byte >= text.size()) return platform::text::graphemeCount(text);
    // The cluster that starts at or before the byte holds it: the clusters
    // that start up to it, less one.
    return platform::text::graphemeIndexOfByte(text, byte + 1) - 1;
}

size_t offsetOfGrapheme(std::string_view text, size_t index, OffsetUnit unit) {
    auto byte = platform::text::byteOffsetOfGrapheme(text, index);
    return unitCount(text.substr(0, byte.value_or(text.size())), unit);
}

bool isPlain(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

bool insertAt(std::string& text, size_t offset, std::string_view inserted, OffsetUnit unit) {
    const auto byte = exactByteOfOffset(text, offset, unit);
    if (!byte) return false;
    text.insert(*byte, inserted);
    return true;
}

bool removeAt(std::string& text, size_t offset, std::string_view removed, OffsetUnit unit) {
    const auto byte = exactByteOfOffset(text, offset, unit);
    if (!byte || std::string_view(text).substr(*byte, removed.size()) != removed) return false;
    text.erase(*byte, removed.size());
    return true;
}

}  // namespace platform::ax::text_offsets
