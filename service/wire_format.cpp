#include "service/wire_format.hpp"

#include <array>
#include <utility>

namespace quillo::wire {

using platform::json::DecodingError;
namespace js = platform::json;

namespace {

template <class E, size_t N>
using Table = std::array<std::pair<E, const char*>, N>;

template <class E, size_t N>
const char* rawOf(const Table<E, N>& table, E value) {
    for (auto& [e, raw] : table) {
        if (e == value) return raw;
    }
    return table[0].second;
}

template <class E, size_t N>
E caseOf(const Table<E, N>& table, const Json& object, const std::string& key) {
    const auto raw = js::require<std::string>(object, key);
    for (auto& [e, r] : table) {
        if (raw == r) return e;
    }
    throw DecodingError(DecodingError::Kind::dataCorrupted, key);
}

constexpr Table<CodeiumState, 6> kStates{{
    {CodeiumState::unspecified, "CODEIUM_STATE_UNSPECIFIED"},
    {CodeiumState::inactive, "CODEIUM_STATE_INACTIVE"},
    {CodeiumState::processing, "CODEIUM_STATE_PROCESSING"},
    {CodeiumState::success, "CODEIUM_STATE_SUCCESS"},
    {CodeiumState::warning, "CODEIUM_STATE_WARNING"},
    {CodeiumState::error, "CODEIUM_STATE_ERROR"},
}};

constexpr Table<CompletionSource, 4> kSources{{
    {CompletionSource::unspecified, "COMPLETION_SOURCE_UNSPECIFIED"},
    {CompletionSource::typingAsSuggested, "COMPLETION_SOURCE_TYPING_AS_SUGGESTED"},
    {CompletionSource::cache, "COMPLETION_SOURCE_CACHE"},
    {CompletionSource::network, "COMPLETION_SOURCE_NETWORK"},
}};

constexpr Table<CompletionPartType, 4> kPartTypes{{
    {CompletionPartType::unspecified, "COMPLETION_PART_TYPE_UNSPECIFIED"},
    {CompletionPartType::inline_, "COMPLETION_PART_TYPE_INLINE"},
    {CompletionPartType::block, "COMPLETION_PART_TYPE_BLOCK"},
    {CompletionPartType::inline_mask, "COMPLETION_PART_TYPE_INLINE_MASK"},
}};

void putOptional(Json& json, const char* key, const std::optional<std::string>& value) {
    if (value) json[key] = *value;
}

template <class T>
std::vector<T> requireArray(const Json& object, const std::string& key) {
    const Json array = js::require<Json>(object, key);
    if (!array.is_array()) throw DecodingError(DecodingError::Kind::typeMismatch, key);
    std::vector<T> out;
    for (size_t i = 0; i < array.size(); ++i) {
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, double>) {
            out.push_back(js::as<T>(array[i], key + "[" + std::to_string(i) + "]"));
        } else {
            out.push_back(T::fromJson(array[i]));
        }
    }
    return out;
}

template <class T>
std::optional<T> optionalRecord(const Json& object, const std::string& key) {
    auto value = js::optional<Json>(object, key);
    if (!value) return std::nullopt;
    return T::fromJson(*value);
}

template <class T>
Json arrayJson(const std::vector<T>& values) {
    Json array = Json::array();
    for (auto& v : values) {
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, double>) {
            array.push_back(v);
        } else {
            array.push_back(v.toJson());
        }
    }
    return array;
}

}  // namespace

LanguagePacketType languagePacketType(LanguageName name) {
    switch (name) {
    case LanguageName::objc: return LanguagePacketType::objc;
    case LanguageName::objcpp: return LanguagePacketType::objcpp;
    case LanguageName::swift: return LanguagePacketType::swift;
    case LanguageName::plaintext: break;
    }
    return LanguagePacketType::plaintext;
}

Json Metadata::toJson() const {
    Json j = Json::object();
    j["ide_name"] = ide_name;
    j["ide_version"] = ide_version;
    j["extension_version"] = extension_version;
    j["api_key"] = api_key;
    j["session_id"] = session_id;
    j["request_id"] = request_id;
    return j;
}

Metadata Metadata::fromJson(const Json& j) {
    return {js::require<std::string>(j, "ide_name"),     js::require<std::string>(j, "ide_version"),
            js::require<std::string>(j, "extension_version"), js::require<std::string>(j, "api_key"),
            js::require<std::string>(j, "session_id"),   js::require<uint64_t>(j, "request_id")};
}

