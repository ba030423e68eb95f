#include <gtest/gtest.h>

#include "platform/core/logger.hpp"

using namespace platform;

namespace {

struct FormatCase {
    const char* name;
    const char* format;
    std::vector<LogArg> args;
    const char* expected;
};

TEST(LoggerTest, FormatsWithPrivacyRules) {
    const std::vector<FormatCase> cases = {
        {"public text", "taskId=%{public}s.", {"ABC"}, "taskId=ABC."},
        {"private by default", "error=%@", {"secret"}, "error=<private>"},
        {"explicit private", "key=%{private}s", {"k"}, "key=<private>"},
        {"numbers are public", "n=%d u=%lu", {42, 7ul}, "n=42 u=7"},
        {"private number", "n=%{private}d", {42}, "n=<private>"},
        {"bool flag", "nil?=%{bool}d", {true}, "nil?=true"},
        {"BOOL flag", "ok=%{BOOL}d", {false}, "ok=NO"},
        {"percent", "100%% done", {}, "100% done"},
        {"object public", "e=%{public}@", {"Err"}, "e=Err"},
        {"missing arg", "x=%d", {}, "x=(missing)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Logger::format(c.format, c.args), c.expected) << c.name;
    }
}

TEST(LoggerTest, CaptureSeesExactTextsLevelsAndCategories) {
    LogCapture capture;
    Logger log("com.tollwick.vrex", "xpc");
    log.info("XPC service getCompletion v2, taskId=%{public}s.", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    log.error("XPC service error=%@", "details");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "XPC service getCompletion v2, taskId=E621E1F8-C36C-495A-93FC-0C247A3E6E5F.");
    EXPECT_EQ(records[0].level, LogLevel::info);
    EXPECT_EQ(records[0].category, "xpc");
    EXPECT_EQ(records[1].message, "XPC service error=<private>");
    EXPECT_EQ(records[1].level, LogLevel::error);
}

TEST(LoggerTest, PrintedLinesKeepTextPrivateUnlessADeveloperRevealsIt) {
    PrintCapture printed;
    printLine("Message persisted. id=%{public}s text=%s chars=%lu", "ID-1", "what I asked", 12ul);
    Logger::setRevealsPrivate(true);
    printLine("Message persisted. id=%{public}s text=%s chars=%lu", "ID-1", "what I asked", 12ul);
    Logger::setRevealsPrivate(false);
    EXPECT_EQ(printed.lines(), (std::vector<std::string>{"Message persisted. id=ID-1 text=<private> chars=12",
                                                         "Message persisted. id=ID-1 text=what I asked chars=12"}));
}

}  // namespace
