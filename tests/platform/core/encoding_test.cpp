#include <gtest/gtest.h>

#include "platform/core/base64.hpp"
#include "platform/core/json.hpp"
#include "platform/core/uuid.hpp"

using namespace platform;

namespace {

TEST(UuidTest, RandomIsVersion4AndRoundTripsAsUpperCase) {
    auto u = Uuid::random();
    auto text = u.uuidString();
    EXPECT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'z');
    EXPECT_EQ(Uuid::parse(text), u);
    EXPECT_NE(Uuid::random(), u);
    EXPECT_EQ(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->uuidString(),
              "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0"}) {
        EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
    }
}

TEST(Base64Test, EncodesDecodesAndWrapsLines) {
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Encode("f"), "Zg==");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    EXPECT_EQ(base64Encode("foo"), "Zm9v");
    std::string bytes(100, '\xAB');
    auto wrapped = base64Encode(bytes, 64);
    EXPECT_EQ(wrapped.substr(64, 2), "\r\n");
    EXPECT_EQ(base64Decode(wrapped), bytes);
    EXPECT_EQ(base64Decode("Zm8="), "fo");
    EXPECT_EQ(base64Decode("Zm8"), std::nullopt);
    EXPECT_EQ(base64Decode("Z!8="), std::nullopt);
}

TEST(JsonTest, StrictMembers) {
    auto doc = json::parse(R"({"line": 3, "text": "x", "flag": true, "ratio": 1.5, "whole": 2.0, "nothing": null})");
    EXPECT_EQ(json::require<int>(doc, "line"), 3);
    EXPECT_EQ(json::require<int>(doc, "whole"), 2);
    EXPECT_EQ(json::require<std::string>(doc, "text"), "x");
    EXPECT_EQ(json::optional<std::string>(doc, "absent"), std::nullopt);
    EXPECT_EQ(json::optional<std::string>(doc, "nothing"), std::nullopt);
    using K = json::DecodingError::Kind;
    auto kindOf = [](auto&& f) {
        try {
            f();
        } catch (const json::DecodingError& e) {
            return e.kind();
        }
        return K::dataCorrupted;
    };
    EXPECT_EQ(kindOf([&] { json::require<int>(doc, "missing"); }), K::keyNotFound);
    EXPECT_EQ(kindOf([&] { json::require<int>(doc, "text"); }), K::typeMismatch);
    EXPECT_EQ(kindOf([&] { json::require<int>(doc, "ratio"); }), K::typeMismatch);
    EXPECT_EQ(kindOf([&] { json::require<bool>(doc, "nothing"); }), K::valueNotFound);
    EXPECT_EQ(kindOf([&] { json::require<std::string>(doc, "flag"); }), K::typeMismatch);
    EXPECT_THROW({ [[maybe_unused]] auto j = json::parse("{"); }, json::DecodingError);
    try {
        json::require<int>(doc, "missing");
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "NSCocoaErrorDomain");
        EXPECT_EQ(e.code(), 4865);
    }
}

}  // namespace
