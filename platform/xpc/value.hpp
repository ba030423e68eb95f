#pragma once
// The values that cross a connection, and the frames that carry them.
//
// A value is one of: none, a 64-bit integer, bytes, a UUID, a text or an
// error object. Frames are length-prefixed and capped in size; decoding checks
// every length against the bytes at hand, so a malformed frame is an error,
// never a read past the end.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/core/uuid.hpp"

namespace platform::xpc {

// Bytes, kept apart from text so the two kinds never mix.
struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
};

using Value = std::variant<std::monostate, int64_t, Data, Uuid, std::string, ErrorObject>;
using Arguments = std::vector<Value>;

// Kinds as bits, so one slot may allow several (e.g. data or none).
enum Kind : uint8_t {
    none = 1 << 0,
    integer = 1 << 1,
    data = 1 << 2,
    uuid = 1 << 3,
    text = 1 << 4,
    error = 1 << 5,
};
using Kinds = uint8_t;

Kind kindOf(const Value& value);
// True when the values match the slots one to one.
bool matches(const Arguments& values, const std::vector<Kinds>& slots);

// Largest frame either side sends or accepts: room for a completion
// request holding a file's whole text of up to 32 MB, escaped.
inline constexpr uint32_t kMaxFrameBytes = 64u << 20;

struct Frame {
    enum class Type : uint8_t { message = 1, call = 2, reply = 3, failedReply = 4 };
    Type type = Type::message;
    uint64_t id = 0;             // call and replies: pairs a reply with its call
    std::string operation;       // message and call
    Arguments values;            // message and call: arguments; reply: reply values
    ErrorObject failure;         // failedReply: why no reply values came
};

// A frame ready to send: its bytes are `small` with each large value's
// bytes inserted at its offset. Large values are referenced, not copied, so
// the frame must outlive this.
struct EncodedFrame {
    struct Insert {
        size_t offset;
        std::string_view bytes;
    };
    std::string small;  // starts with the 4-byte length prefix
    std::vector<Insert> large;
    size_t size() const;
};
EncodedFrame encodeInPlace(const Frame& frame);
// The frame's bytes, including the 4-byte length prefix.
std::string encode(const Frame& frame);
// Decodes the bytes after the length prefix; nothing when malformed.
// `admit` sees the frame's type, id and operation and how many values it
// claims before any value is built, and may refuse it (e.g. a count that
// is not the operation's arity), so a flood of values costs nothing.
using Admit = std::function<bool(const Frame& head, uint32_t valueCount)>;
std::optional<Frame> decode(std::string_view payload, const Admit& admit = {});

// The deepest nesting and the most items an error's user information may
// hold; deeper or larger information makes its frame malformed.
inline constexpr size_t kMaxUserInfoDepth = 64;
inline constexpr size_t kMaxUserInfoItems = 100'000;

}  // namespace platform::xpc
