#pragma once
// platform/xcodekit: the editor-extension interface: invocations, buffers,
// selections and the program's wire format.
//
// What an editor extension implements: the extension object, told once when
// the host has loaded it, and its commands, each run on an invocation that
// carries the open file's buffer. A command returns at once and finishes
// later by calling its completion handler, with an error or with none.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/error.hpp"
#include "platform/xcodekit/source_text_buffer.hpp"

namespace platform::xcodekit {

struct SourceEditorCommandInvocation {
    std::string commandIdentifier;
    SourceTextBuffer buffer;
};

// Takes the error that failed the command, or none for success.
using CompletionHandler = std::function<void(std::optional<ErrorObject>)>;

class SourceEditorExtension {
public:
    virtual ~SourceEditorExtension() = default;
    virtual void extensionDidFinishLaunching() {}
};

class SourceEditorCommand {
public:
    virtual ~SourceEditorCommand() = default;
    // The invocation stays alive as long as anyone holds it; the command
    // edits its buffer before it calls the completion handler.
    virtual void perform(std::shared_ptr<SourceEditorCommandInvocation> invocation,
                         CompletionHandler completionHandler) = 0;
};

}  // namespace platform::xcodekit
