#pragma once
// Frames our own encoder would never make, written byte by byte, for tests
// of what a peer may send: little-endian numbers, length-prefixed bytes.
#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support {

struct RawFrame {
    std::string body;
    RawFrame& u8(uint8_t v) {
        body.push_back(static_cast<char>(v));
        return *this;
    }
    RawFrame& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    RawFrame& u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    RawFrame& bytes(std::string_view b) {
        u32(static_cast<uint32_t>(b.size()));
        body.append(b);
        return *this;
    }
    RawFrame& raw(std::string_view b) {
        body.append(b);
        return *this;
    }
    // The body behind its 4-byte length, as it goes on the wire.
    std::string framed() const { return RawFrame().u32(static_cast<uint32_t>(body.size())).body + body; }
};

}  // namespace testing_support
