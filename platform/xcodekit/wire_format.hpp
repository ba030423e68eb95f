#pragma once
// The messages between a host and an extension program, one JSON object per
// line: an invocation (command identifier and buffer) goes to the program on
// standard input; a result (the edited lines and selections, or the error
// that failed the command) comes back on standard output.
#include <optional>

#include "platform/core/error.hpp"
#include "platform/core/json.hpp"
#include "platform/xcodekit/source_editor.hpp"

namespace platform::xcodekit {

struct CommandResult {
    std::optional<ErrorObject> error;  // set: the command failed and the buffer is not used
    SourceTextLines lines;
    std::vector<SourceTextRange> selections;
};

json::Json encodeInvocation(const SourceEditorCommandInvocation& invocation);
// Strict: every member required. Throws json::DecodingError.
SourceEditorCommandInvocation decodeInvocation(const json::Json& object);

// A success carries the buffer's lines and selections; a failure the error's
// domain, code and description.
json::Json encodeResult(const std::optional<ErrorObject>& error, const SourceTextBuffer& buffer);
CommandResult decodeResult(const json::Json& object);

}  // namespace platform::xcodekit
