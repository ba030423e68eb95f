#pragma once
// Writing an accepted prediction into the editor's buffer: the whole lines
// that the prediction's range names are replaced by its text, and the caret
// goes after the inserted text.
#include <optional>
#include <string>

#include "platform/core/error.hpp"
#include "platform/xcodekit/source_text_buffer.hpp"
#include "shared/completion_model.hpp"

namespace quillo {

// A prediction's line range that the buffer cannot take.
class BufferUpdateError : public platform::Error {
public:
    static constexpr const char* kDomain = "Quillo_Extension.BufferUpdateError";
    enum class Case { rangeOutOfBounds };

    static BufferUpdateError rangeOutOfBounds(const std::string& message);
    const std::string& message() const { return message_; }

private:
    explicit BufferUpdateError(const std::string& message);
    std::string message_;
};

// Replaces lines range.start.line through range.end.line (the characters of
// the range are ignored) with the text and its newline character, and
// returns the caret: the last inserted line, after its last character.
// Checks everything before it changes anything; throws BufferUpdateError.
platform::xcodekit::SourceTextPosition applyPredictionToLines(const Prediction& prediction,
                                                              platform::xcodekit::SourceTextLines& lines);

// Applies the prediction and leaves the caret after it. A refusal is logged
// and returned; the buffer's lines and selections then stay as they were.
std::optional<platform::ErrorObject> applyPrediction(platform::xcodekit::SourceTextBuffer& buffer,
                                                     const Prediction& prediction);

}  // namespace quillo
