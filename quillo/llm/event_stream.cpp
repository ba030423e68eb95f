#include "quillo/llm/event_stream.hpp"

#include <algorithm>
#include <utility>

#include "platform/core/text.hpp"

namespace quillo {

namespace {

// Length of the line end at i (CR LF, LF or CR), or 0. Nothing else ends a
// line: U+2028 and the like are valid inside a JSON string.
size_t newlineAt(std::string_view s, size_t i) {
    if (s[i] == '\n') return 1;
    if (s[i] != '\r') return 0;
    return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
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

std::vector<std::string> EventStreamParser::append(std::string_view bytes) {
    dataBuffer_.append(bytes);
    std::vector<std::string> blocks;
    size_t at = scanned_;
    size_t blockStart = 0;
    // The CR that ended the last piece and this LF are one line end.
    if (afterCR_ && at < dataBuffer_.size()) {
        afterCR_ = false;
        if (dataBuffer_[at] == '\n') {
            // It ended a block: the next one starts after the LF.
            if (blockTextEnd_ == at) blockStart = blockTextEnd_ = at + 1;
            lineStart_ = ++at;
        }
    }
    for (;;) {
        const size_t end = dataBuffer_.find_first_of("\r\n", at);
        if (end == std::string::npos) break;
        size_t next = end + 1;
        if (dataBuffer_[end] == '\r') {
            if (next == dataBuffer_.size()) {
                afterCR_ = true;
            } else if (dataBuffer_[next] == '\n') {
                ++next;
            }
        }
        if (end == lineStart_) {
            // An empty line ends the block.
            std::string_view block(dataBuffer_.data() + blockStart, blockTextEnd_ - blockStart);
            blocks.push_back(platform::text::replacingInvalidUtf8(block));
            blockStart = next;
            blockTextEnd_ = next;
        } else {
            blockTextEnd_ = end;
        }
        lineStart_ = at = next;
    }
    dataBuffer_.erase(0, blockStart);
    lineStart_ -= blockStart;
    blockTextEnd_ -= blockStart;
    scanned_ = dataBuffer_.size();
    if (dataBuffer_.size() > kMaxPendingBytes) {
        dataBuffer_.clear();
        lineStart_ = blockTextEnd_ = scanned_ = 0;
        throw BufferOverflow();
    }
    return blocks;
}

}  // namespace quillo
