#include "quillo/llm/event_stream.hpp"

#include <algorithm>
#include <utility>

#include "platform/core/text.hpp"

namespace quillo {

namespace {

// Length of the newline character at i (the platform's newline set), or 0.
size_t newlineAt(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x0A && c <= 0x0D) return 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        return 3;
    }
    return 0;
}

// Length of the white-space character at i (Unicode White_Space without
// the newlines), or 0.
size_t whiteAt(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t') return 1;
    if (c < 0x80) return 0;
    auto byte = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xC2 && byte(1) == 0xA0) return 2;                  // U+00A0
    if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && byte(1) == 0x80 && (byte(2) <= 0x8A || byte(2) == 0xAF)) return 3;  // U+2000..200A, U+202F
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

size_t skipWhite(std::string_view s, size_t i) {
    while (i < s.size()) {
        size_t n = whiteAt(s, i);
        if (n == 0) break;
        i += n;
    }
    return i;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

void addField(Fields& fields, std::string_view line) {
    size_t begin = skipWhite(line, 0);
    if (begin == line.size() || line[begin] == ':') return;
    size_t colon = line.find(':', begin);
    std::string name(line.substr(begin, colon == std::string_view::npos ? std::string_view::npos : colon - begin));
    std::optional<std::string_view> value;
    if (colon != std::string_view::npos) {
        size_t v = skipWhite(line, colon + 1);
        if (v < line.size()) value = line.substr(v);
    }
    auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
    if (!value && name == "event") {
        if (it != fields.end()) fields.erase(it);
        return;
    }
    std::string_view text = value.value_or(std::string_view());
    if (it == fields.end()) {
        fields.emplace_back(std::move(name), std::string(text));
    } else {
        it->second.push_back('\n');
        it->second.append(text);
    }
}

std::optional<std::string> take(Fields& fields, std::string_view name) {
    for (auto& [n, v] : fields) {
        if (n == name) return std::move(v);
    }
    return std::nullopt;
}

}  // namespace

Event Event::parse(std::string_view block) {
    Fields fields;
    size_t lineStart = 0;
    for (size_t i = 0; i < block.size();) {
        size_t n = newlineAt(block, i);
        if (n == 0) {
            ++i;
            continue;
        }
        addField(fields, block.substr(lineStart, i - lineStart));
        i += n;
        lineStart = i;
    }
    addField(fields, block.substr(lineStart));
    Event event;
    event.id = take(fields, "id");
    event.event = take(fields, "event");
    event.data = take(fields, "data");
    event.time = take(fields, "retry");
    return event;
}

EventStreamParser::BufferOverflow::BufferOverflow()
    : Error("EventSource.EventStreamParser", 1,
            "The answer stream sent more than 16 MiB without ending an event.") {}

EventStreamParser::EventStreamParser() : validNewlineCharacters_{"\r\n", "\n", "\r"} {
    for (const auto& separator : validNewlineCharacters_) delimiters_.push_back(separator + separator);
    finders_.resize(delimiters_.size());
}

size_t EventStreamParser::find(size_t kind, size_t start) {
    Finder& f = finders_[kind];
    if (f.next != std::string::npos && f.next >= start) return f.next;
    size_t from = start;
    if (f.next == std::string::npos) {
        // Nothing starts before scanned - (length - 1): search only the rest.
        size_t overlap = delimiters_[kind].size() - 1;
        if (f.scanned > overlap) from = std::max(from, f.scanned - overlap);
    }
    f.next = dataBuffer_.find(delimiters_[kind], from);
    f.scanned = dataBuffer_.size();
    return f.next;
}

std::vector<std::string> EventStreamParser::append(std::string_view bytes) {
    dataBuffer_.append(bytes);
    std::vector<std::string> blocks;
    size_t start = 0;
    for (;;) {
        size_t kind = 0, at = std::string::npos;
        for (; kind < delimiters_.size(); ++kind) {
            at = find(kind, start);
            if (at != std::string::npos) break;
        }
        if (at == std::string::npos) break;
        std::string_view block(dataBuffer_.data() + start, at - start);
        if (platform::text::isValidUtf8(block)) blocks.emplace_back(block);
        start = at + delimiters_[kind].size();
    }
    dataBuffer_.erase(0, start);
    for (auto& f : finders_) {
        f.next = std::string::npos;  // none was found up to the end
        f.scanned = dataBuffer_.size();
    }
    if (dataBuffer_.size() > kMaxPendingBytes) {
        dataBuffer_.clear();
        throw BufferOverflow();
    }
    return blocks;
}

}  // namespace quillo
