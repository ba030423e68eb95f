#pragma once
// The event-stream text format: the parser that cuts received bytes into
// blocks, and one parsed event.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.hpp"

namespace quillo {

struct Event {
    std::optional<std::string> id;
    std::optional<std::string> event;
    std::optional<std::string> data;
    std::optional<std::string> time;  // the retry value as received

    // Parses the text of one block: fields "name: value" per line, repeated
    // fields joined with a line feed.
    static Event parse(std::string_view block);
    bool operator==(const Event&) const = default;
};

class EventStreamParser {
public:
    // Pending bytes without a block delimiter beyond this end the stream.
    static constexpr size_t kMaxPendingBytes = 16 * 1024 * 1024;

    class BufferOverflow : public platform::Error {
    public:
        BufferOverflow();
    };

    EventStreamParser();

    // The line separators; each written twice delimits a block.
    const std::vector<std::string>& validNewlineCharacters() const { return validNewlineCharacters_; }

    // Adds the bytes and returns the texts of the blocks now complete, in
    // order; a block that is not UTF-8 is dropped. The incomplete rest waits.
    // Throws BufferOverflow when too much waits without a delimiter.
    std::vector<std::string> append(std::string_view bytes);

    size_t pendingBytes() const { return dataBuffer_.size(); }

private:
    // The first occurrence of one delimiter kind at or after a position,
    // remembered so that no byte is searched twice.
    struct Finder {
        size_t next = std::string::npos;
        size_t scanned = 0;
    };
    size_t find(size_t kind, size_t start);

    std::vector<std::string> validNewlineCharacters_;
    std::vector<std::string> delimiters_;
    std::string dataBuffer_;
    std::vector<Finder> finders_;
};

}  // namespace quillo
