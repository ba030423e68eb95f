#include "platform/xcodekit/wire_format.hpp"

namespace platform::xcodekit {

namespace {

using json::Json;

Json encodePosition(const SourceTextPosition& p) { return Json{{"line", p.line}, {"column", p.column}}; }

SourceTextPosition decodePosition(const Json& object) {
    return {json::require<int64_t>(object, "line"), json::require<int64_t>(object, "column")};
}

Json encodeSelections(const std::vector<SourceTextRange>& selections) {
    Json out = Json::array();
    for (const auto& r : selections) out.push_back(Json{{"start", encodePosition(r.start)}, {"end", encodePosition(r.end)}});
    return out;
}

Json requireArray(const Json& object, const std::string& key) {
    auto value = json::require<Json>(object, key);
    if (!value.is_array()) throw json::DecodingError(json::DecodingError::Kind::typeMismatch, key);
    return value;
}

std::vector<SourceTextRange> decodeSelections(const Json& object) {
    std::vector<SourceTextRange> out;
    for (const auto& r : requireArray(object, "selections")) {
        out.push_back({decodePosition(json::require<Json>(r, "start")), decodePosition(json::require<Json>(r, "end"))});
    }
    return out;
}

SourceTextLines decodeLines(const Json& object) {
    std::vector<std::string> lines;
    for (const auto& line : requireArray(object, "lines")) lines.push_back(json::as<std::string>(line, "lines"));
    return SourceTextLines(std::move(lines));
}

}  // namespace

Json encodeInvocation(const SourceEditorCommandInvocation& invocation) {
    const auto& b = invocation.buffer;
    return Json{{"commandIdentifier", invocation.commandIdentifier},
                {"buffer",
                 {{"contentUTI", b.contentUTI},
                  {"tabWidth", b.tabWidth},
                  {"indentationWidth", b.indentationWidth},
                  {"usesTabsForIndentation", b.usesTabsForIndentation},
                  {"lines", b.lines.all()},
                  {"selections", encodeSelections(b.selections)}}}};
}

SourceEditorCommandInvocation decodeInvocation(const Json& object) {
    SourceEditorCommandInvocation invocation;
    invocation.commandIdentifier = json::require<std::string>(object, "commandIdentifier");
    auto b = json::require<Json>(object, "buffer");
    invocation.buffer.contentUTI = json::require<std::string>(b, "contentUTI");
    invocation.buffer.tabWidth = json::require<int64_t>(b, "tabWidth");
    invocation.buffer.indentationWidth = json::require<int64_t>(b, "indentationWidth");
    invocation.buffer.usesTabsForIndentation = json::require<bool>(b, "usesTabsForIndentation");
    invocation.buffer.lines = decodeLines(b);
    invocation.buffer.selections = decodeSelections(b);
    return invocation;
}

Json encodeResult(const std::optional<ErrorObject>& error, const SourceTextBuffer& buffer) {
    if (error) {
        return Json{{"error",
                     {{"domain", error->domain}, {"code", error->code}, {"description", error->localizedDescription()}}}};
    }
    return Json{{"lines", buffer.lines.all()}, {"selections", encodeSelections(buffer.selections)}};
}

CommandResult decodeResult(const Json& object) {
    CommandResult result;
    if (auto error = json::optional<Json>(object, "error")) {
        result.error = ErrorObject(json::require<std::string>(*error, "domain"), json::require<int64_t>(*error, "code"),
                                   json::require<std::string>(*error, "description"));
        return result;
    }
    result.lines = decodeLines(object);
    result.selections = decodeSelections(object);
    return result;
}

}  // namespace platform::xcodekit
