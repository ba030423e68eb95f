#pragma once
// A value hasher fed field by field (64-bit FNV-1a), so nested values hash by
// content in a fixed order.
#include <cstdint>
#include <string_view>

namespace quillo {

class Hasher {
public:
    void combine(uint64_t value) {
        for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(value >> (8 * i)));
    }
    void combine(std::string_view text) {
        combine(uint64_t(text.size()));
        for (char c : text) mix(static_cast<unsigned char>(c));
    }
    uint64_t finalize() const { return state_; }

private:
    void mix(unsigned char byte) {
        state_ ^= byte;
        state_ *= 0x100000001b3ULL;
    }
    uint64_t state_ = 0xcbf29ce484222325ULL;
};

}  // namespace quillo
