#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// Same value and same kinds throughout (1 as unsigned and as signed compare equal).
bool sameJson(const json::Json& a, const json::Json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i.key() != j.key() || !sameJson(i.value(), j.value())) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!sameJson(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

// Reading takes a shortcut for common text; it must give what nlohmann gives,
// or fail where nlohmann fails.
TEST(JsonTest, ParseAgreesWithNlohmann) {
    std::vector<std::string> inputs = {
        R"({"filePath":"/a/B.swift","text":"let x = 1\n\tprint(\"hi\") // \\ \/ \b\f\r","cursorPosition":{"line":1,"character":0}})",
        " \t\r\n[1, -2, 0, -0, 123456789012345678, 1234567890123456789, 18446744073709551615, 18446744073709551616] ",
        R"([1.5, 2.0, 1e3, -1E-2, 0.0, 01, -, 1.])",
        R"({"a":1,"b":2,"a":3})",
        R"({"é":"ü€😀", "k":"\u00e9\ud83d\ude00", "lone":"\ud800"})",
        R"([true,false,null,[],{},[[{}]], "", "\u0000"])",
        "\"\x7f\"",
        "\"a\x01b\"",
        "\"\xc3\"",
        "\"\xe0\x80\x80\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xc0\xaf\"",
        "\xef\xbb\xbf{\"bom\":1}",
        "{\"a\":1,}",
        "[1,]",
        "{\"a\" 1}",
        "[1] x",
        "",
        "   ",
        "tru",
        "nul",
        "{\"a\":1",
        "\"\\x\"",
        "\"open",
        "/* c */ 1",
        std::string(200, '[') + std::string(200, ']'),
        "{\"text\":\"" + std::string(100000, 'x') + "\\n\"}",
        // quotes after runs of backslashes, odd and even, and one never closed
        R"(["ab\\\"c\\\", "\\", "d\u00e9\"\"e"])",
        R"("ab\"cd)",
    };
    // Runs of plain text are read in words: whatever ends a run, wherever in
    // a word it falls.
    for (size_t at = 0; at < 18; ++at) {
        for (const char* piece : {"\\\"", "\\\\", "\\n", "\x01", "\x1f", " ", "\x7f", "\xc3\xa9", "\xff", "\""}) {
            inputs.push_back("\"" + std::string(at, 'x') + piece + std::string(17 - at, 'y') + "\"");
        }
    }
    for (const auto& text : inputs) {
        SCOPED_TRACE(text.substr(0, 80));
        std::optional<json::Json> expected;
        try {
            expected = json::Json::parse(text);
        } catch (const nlohmann::json::exception&) {
        }
        if (expected) {
            EXPECT_TRUE(sameJson(json::parse(text), *expected));
        } else {
            EXPECT_THROW({ [[maybe_unused]] auto j = json::parse(text); }, json::DecodingError);
        }
    }
}

// Writing likewise, with either way of meeting bytes that are not UTF-8.
TEST(JsonTest, DumpAgreesWithNlohmann) {
    using H = json::Json::error_handler_t;
    std::vector<json::Json> values = {
        json::Json::parse(R"({"b":1,"a":[1,-2,1.5,1e300,true,false,null,{}],"c":"x","e":{}, "d":[]})"),
        std::string("quote\" backslash\\ slash/ \b\f\n\r\t \x01\x1f\x7f é€😀"),
        std::string("bad \xc3 end"),
        std::string("bad \xed\xa0\x80 surrogate \xff\xfe"),
        std::string("cut \xe2\x82"),
        json::Json::binary({1, 2, 3}),
        json::Json::object({{"text", std::string(100000, 'y') + "\n"}}),
        json::Json(),
    };
    for (size_t at = 0; at < 18; ++at) {
        for (const char* piece : {"\"", "\\", "\n", "\x01", "\x1f", " ", "\x7f", "\xc3\xa9", "\xff"}) {
            values.push_back(std::string(at, 'x') + piece + std::string(17 - at, 'y'));
        }
    }
    for (const auto& v : values) {
        for (H handler : {H::replace, H::ignore, H::strict}) {
            std::optional<std::string> expected;
            try {
                expected = v.dump(-1, ' ', false, handler);
            } catch (const nlohmann::json::exception&) {
            }
            if (expected) {
                EXPECT_EQ(json::dump(v, handler), *expected);
            } else {
                EXPECT_THROW({ [[maybe_unused]] auto s = json::dump(v, handler); }, nlohmann::json::exception);
            }
        }
    }
}

}  // namespace
