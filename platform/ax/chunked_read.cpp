#include "platform/ax/chunked_read.hpp"

#include <algorithm>

namespace platform::ax::chunked_read {

std::optional<std::string> readWhole(size_t count, const ReadPiece& readPiece) {
    std::string whole;
    size_t piece = kFirstPiece;
    for (size_t start = 0;;) {
        const size_t end = std::min(count, start + piece);
        const auto began = Clock::current().now();
        auto read = readPiece(start, end);
        if (!read) return std::nullopt;
        whole += *read;
        if (end >= count) return whole;
        // The next piece is sized to take kPieceTime at the pace of this one.
        const auto took = std::max<Duration>(Clock::current().now() - began, std::chrono::milliseconds(1));
        const double scaled = static_cast<double>(end - start) * (static_cast<double>(kPieceTime.count()) /
                                                                   static_cast<double>(took.count()));
        piece = std::clamp(static_cast<size_t>(scaled), kSmallestPiece, kLargestPiece);
        start = end;
    }
}

}  // namespace platform::ax::chunked_read
