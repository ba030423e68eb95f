#include "platform/xcodekit/source_text_buffer.hpp"

#include <stdexcept>

#include "platform/core/text.hpp"

namespace platform::xcodekit {

namespace {
// Line breaks as the editor counts them: LF, VT, FF, CR, CR LF, NEL, LS and PS.
bool isLineBreak(std::string_view c) {
    if (c.empty()) return false;
    switch (c[0]) {
        case '\n': case '\v': case '\f': case '\r':
            return true;
        default:
            break;
    }
    return c.starts_with("\u0085") || c.starts_with("\u2028") || c.starts_with("\u2029");
}
}  // namespace

SourceTextLines::SourceTextLines(std::vector<std::string> lines) : lines_(std::move(lines)) { split(); }

void SourceTextLines::insert(size_t index, std::string text) {
    if (index > lines_.size()) throw std::out_of_range("line index past the end of the buffer");
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), std::move(text));
    split();
}

void SourceTextLines::erase(size_t first, size_t count) {
    if (first > lines_.size() || count > lines_.size() - first) {
        throw std::out_of_range("line range past the end of the buffer");
    }
    auto begin = lines_.begin() + static_cast<std::ptrdiff_t>(first);
    lines_.erase(begin, begin + static_cast<std::ptrdiff_t>(count));
}

// The whole text cut again after every line break; a rest without a line
// break stays the last line.
void SourceTextLines::split() {
    std::string text;
    for (const auto& line : lines_) text += line;
    lines_.clear();
    auto bounds = text::graphemeBoundaries(text);
    size_t lineStart = 0;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        std::string_view character(text.data() + bounds[i], bounds[i + 1] - bounds[i]);
        if (isLineBreak(character)) {
            lines_.push_back(text.substr(lineStart, bounds[i + 1] - lineStart));
            lineStart = bounds[i + 1];
        }
    }
    if (lineStart < text.size()) lines_.push_back(text.substr(lineStart));
}

}  // namespace platform::xcodekit