Json CodeiumCursorPosition::toJson() const {
    Json j = Json::object();
    putOptional(j, "row", row);
    putOptional(j, "col", col);
    return j;
}

CodeiumCursorPosition CodeiumCursorPosition::fromJson(const Json& j) {
    return {js::optional<std::string>(j, "row"), js::optional<std::string>(j, "col")};
}

Json Document::toJson() const {
    Json j = Json::object();
    j["text"] = text;
    j["editor_language"] = rawValue(editor_language);
    j["language"] = static_cast<int64_t>(language);
    j["cursor_position"] = cursor_position.toJson();
    j["line_ending"] = line_ending;
    j["absolute_path"] = absolute_path;
    j["relative_path"] = relative_path;
    return j;
}

Document Document::fromJson(const Json& j) {
    Document d;
    d.text = js::require<std::string>(j, "text");
    auto language = languageNameFromRawValue(js::require<std::string>(j, "editor_language"));
    if (!language) throw DecodingError(DecodingError::Kind::dataCorrupted, "editor_language");
    d.editor_language = *language;
    const auto number = js::require<int64_t>(j, "language");
    bool known = false;
    for (auto t : {LanguagePacketType::objc, LanguagePacketType::objcpp, LanguagePacketType::plaintext,
                   LanguagePacketType::swift}) {
        if (static_cast<int64_t>(t) == number) d.language = t, known = true;
    }
    if (!known) throw DecodingError(DecodingError::Kind::dataCorrupted, "language");
    d.cursor_position = CodeiumCursorPosition::fromJson(js::require<Json>(j, "cursor_position"));
    d.line_ending = js::require<std::string>(j, "line_ending");
    d.absolute_path = js::require<std::string>(j, "absolute_path");
    d.relative_path = js::require<std::string>(j, "relative_path");
    return d;
}

Json EditorOptions::toJson() const {
    Json j = Json::object();
    j["tab_size"] = tab_size;
    j["insert_spaces"] = insert_spaces;
    j["disable_autocomplete_in_comments"] = disable_autocomplete_in_comments;
    return j;
}

EditorOptions EditorOptions::fromJson(const Json& j) {
    return {js::require<int64_t>(j, "tab_size"), js::require<bool>(j, "insert_spaces"),
            js::require<bool>(j, "disable_autocomplete_in_comments")};
}

Json HeartbeatRequest::Body::toJson() const {
    Json j = Json::object();
    j["metadata"] = metadata.toJson();
    return j;
}

HeartbeatRequest::Body HeartbeatRequest::Body::fromJson(const Json& j) {
    return {Metadata::fromJson(js::require<Json>(j, "metadata"))};
}

Json CompletionsRequest::Body::toJson() const {
    Json j = Json::object();
    j["metadata"] = metadata.toJson();
    j["document"] = document.toJson();
    j["editor_options"] = editor_options.toJson();
    j["other_documents"] = arrayJson(other_documents);
    return j;
}

CompletionsRequest::Body CompletionsRequest::Body::fromJson(const Json& j) {
    return {Metadata::fromJson(js::require<Json>(j, "metadata")), Document::fromJson(js::require<Json>(j, "document")),
            EditorOptions::fromJson(js::require<Json>(j, "editor_options")),
            requireArray<Document>(j, "other_documents")};
}

Json State::toJson() const {
    Json j = Json::object();
    j["state"] = rawOf(kStates, state);
    j["message"] = message;
    return j;
}

State State::fromJson(const Json& j) { return {caseOf(kStates, j, "state"), js::require<std::string>(j, "message")}; }

Json Completion::toJson() const {
    Json j = Json::object();
    j["completionId"] = completionId;
    j["text"] = text;
    putOptional(j, "prefix", prefix);
    putOptional(j, "stop", stop);
    j["score"] = score;
    j["tokens"] = arrayJson(tokens);
    j["decodedTokens"] = arrayJson(decodedTokens);
    j["probabilities"] = arrayJson(probabilities);
    j["adjustedProbabilities"] = arrayJson(adjustedProbabilities);
    j["generatedLength"] = generatedLength;
    return j;
}

