#include "shared/text_lines.hpp"

namespace quillo {

// Newline scalars are grapheme clusters of their own (only CR LF joins), so
// they can be found byte by byte: their lead bytes (C2, E2) never occur
// inside another UTF-8 sequence.
size_t newlineLengthAt(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    switch (byte(i)) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
            return 1;
        case 0x0D:
            return byte(i + 1) == 0x0A ? 2 : 1;
        case 0xC2:
            return byte(i + 1) == 0x85 ? 2 : 0;  // NEL
        case 0xE2:
            return byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9) ? 3 : 0;  // LS, PS
        default:
            return 0;
    }
}

namespace {

constexpr bool mayStartNewline(unsigned char b) { return (b >= 0x0A && b <= 0x0D) || b == 0xC2 || b == 0xE2; }

}  // namespace

std::optional<std::string> newlineCharacter(std::string_view text) {
    // Walk back to the last byte that can belong to a newline character.
    for (size_t i = text.size(); i-- > 0;) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x0A && b <= 0x0D) {
            if (b == 0x0A && i > 0 && text[i - 1] == '\r') return std::string("\r\n");
            return std::string(1, text[i]);
        }
        if (b == 0x85 && i >= 1 && newlineLengthAt(text, i - 1) == 2) return std::string(text.substr(i - 1, 2));
        if ((b == 0xA8 || b == 0xA9) && i >= 2 && newlineLengthAt(text, i - 2) == 3) {
            return std::string(text.substr(i - 2, 3));
        }
    }
    return std::nullopt;
}

std::vector<std::string> splitLines(std::string_view text) {
    const std::string ending = newlineCharacter(text).value_or("\n");
    std::vector<std::string> lines;
    size_t pieceStart = 0;
    auto addPiece = [&](size_t end) {
        std::string& line = lines.emplace_back();
        line.reserve(end - pieceStart + ending.size());
        line.append(text.substr(pieceStart, end - pieceStart));
        line.append(ending);
    };
    for (size_t i = 0; i < text.size();) {
        if (!mayStartNewline(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t length = newlineLengthAt(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        addPiece(i);
        i += length;
        pieceStart = i;
    }
    addPiece(text.size());
    return lines;
}

}  // namespace quillo
