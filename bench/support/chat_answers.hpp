#pragma once
// The answers of a plain chat, the same for every bench that fills a thread:
// code, a styled paragraph, a nested list, by turns.
#include <string>

namespace bench_support {

inline std::string plainAnswer(int i) {
    switch (i % 3) {
    case 0:
        return "Here is how:\n\n```swift\nfor item in items {\n    print(item)\n}\n```\n\nIt prints item " +
               std::to_string(i) + ".";
    case 1:
        return "A paragraph with **bold**, `code` and a [link](https://example.com), number " + std::to_string(i) +
               ", long enough to wrap over a few lines of the chat window.";
    default:
        return "- first point\n- second point\n  - nested point\n- third point";
    }
}

}  // namespace bench_support
