#pragma once
// A value hasher fed field by field (64-bit FNV-1a), so nested values hash by
// content in a fixed order.
#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

namespace quillo {

class Hasher {
public:
    // The value's eight bytes, lowest first. A zero byte only multiplies,
    // so the high zero bytes of a small value (a count, a case's number:
    // most of what a tree feeds) are taken in one multiplication.
    void combine(uint64_t value) {
        const int bytes = (std::bit_width(value) + 7) / 8;
        for (int i = 0; i < bytes; ++i) mix(static_cast<unsigned char>(value >> (8 * i)));
        state_ *= kPrimePowers[size_t(8 - bytes)];
    }
    void combine(std::string_view text) {
        combine(uint64_t(text.size()));
        for (char c : text) mix(static_cast<unsigned char>(c));
    }
    uint64_t finalize() const { return state_; }

private:
    static constexpr uint64_t kPrime = 0x100000001b3ULL;
    static constexpr std::array<uint64_t, 9> kPrimePowers = [] {
        std::array<uint64_t, 9> powers{1};
        for (size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * kPrime;
        return powers;
    }();

    void mix(unsigned char byte) {
        state_ ^= byte;
        state_ *= kPrime;
    }
    uint64_t state_ = 0xcbf29ce484222325ULL;
};

}  // namespace quillo
