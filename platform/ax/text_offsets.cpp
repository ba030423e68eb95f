#include "platform/ax/text_offsets.hpp"

#include "platform/core/text.hpp"

namespace platform::ax::text_offsets {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

size_t codePointCount(std::string_view text) {
    size_t count = 0;
    for (char c : text) {
        if (!isContinuationByte(c)) ++count;
    }
    return count;
}

size_t byteOfCodePoint(std::string_view text, size_t index) {
    size_t seen = 0;
    for (size_t byte = 0; byte < text.size(); ++byte) {
        if (isContinuationByte(text[byte])) continue;
        if (seen++ == index) return byte;
    }
    return text.size();
}

size_t codePointOfByte(std::string_view text, size_t byteOffset) {
    return codePointCount(text.substr(0, std::min(byteOffset, text.size())));
}

size_t graphemeOfCodePoint(std::string_view text, size_t index) {
    const size_t byte = byteOfCodePoint(text, index);
    // The cluster that starts at or before the byte holds it.
    const auto boundaries = platform::text::graphemeBoundaries(text);
    size_t grapheme = 0;
    while (grapheme + 1 < boundaries.size() && boundaries[grapheme + 1] <= byte) ++grapheme;
    return grapheme;
}

size_t codePointOfGrapheme(std::string_view text, size_t index) {
    auto byte = platform::text::byteOffsetOfGrapheme(text, index);
    return codePointOfByte(text, byte.value_or(text.size()));
}

}  // namespace platform::ax::text_offsets