Completion Completion::fromJson(const Json& j) {
    Completion c;
    c.completionId = js::require<std::string>(j, "completionId");
    c.text = js::require<std::string>(j, "text");
    c.prefix = js::optional<std::string>(j, "prefix");
    c.stop = js::optional<std::string>(j, "stop");
    c.score = js::require<double>(j, "score");
    c.tokens = requireArray<std::string>(j, "tokens");
    c.decodedTokens = requireArray<std::string>(j, "decodedTokens");
    c.probabilities = requireArray<double>(j, "probabilities");
    c.adjustedProbabilities = requireArray<double>(j, "adjustedProbabilities");
    c.generatedLength = js::require<std::string>(j, "generatedLength");
    return c;
}

Json Suffix::toJson() const {
    Json j = Json::object();
    j["text"] = text;
    j["deltaCursorOffset"] = deltaCursorOffset;
    return j;
}

Suffix Suffix::fromJson(const Json& j) {
    return {js::require<std::string>(j, "text"), js::require<std::string>(j, "deltaCursorOffset")};
}

Json DocumentPosition::toJson() const {
    Json j = Json::object();
    putOptional(j, "row", row);
    putOptional(j, "col", col);
    return j;
}

DocumentPosition DocumentPosition::fromJson(const Json& j) {
    return {js::optional<std::string>(j, "row"), js::optional<std::string>(j, "col")};
}

Json CompletionRange::toJson() const {
    Json j = Json::object();
    putOptional(j, "startOffset", startOffset);
    putOptional(j, "endOffset", endOffset);
    if (startPosition) j["startPosition"] = startPosition->toJson();
    if (endPosition) j["endPosition"] = endPosition->toJson();
    return j;
}

CompletionRange CompletionRange::fromJson(const Json& j) {
    return {js::optional<std::string>(j, "startOffset"), js::optional<std::string>(j, "endOffset"),
            optionalRecord<DocumentPosition>(j, "startPosition"), optionalRecord<DocumentPosition>(j, "endPosition")};
}

Json CompletionPart::toJson() const {
    Json j = Json::object();
    j["text"] = text;
    j["offset"] = offset;
    j["type"] = rawOf(kPartTypes, type);
    putOptional(j, "prefix", prefix);
    putOptional(j, "line", line);
    return j;
}

CompletionPart CompletionPart::fromJson(const Json& j) {
    return {js::require<std::string>(j, "text"), js::require<std::string>(j, "offset"), caseOf(kPartTypes, j, "type"),
            js::optional<std::string>(j, "prefix"), js::optional<std::string>(j, "line")};
}

Json CompletionItem::toJson() const {
    Json j = Json::object();
    j["completion"] = completion.toJson();
    if (suffix) j["suffix"] = suffix->toJson();
    j["range"] = range.toJson();
    j["source"] = rawOf(kSources, source);
    if (completionParts) j["completionParts"] = arrayJson(*completionParts);
    return j;
}

CompletionItem CompletionItem::fromJson(const Json& j) {
    CompletionItem item;
    item.completion = Completion::fromJson(js::require<Json>(j, "completion"));
    item.suffix = optionalRecord<Suffix>(j, "suffix");
    item.range = CompletionRange::fromJson(js::require<Json>(j, "range"));
    item.source = caseOf(kSources, j, "source");
    if (js::optional<Json>(j, "completionParts")) item.completionParts = requireArray<CompletionPart>(j, "completionParts");
    return item;
}

Json CompletionsResponse::toJson() const {
    Json j = Json::object();
    j["state"] = state.toJson();
    if (completionItems) j["completionItems"] = arrayJson(*completionItems);
    return j;
}

CompletionsResponse CompletionsResponse::fromJson(const Json& j) {
    CompletionsResponse r;
    r.state = State::fromJson(js::require<Json>(j, "state"));
    if (js::optional<Json>(j, "completionItems")) r.completionItems = requireArray<CompletionItem>(j, "completionItems");
    return r;
}

Json CompletionsInvalidResponse::toJson() const {
    Json j = Json::object();
    j["code"] = code;
    j["message"] = message;
    return j;
}

CompletionsInvalidResponse CompletionsInvalidResponse::fromJson(const Json& j) {
    auto code = js::require<std::string>(j, "code");
    if (code != kCanceled) throw DecodingError(DecodingError::Kind::dataCorrupted, "code");
    return {code, js::require<std::string>(j, "message")};
}

}  // namespace quillo::wire
