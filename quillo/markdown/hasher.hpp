#pragma once
// A value hasher fed field by field, so nested values hash by content in a
// fixed order. Values are 64-bit FNV-1a over their bytes; texts, most of
// what an answer feeds, go eight bytes at a time. Hashes live only in
// memory, compared with ones made earlier in the same process.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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
    // The length, then the text a word of eight bytes at a time, the last
    // one padded with zeros (the length tells the padding from the text).
    void combine(std::string_view text) {
        combine(uint64_t(text.size()));
        const char* at = text.data();
        const char* end = at + text.size();
        for (; end - at >= 8; at += 8) {
            uint64_t word;
            std::memcpy(&word, at, 8);
            mixWord(word);
        }
        if (at != end) {
            uint64_t last = 0;
            std::memcpy(&last, at, size_t(end - at));
            mixWord(last);
        }
    }
    uint64_t finalize() const { return state_; }

private:
    static constexpr uint64_t kPrime = 0x100000001b3ULL;
    static constexpr std::array<uint64_t, 9> kPrimePowers = [] {
        std::array<uint64_t, 9> powers{1};
        for (size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * kPrime;
        return powers;
    }();
    // Odd, with its bits spread (2^64 over the golden ratio).
    static constexpr uint64_t kWordMultiplier = 0x9e3779b97f4a7c15ULL;

    void mix(unsigned char byte) {
        state_ ^= byte;
        state_ *= kPrime;
    }
    // A multiplication carries a word's bits only upwards; folding the high
    // half down lets a difference in a word's last bytes reach every bit of
    // the state by the next word. Both steps can be undone, so two states
    // that differ stay apart.
    void mixWord(uint64_t word) {
        state_ = (state_ ^ word) * kWordMultiplier;
        state_ ^= state_ >> 32;
    }
    uint64_t state_ = 0xcbf29ce484222325ULL;
};

}  // namespace quillo
