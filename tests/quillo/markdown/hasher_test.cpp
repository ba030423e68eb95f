#include "quillo/markdown/hasher.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// 64-bit FNV-1a over the value's eight bytes, lowest first, one at a time.
uint64_t byteByByte(uint64_t state, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        state ^= (value >> (8 * i)) & 0xff;
        state *= 0x100000001b3ULL;
    }
    return state;
}

}  // namespace

// Hashes are compared with ones made earlier in the process (a block's last
// hash): a value hashes as FNV-1a over its eight bytes whatever its size.
TEST(Hasher, aValueHashesAsItsEightBytesWhateverItsSize) {
    const uint64_t values[] = {0, 1, 0x7f, 0x80, 0xff, 0x100, 0x1234, 0xffffff, 0x100000000ULL,
                               0x00ff00ff00ff00ffULL, 0x0100000000000000ULL, UINT64_MAX};
    for (uint64_t value : values) {
        quillo::Hasher hasher;
        hasher.combine(uint64_t(42));
        hasher.combine(value);
        EXPECT_EQ(hasher.finalize(), byteByByte(byteByByte(0xcbf29ce484222325ULL, 42), value)) << value;
    }
}
