#pragma once
// The event-stream text format: the parser that cuts received bytes into
// blocks, and one parsed event.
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

    // Parses the text of one block: fields "name: value" per line (lines end
    // at CR LF, LF or CR), repeated fields joined with a line feed.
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

    // Adds the bytes and returns the texts of the blocks now complete, in
    // order. Lines end at CR LF, LF or CR, and an empty line ends a block;
    // bytes that are not UTF-8 read as U+FFFD. The incomplete rest waits.
    // Throws BufferOverflow when too much waits without a block's end.
    std::vector<std::string> append(std::string_view bytes);

    size_t pendingBytes() const { return dataBuffer_.size(); }

private:
    // The bytes of the block not yet complete.
    std::string dataBuffer_;
    // Where the search for the next line end goes on.
    size_t scanned_ = 0;
    size_t lineStart_ = 0;
    // The end of the block's last line, without its line end.
    size_t blockTextEnd_ = 0;
    // The last piece ended with a CR, whose LF may come first in the next.
    bool afterCR_ = false;
};

}  // namespace quillo
