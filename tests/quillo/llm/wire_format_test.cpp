#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/core/json.hpp"
#include "quillo/llm/openai_api.hpp"

using namespace quillo;
using Part = OpenAIAPI::ContentPart;
using nlohmann::json;

TEST(WireFormat, encodesTheRequestWithPartsAndWithoutAbsentKeys) {
    OpenAIAPI::ChatCompletionRequest request(
        {{OpenAIAPI::MessageRequest::Role::user,
          {Part{Part::ContentType::text, "Why?", std::nullopt},
           Part{Part::ContentType::imageURL, std::nullopt, OpenAIAPI::ImageURL{"data:image/png;base64,AA=="}}}},
         {OpenAIAPI::MessageRequest::Role::assistant, {Part{Part::ContentType::text, "Because.", std::nullopt}}}},
        "gpt-4-vision-preview", 1500, 0.2);
    auto body = json::parse(request.encode());
    EXPECT_EQ(body, json::parse(R"({
        "messages": [
          {"role": "user", "content": [{"type": "text", "text": "Why?"},
                                       {"type": "image_url", "image_url": {"url": "data:image/png;base64,AA=="}}]},
          {"role": "assistant", "content": [{"type": "text", "text": "Because."}]}],
        "model": "gpt-4-vision-preview", "max_tokens": 1500, "temperature": 0.2, "stream": false})"));
    EXPECT_FALSE(body.contains("stop"));

    request.stop = std::vector<std::string>{"END"};
    EXPECT_EQ(json::parse(request.encode())["stop"], json::array({"END"}));
    request.temperature = NAN;
    EXPECT_THROW(request.encode(), platform::Error);
}

TEST(WireFormat, partsCompareByKindTextAndImage) {
    Part a{Part::ContentType::text, "x", std::nullopt};
    EXPECT_EQ(a, (Part{Part::ContentType::text, "x", std::nullopt}));
    EXPECT_NE(a, (Part{Part::ContentType::text, std::nullopt, std::nullopt}));
    EXPECT_NE(a, (Part{Part::ContentType::imageURL, "x", std::nullopt}));
}

TEST(WireFormat, decodesAnswersAndChunksIgnoringExtraKeys) {
    auto answer = OpenAIAPI::ChatCompletionResponse::decode(
        R"({"id":"c1","created":1,"choices":[{"index":0,"message":{"role":"assistant","content":"Hi"},
            "finish_reason":"stop"}],"usage":{"total_tokens":3}})");
    ASSERT_EQ(answer.choices.size(), 1u);
    EXPECT_EQ(answer.choices[0].message, (OpenAIAPI::Message{OpenAIAPI::Message::Role::assistant, "Hi"}));

    auto empty = OpenAIAPI::ChatCompletionStreamingResponse::decode(R"({"choices":[{"delta":{}}]})");
    ASSERT_EQ(empty.choices.size(), 1u);
    EXPECT_FALSE(empty.choices[0].delta.role);
    EXPECT_FALSE(empty.choices[0].delta.content);
    EXPECT_TRUE(OpenAIAPI::ChatCompletionStreamingResponse::decode(R"({"choices":[]})").choices.empty());
    auto nulls = OpenAIAPI::ChatCompletionStreamingResponse::decode(R"({"choices":[{"delta":{"role":null,"content":null}}]})");
    EXPECT_FALSE(nulls.choices[0].delta.content);

    auto error = OpenAIAPI::ChatCompletionNon200Response::decode(
        R"({"error":{"message":"Incorrect API key","type":"invalid_request_error","code":"invalid_api_key","param":null}})");
    EXPECT_EQ(error.error.message, "Incorrect API key");
    EXPECT_FALSE(error.error.param);
}

TEST(WireFormat, decodingFailsAsAWhole) {
    struct Case {
        const char* what;
        std::function<void()> decode;
    };
    std::vector<Case> cases = {
        {"chunk without delta", [] { OpenAIAPI::ChatCompletionStreamingResponse::decode(R"({"choices":[{}]})"); }},
        {"chunk with a tool role",
         [] { OpenAIAPI::ChatCompletionStreamingResponse::decode(R"({"choices":[{"delta":{"role":"tool"}}]})"); }},
        {"answer with null content",
         [] { OpenAIAPI::ChatCompletionResponse::decode(R"({"choices":[{"message":{"role":"assistant","content":null}}]})"); }},
        {"answer without choices", [] { OpenAIAPI::ChatCompletionResponse::decode(R"({"id":"x"})"); }},
        {"error with null code",
         [] { OpenAIAPI::ChatCompletionNon200Response::decode(R"({"error":{"message":"m","type":"t","code":null}})"); }},
        {"error without code",
         [] { OpenAIAPI::ChatCompletionNon200Response::decode(R"({"error":{"message":"m","type":"t"}})"); }},
        {"error with numeric code",
         [] { OpenAIAPI::ChatCompletionNon200Response::decode(R"({"error":{"message":"m","type":"t","code":401}})"); }},
        {"not JSON", [] { OpenAIAPI::ChatCompletionResponse::decode("[DONE]"); }},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(c.decode(), platform::json::DecodingError) << c.what;
    }
}
