#include "platform/core/text.hpp"

#include <utf8proc.h>

namespace platform::text {

namespace {

// Calls visit(byteOffset) at the start of every character, until it
// returns false: what looks for a place stops there, with nothing kept.
template <class Visit>
void forEachGrapheme(std::string_view text, Visit&& visit) {
    auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t pos = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    while (pos < size) {
        // ASCII fast path: only CR LF joins two ASCII characters.
        unsigned char c = bytes[pos];
        if (c < 0x80) {
            bool breakHere = previous < 0 || !(previous == '\r' && c == '\n');
            if (breakHere && previous >= 0x80) {
                breakHere = utf8proc_grapheme_break_stateful(previous, c, &state);
            } else {
                state = 0;
            }
            if (breakHere && !visit(static_cast<size_t>(pos))) return;
            previous = c;
            ++pos;
            continue;
        }
        utf8proc_int32_t cp;
        utf8proc_ssize_t len = utf8proc_iterate(bytes + pos, size - pos, &cp);
        if (len < 0) {  // invalid byte: a character of its own
            if (!visit(static_cast<size_t>(pos))) return;
            previous = -1;
            state = 0;
            ++pos;
            continue;
        }
        if ((previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state)) &&
            !visit(static_cast<size_t>(pos))) {
            return;
        }
        previous = cp;
        pos += len;
    }
}

}  // namespace

std::vector<size_t> graphemeBoundaries(std::string_view text) {
    std::vector<size_t> out;
    out.reserve(text.size() + 1);
    forEachGrapheme(text, [&](size_t offset) {
        out.push_back(offset);
        return true;
    });
    out.push_back(text.size());
    return out;
}

size_t graphemeCount(std::string_view text) {
    size_t n = 0;
    forEachGrapheme(text, [&](size_t) {
        ++n;
        return true;
    });
    return n;
}

std::optional<size_t> byteOffsetOfGrapheme(std::string_view text, size_t index) {
    size_t n = 0;
    std::optional<size_t> found;
    forEachGrapheme(text, [&](size_t offset) {
        if (n++ == index) found = offset;
        return !found;
    });
    if (!found && n == index) return text.size();
    return found;
}

size_t graphemeIndexOfByte(std::string_view text, size_t byteOffset) {
    size_t n = 0;
    forEachGrapheme(text, [&](size_t offset) {
        if (offset >= byteOffset) return false;
        ++n;
        return true;
    });
    return n;
}

std::string_view graphemeSlice(std::string_view text, size_t from, size_t count) {
    size_t n = 0;
    size_t start = text.size(), end = text.size();
    forEachGrapheme(text, [&](size_t offset) {
        if (n == from) start = offset;
        if (n >= from && n - from == count) {
            end = offset;
            return false;
        }
        ++n;
        return true;
    });
    return text.substr(start, end - start);
}

bool isValidUtf8(std::string_view text) {
    auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t pos = 0;
    while (pos < size) {
        if (bytes[pos] < 0x80) {
            ++pos;
            continue;
        }
        utf8proc_int32_t cp;
        utf8proc_ssize_t len = utf8proc_iterate(bytes + pos, size - pos, &cp);
        if (len < 0) return false;
        pos += len;
    }
    return true;
}

std::string replacingInvalidUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto size = static_cast<utf8proc_ssize_t>(text.size());
    std::string out;
    out.reserve(text.size() + 16);
    utf8proc_ssize_t pos = 0;
    while (pos < size) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t len = bytes[pos] < 0x80 ? 1 : utf8proc_iterate(bytes + pos, size - pos, &cp);
        if (len < 0) {
            out += "\xEF\xBF\xBD";
            ++pos;
            continue;
        }
        out.append(text.substr(static_cast<size_t>(pos), static_cast<size_t>(len)));
        pos += len;
    }
    return out;
}

}  // namespace platform::text
