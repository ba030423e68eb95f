#include "extension/descriptions.hpp"

#include <cstdio>

#include "platform/core/logger.hpp"

namespace quillo {

namespace {
std::string describe(const CursorPosition& p) {
    return "CursorPosition(line: " + std::to_string(p.line) + ", character: " + std::to_string(p.character) + ")";
}
}  // namespace

std::string quotedLiteral(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[16];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string describe(const Prediction& prediction) {
    const platform::LogArg parts[] = {quotedLiteral(prediction.id), quotedLiteral(prediction.text)};
    return platform::Logger::format("Prediction(id: %{public}s, text: %s", parts) +
           ", range: SelectionRange(start: " + describe(prediction.range.start) +
           ", end: " + describe(prediction.range.end) + "))";
}

}  // namespace quillo
