#include <gtest/gtest.h>

#include "platform/core/shared_text.hpp"

namespace {

using platform::SharedText;

// What a builder handed out keeps its bytes while the builder goes on, also
// past its buffer; while the buffer has room, the texts share their bytes,
// and a part shares its text's.
TEST(SharedTextTest, TextsOfABuilderKeepTheirBytesAndShareThem) {
    platform::SharedTextBuilder builder;
    EXPECT_TRUE(builder.text().empty());
    builder.append("abc");
    const SharedText first = builder.text();
    builder.append("def");
    const SharedText second = builder.text();
    EXPECT_EQ(first, "abc");
    EXPECT_EQ(second, "abcdef");
    EXPECT_EQ(first.data(), second.data());
    EXPECT_TRUE(second.startsWith(first));
    EXPECT_FALSE(second.startsWith(SharedText("abd")));

    const std::string more(100'000, 'x');
    builder.append(more);
    const SharedText grown = builder.text();
    EXPECT_EQ(second, "abcdef");
    EXPECT_EQ(grown, "abcdef" + more);
    EXPECT_TRUE(grown.startsWith(second));
    const SharedText part = grown.substr(6);
    EXPECT_EQ(part.data(), grown.data() + 6);
    EXPECT_EQ(part, more);
    EXPECT_EQ(grown.substr(200'000), "");
}

}  // namespace
