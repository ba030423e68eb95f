#pragma once
// The records exchanged with the language server as JSON over HTTP. Request
// keys are snake_case, reply keys lowerCamelCase, as the server has them.
// Reading is strict: a required key that is missing, null or of the wrong
// type, or an enumeration value outside its table, fails the whole record;
// optional keys are left out when empty, never written as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/json.hpp"
#include "service/language_name.hpp"

namespace quillo::wire {

using Json = platform::json::Json;

struct Metadata {
    std::string ide_name;
    std::string ide_version;
    std::string extension_version;
    std::string api_key;
    std::string session_id;
    uint64_t request_id = 0;

    Json toJson() const;
    static Metadata fromJson(const Json& json);
};

enum class LanguagePacketType : int64_t { objc = 26, objcpp = 27, plaintext = 30, swift = 43 };
LanguagePacketType languagePacketType(LanguageName name);

struct CodeiumCursorPosition {
    std::optional<std::string> row;
    std::optional<std::string> col;

    Json toJson() const;
    static CodeiumCursorPosition fromJson(const Json& json);
};

struct Document {
    std::string text;
    LanguageName editor_language = LanguageName::plaintext;
    LanguagePacketType language = LanguagePacketType::plaintext;
    CodeiumCursorPosition cursor_position;
    std::string line_ending = "\n";
    std::string absolute_path;
    std::string relative_path;

    Json toJson() const;
    static Document fromJson(const Json& json);
};

struct EditorOptions {
    int64_t tab_size = 4;
    bool insert_spaces = true;
    bool disable_autocomplete_in_comments = false;

    Json toJson() const;
    static EditorOptions fromJson(const Json& json);
};

struct HeartbeatRequest {
    static constexpr const char* action = "Heartbeat";
    struct Body {
        Metadata metadata;
        Json toJson() const;
        static Body fromJson(const Json& json);
    };
    Body body;
};

struct CompletionsRequest {
    static constexpr const char* action = "GetCompletions";
    struct Body {
        Metadata metadata;
        Document document;
        EditorOptions editor_options;
        std::vector<Document> other_documents;
        Json toJson() const;
        static Body fromJson(const Json& json);
    };
    Body body;
};

enum class CodeiumState { unspecified, inactive, processing, success, warning, error };

struct State {
    CodeiumState state = CodeiumState::unspecified;
    std::string message;
    Json toJson() const;
    static State fromJson(const Json& json);
};

struct Completion {
    std::string completionId;
    std::string text;
    std::optional<std::string> prefix;
    std::optional<std::string> stop;
    double score = 0;
    std::vector<std::string> tokens;
    std::vector<std::string> decodedTokens;
    std::vector<double> probabilities;
    std::vector<double> adjustedProbabilities;
    std::string generatedLength;
    Json toJson() const;
    static Completion fromJson(const Json& json);
};

struct Suffix {
    std::string text;
    std::string deltaCursorOffset;
    Json toJson() const;
    static Suffix fromJson(const Json& json);
};

struct DocumentPosition {
    std::optional<std::string> row;
    std::optional<std::string> col;
    Json toJson() const;
    static DocumentPosition fromJson(const Json& json);
};

struct CompletionRange {
    std::optional<std::string> startOffset;
    std::optional<std::string> endOffset;
    std::optional<DocumentPosition> startPosition;
    std::optional<DocumentPosition> endPosition;
    Json toJson() const;
    static CompletionRange fromJson(const Json& json);
};

enum class CompletionSource { unspecified, typingAsSuggested, cache, network };

enum class CompletionPartType { unspecified, inline_, block, inline_mask };

struct CompletionPart {
    std::string text;
    std::string offset;
    CompletionPartType type = CompletionPartType::unspecified;
    std::optional<std::string> prefix;
    std::optional<std::string> line;
    Json toJson() const;
    static CompletionPart fromJson(const Json& json);
};

struct CompletionItem {
    Completion completion;
    std::optional<Suffix> suffix;
    CompletionRange range;
    CompletionSource source = CompletionSource::unspecified;
    std::optional<std::vector<CompletionPart>> completionParts;
    Json toJson() const;
    static CompletionItem fromJson(const Json& json);
};

struct CompletionsResponse {
    State state;
    std::optional<std::vector<CompletionItem>> completionItems;
    Json toJson() const;
    static CompletionsResponse fromJson(const Json& json);
};

// The heartbeat reply: any JSON value, nothing read from it.
struct HeartbeatResponse {
    Json toJson() const { return Json::object(); }
    static HeartbeatResponse fromJson(const Json&) { return {}; }
};

// The body of a refused request; only the code "canceled" decodes.
struct CompletionsInvalidResponse {
    static constexpr const char* kCanceled = "canceled";
    std::string code = kCanceled;
    std::string message;
    Json toJson() const;
    static CompletionsInvalidResponse fromJson(const Json& json);
};

}  // namespace quillo::wire
