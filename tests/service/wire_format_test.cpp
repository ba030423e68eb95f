#include "service/wire_format.hpp"

#include <gtest/gtest.h>

#include "service/prediction_conversion.hpp"

namespace quillo {
namespace {

using wire::Json;
namespace js = platform::json;

Json itemJson() {
    return Json::parse(R"({"completion":{"completionId":"c1","text":"let x = 1","score":1.5,"tokens":[],
        "decodedTokens":[],"probabilities":[],"adjustedProbabilities":[],"generatedLength":"3"},
        "range":{"startPosition":{"row":"3","col":"4"},"endPosition":{"row":"5","col":"0"}},
        "source":"COMPLETION_SOURCE_CACHE"})");
}

wire::CompletionsResponse replyWith(const Json& items) {
    Json reply = Json::parse(R"({"state":{"state":"CODEIUM_STATE_SUCCESS","message":""}})");
    if (!items.is_discarded()) reply["completionItems"] = items;
    return wire::CompletionsResponse::fromJson(reply);
}

TEST(WireFormat, completionRequestBodyHasExactlyItsKeys) {
    wire::CompletionsRequest::Body body;
    body.metadata = {"xcode", "15.0.1", "1.6.6", "key", "S", 7};
    body.document.editor_language = languageNameFromFilePath("a/b.mm");
    body.document.language = wire::languagePacketType(body.document.editor_language);
    body.document.cursor_position = {"0", std::nullopt};
    const Json j = body.toJson();
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"metadata", "document", "editor_options", "other_documents"}));
    EXPECT_TRUE(j["other_documents"].is_array() && j["other_documents"].empty());
    EXPECT_TRUE(j["metadata"]["request_id"].is_number_unsigned());
    EXPECT_EQ(j["document"]["editor_language"], "obj-c++");
    EXPECT_EQ(j["document"]["language"], 27);
    EXPECT_FALSE(j["document"]["cursor_position"].contains("col"));

    wire::HeartbeatRequest heartbeat{{body.metadata}};
    EXPECT_EQ(heartbeat.body.toJson().size(), 1u);
    EXPECT_EQ(wire::CompletionsRequest::Body::fromJson(j).toJson(), j);
}

TEST(WireFormat, completionItemsAbsentNullOrEmptyHoldNoCompletion) {
    EXPECT_FALSE(replyWith(Json(Json::value_t::discarded)).completionItems);
    EXPECT_FALSE(replyWith(Json(nullptr)).completionItems);
    EXPECT_TRUE(replyWith(Json::array()).completionItems->empty());
}

TEST(WireFormat, strictReadingOfReplies) {
    auto item = itemJson();
    auto reply = replyWith(Json::array({item}));
    EXPECT_EQ(reply.completionItems->at(0).source, wire::CompletionSource::cache);
    EXPECT_FALSE(reply.completionItems->at(0).suffix);

    struct Case {
        const char* name;
        std::function<void(Json&)> change;
    };
    const std::vector<Case> faults = {
        {"no range", [](Json& i) { i.erase("range"); }},
        {"unknown source", [](Json& i) { i["source"] = "COMPLETION_SOURCE_NEW"; }},
        {"row as number", [](Json& i) { i["range"]["startPosition"]["row"] = 3; }},
        {"null completion id", [](Json& i) { i["completion"]["completionId"] = nullptr; }},
        {"unknown part type", [](Json& i) { i["completionParts"] = Json::parse(R"([{"text":"a","offset":"0","type":"X"}])"); }},
    };
    for (auto& f : faults) {
        Json broken = item;
        f.change(broken);
        EXPECT_THROW(replyWith(Json::array({broken})), js::DecodingError) << f.name;
    }
    EXPECT_THROW(wire::CompletionsResponse::fromJson(Json::parse(R"({"state":{"state":"CODEIUM_STATE_SUCCESS"}})")),
                 js::DecodingError);
}

TEST(WireFormat, onlyTheCanceledCodeDecodesAsARefusal) {
    auto ok = wire::CompletionsInvalidResponse::fromJson(Json::parse(R"({"code":"canceled","message":"m"})"));
    EXPECT_EQ(ok.message, "m");
    EXPECT_THROW(wire::CompletionsInvalidResponse::fromJson(Json::parse(R"({"code":"cancelled","message":"m"})")),
                 js::DecodingError);
    EXPECT_THROW(wire::CompletionsInvalidResponse::fromJson(Json::parse(R"({"code":"canceled"})")), js::DecodingError);
}

TEST(LanguageNames, byExtensionOnly) {
    const std::vector<std::pair<std::string, LanguageName>> cases = {
        {"View.swift", LanguageName::swift},  {"/a/VIEW.SWIFT", LanguageName::swift},
        {"main.m", LanguageName::objc},       {"main.MM", LanguageName::objcpp},
        {"api.h", LanguageName::objc},        {"Makefile", LanguageName::plaintext},
        {"notes.txt", LanguageName::plaintext}, {"", LanguageName::plaintext},
        {"archive.tar.m", LanguageName::objc}, {"dir.swift/file", LanguageName::plaintext},
    };
    for (auto& [path, name] : cases) EXPECT_EQ(languageNameFromFilePath(path), name) << path;
    EXPECT_EQ(languageNameFromRawValue("obj-c++"), LanguageName::objcpp);
    EXPECT_FALSE(languageNameFromRawValue("Swift"));
    EXPECT_FALSE(languageNameFromRawValue("objcpp"));
}

TEST(PredictionConversion, firstItemAndItsRange) {
    auto item = wire::CompletionItem::fromJson(itemJson());
    auto second = item;
    second.completion.text = "other";
    auto p = toPrediction(std::vector{item, second});
    EXPECT_EQ(p.id, "c1");
    EXPECT_EQ(p.text, "let x = 1");
    EXPECT_EQ(p.range.start.line, 3);
    EXPECT_EQ(p.range.start.character, 4);
    EXPECT_EQ(p.range.end.line, 5);
    EXPECT_EQ(p.range.end.character, 0);

    item.range.endPosition.reset();
    p = toPrediction(std::vector{item});
    EXPECT_EQ(p.range.end.line, 3);
    EXPECT_EQ(p.range.end.character, 0);

    item.range.startPosition.reset();
    item.range.endPosition = wire::DocumentPosition{"7", std::nullopt};
    p = toPrediction(std::vector{item});
    EXPECT_EQ(p.range.start.line, 0);
    EXPECT_EQ(p.range.end.line, 7);

    EXPECT_THROW(toPrediction(std::nullopt), PredictionError);
    EXPECT_THROW(toPrediction(std::vector<wire::CompletionItem>{}), PredictionError);
}

TEST(PredictionConversion, wholeNumbers) {
    EXPECT_EQ(parseWholeNumber("+3"), 3);
    EXPECT_EQ(parseWholeNumber("-1"), -1);
    EXPECT_EQ(parseWholeNumber("-9223372036854775808"), INT64_MIN);
    for (auto bad : {"abc", " 1", "", "+", "1.0", "9223372036854775808"}) EXPECT_FALSE(parseWholeNumber(bad)) << bad;
}

}  // namespace
}  // namespace quillo
