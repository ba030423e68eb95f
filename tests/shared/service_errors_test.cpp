#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/logger.hpp"
#include "shared/completion_model.hpp"
#include "shared/service_errors.hpp"

using namespace quillo;
using platform::ErrorObject;

namespace {

TEST(HalvaneErrorTest, ErrorObjectOfEachCase) {
    struct Case {
        HalvaneError error;
        int64_t code;
        const char* description;
    };
    for (const auto& c : {Case{HalvaneError::serverNotReady, 0, "serverNotReady"},
                          Case{HalvaneError::errorStringNotHandled, 1, "errorStringNotHandled"},
                          Case{HalvaneError::unknownError, 2, "unknownError"}}) {
        SCOPED_TRACE(c.description);
        ErrorObject object = nsError(c.error);
        EXPECT_EQ(object.domain, "com.tollwick.vrex");
        EXPECT_EQ(object.code, c.code);
        EXPECT_EQ(object.localizedDescription(), c.description);
        EXPECT_EQ(object.userInfo.size(), 1u);
    }
}

TEST(HalvaneErrorTest, FromRawValue) {
    EXPECT_EQ(halvaneErrorFromRawValue(0), HalvaneError::serverNotReady);
    EXPECT_EQ(halvaneErrorFromRawValue(1), HalvaneError::errorStringNotHandled);
    EXPECT_EQ(halvaneErrorFromRawValue(2), HalvaneError::unknownError);
    EXPECT_EQ(halvaneErrorFromRawValue(3), std::nullopt);
    EXPECT_EQ(halvaneErrorFromRawValue(-1), std::nullopt);
}

TEST(ErrorReductionTest, FilterReplacesOnlyWhatTheTransportCannotCarry) {
    ErrorObject error("SomeDomain", 42, "went wrong");
    error.userInfo["text"] = "kept";
    error.userInfo["number"] = 7;
    error.userInfo["bytes"] = nlohmann::json::binary({0x00, 0xFF});
    error.userInfo["list"] = {1, "two", nullptr};
    error.userInfo["badText"] = "caf\xE9";
    error.userInfo["nested"] = {{"inner", NAN}};

    platform::LogCapture logs;
    ErrorObject filtered = error_object::filterNonSecureCoding(error);

    EXPECT_EQ(filtered.domain, "SomeDomain");
    EXPECT_EQ(filtered.code, 42);
    EXPECT_EQ(filtered.localizedDescription(), "went wrong");
    for (const char* key : {"text", "number", "bytes", "list"}) EXPECT_EQ(filtered.userInfo[key], error.userInfo[key]);
    EXPECT_EQ(filtered.userInfo["badText"], "Object did not conform to NSSecureCoding");
    EXPECT_EQ(filtered.userInfo["nested"], "Object did not conform to NSSecureCoding");
    EXPECT_EQ(filtered.userInfo.size(), error.userInfo.size());

    auto records = logs.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "filterNonSecureCoding key=badText does not conform to NSSecureCoding");
    EXPECT_EQ(records[1].message, "filterNonSecureCoding key=nested does not conform to NSSecureCoding");
    EXPECT_EQ(records[0].level, platform::LogLevel::error);
    EXPECT_EQ(records[0].category, "xpc");
}

TEST(ErrorReductionTest, FilterOfEmptyUserInformationLogsNothing) {
    platform::LogCapture logs;
    ErrorObject filtered = error_object::filterNonSecureCoding(ErrorObject("D", -3));
    EXPECT_EQ(filtered, ErrorObject("D", -3));
    EXPECT_TRUE(filtered.userInfo.empty());
    EXPECT_TRUE(logs.records().empty());
}

TEST(ErrorReductionTest, FromKeepsDomainCodeAndDescriptionOnly) {
    ErrorObject error("NSURLErrorDomain", -1004, "Could not connect to the server.");
    error.userInfo["NSErrorFailingURLStringKey"] = "http://127.0.0.1:1/";
    error.userInfo["payload"] = nlohmann::json::binary({1, 2, 3});

    platform::LogCapture logs;
    ErrorObject reduced = error_object::from(error);
    EXPECT_EQ(reduced, ErrorObject("NSURLErrorDomain", -1004, "Could not connect to the server."));
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"NSError++ from() enter", "NSError++ from() error is NSError"}));
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.level, platform::LogLevel::info) << "routine steps are not errors";
        EXPECT_EQ(r.category, "xpc");
    }
}

TEST(ErrorReductionTest, FromBridgesEveryKindOfError) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        ErrorObject expected;
    };
    const std::vector<Case> cases = {
        {"own error type", std::make_exception_ptr(PredictionError()),
         ErrorObject("Shared.PredictionError", 0,
                     "The operation couldn\u2019t be completed. (Shared.PredictionError error 0.)")},
        {"platform error", std::make_exception_ptr(platform::Error("Codeium.CodeiumError", 3, "not ready")),
         ErrorObject("Codeium.CodeiumError", 3, "not ready")},
        {"standard exception", std::make_exception_ptr(std::runtime_error("boom")),
         ErrorObject("std::runtime_error", 1, "boom")},
        {"not an exception class", std::make_exception_ptr(17),
         ErrorObject("int", 1, "The operation couldn\u2019t be completed. (int error 1.)")},
        {"decoding error", std::make_exception_ptr(platform::json::DecodingError(
                                                       platform::json::DecodingError::Kind::keyNotFound, "range")),
         ErrorObject("NSCocoaErrorDomain", 4865, "The data couldn\u2019t be read because it is missing.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorObject reduced = error_object::from(c.error);
        EXPECT_EQ(reduced.domain, c.expected.domain);
        EXPECT_EQ(reduced.code, c.expected.code);
        EXPECT_EQ(reduced.localizedDescription(), c.expected.localizedDescription());
        EXPECT_EQ(reduced.userInfo.size(), 1u);
    }
}

}  // namespace
