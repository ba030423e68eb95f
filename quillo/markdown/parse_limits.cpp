#include "quillo/markdown/parse_limits.hpp"

#include <algorithm>

namespace quillo::md {

namespace {

bool isFenceLine(std::string_view line, char& fenceChar, size_t& fenceLength) {
    size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return false;
    const char c = line[i];
    size_t n = 0;
    while (i + n < line.size() && line[i + n] == c) ++n;
    if (n < 3) return false;
    fenceChar = c;
    fenceLength = n;
    return true;
}

// Whether `text` holds more than `limit` of `c`, counted no further: a
// search for each costs less than a count of every byte when they are few.
bool holdsMoreThan(std::string_view text, char c, size_t limit) {
    size_t count = 0;
    for (size_t at = text.find(c); at != std::string_view::npos; at = text.find(c, at + 1)) {
        if (++count > limit) return true;
    }
    return false;
}

bool isBlankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

}  // namespace

bool CodeFences::isCode(std::string_view line) {
    char c = 0;
    size_t n = 0;
    if (isFenceLine(line, c, n)) {
        if (!open_) {
            open_ = true;
            fenceChar_ = c;
            fenceLength_ = n;
        } else if (c == fenceChar_ && n >= fenceLength_) {
            open_ = false;
        }
        return true;
    }
    return open_;
}

std::string defuse(std::string_view text, const Limits& limits) {
    std::string out;
    out.reserve(text.size());
    CodeFences fences;
    size_t imageOpeners = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        const std::string_view lineWithBreak = text.substr(pos, next - pos);
        pos = next;

        if (fences.isCode(line)) {
            out += lineWithBreak;
            continue;
        }
        if (isBlankLine(line)) imageOpeners = 0;

        const bool tooManyPipes = size_t(std::count(line.begin(), line.end(), '|')) > limits.maxPipesPerLine;
        for (size_t i = 0; i < lineWithBreak.size(); ++i) {
            const char ch = lineWithBreak[i];
            const bool escaped = i > 0 && lineWithBreak[i - 1] == '\\';
            if (ch == '|' && tooManyPipes && !escaped) {
                out += '\\';
            } else if (ch == '[' && i > 0 && lineWithBreak[i - 1] == '!' && !(i > 1 && lineWithBreak[i - 2] == '\\')) {
                if (++imageOpeners > limits.maxImageOpenersPerRun) out += '\\';
            }
            out += ch;
        }
    }
    return out;
}

bool needsDefusing(std::string_view text, const Limits& limits) {
    // Only a line longer than the pipe limit can hold too many pipes: the
    // others are passed over at the speed of a search for the line break.
    // Most answers have fewer in all, told in one pass.
    const bool pipesMayPass = holdsMoreThan(text, '|', limits.maxPipesPerLine);
    for (size_t pos = 0; pipesMayPass && pos < text.size();) {
        const size_t end = std::min(text.find('\n', pos), text.size());
        if (end - pos > limits.maxPipesPerLine &&
            size_t(std::count(text.begin() + pos, text.begin() + end, '|')) > limits.maxPipesPerLine)
            return true;
        pos = end + 1;
    }
    size_t imageOpeners = 0;
    for (size_t at = text.find("!["); at != std::string_view::npos; at = text.find("![", at + 1)) {
        if (++imageOpeners > limits.maxImageOpenersPerRun) return true;
    }
    return false;
}

size_t cutForSizeCap(std::string_view text, size_t cap) {
    if (text.size() <= cap) return text.size();
    const size_t newline = text.rfind('\n', cap - 1);
    if (newline != std::string_view::npos) return newline + 1;
    size_t cut = cap;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace quillo::md
