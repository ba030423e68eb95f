#pragma once
// The open file of a source-editor command: its lines, its selections and
// its indentation settings, as the editor hands them to an extension.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::xcodekit {

// Line and column, both from 0; columns count user-perceived characters.
struct SourceTextPosition {
    int64_t line = 0;
    int64_t column = 0;
    bool operator==(const SourceTextPosition&) const = default;
};

// Equal start and end are a caret with nothing selected.
struct SourceTextRange {
    SourceTextPosition start;
    SourceTextPosition end;
    bool operator==(const SourceTextRange&) const = default;
};

// The buffer's lines in document order, each with its line break (the last
// one may have none). Like the editor, the array keeps itself split: after
// every change, text that holds line breaks inside an element becomes one
// element per line, so each line break (LF, VT, FF, CR, CR LF, NEL, LS, PS)
// ends exactly one line.
class SourceTextLines {
public:
    SourceTextLines() = default;
    explicit SourceTextLines(std::vector<std::string> lines);

    size_t size() const { return lines_.size(); }
    const std::string& operator[](size_t index) const { return lines_[index]; }
    const std::vector<std::string>& all() const { return lines_; }

    // index may be size(); beyond it throws std::out_of_range.
    void insert(size_t index, std::string text);
    // Removes count lines from first; a range past the end throws std::out_of_range.
    void erase(size_t first, size_t count);

private:
    void split();
    std::vector<std::string> lines_;
};

struct SourceTextBuffer {
    std::string contentUTI;  // content type of the file, e.g. "public.swift-source"
    int64_t tabWidth = 4;
    int64_t indentationWidth = 4;
    bool usesTabsForIndentation = false;
    SourceTextLines lines;
    std::vector<SourceTextRange> selections;
};

}  // namespace platform::xcodekit
