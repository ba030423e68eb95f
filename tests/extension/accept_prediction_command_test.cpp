#include "extension/accept_prediction_command.hpp"
#include "extension/source_editor_extension.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "shared/preferences.hpp"
#include "tests/extension/service_fixture.hpp"

using platform::ErrorObject;
using platform::xcodekit::SourceEditorCommandInvocation;
using platform::xcodekit::SourceTextLines;
using platform::xcodekit::SourceTextRange;
using quillo::AcceptPredictionCommand;
using Lines = std::vector<std::string>;

namespace {

const char* kGetMostRecent = "getMostRecentPredictionWith:";

Lines numbered(int count) {
    Lines lines;
    for (int i = 0; i < count; ++i) lines.push_back("line " + std::to_string(i) + "\n");
    return lines;
}

// What the completion handler was called with, from whichever thread.
struct Completions : std::enable_shared_from_this<Completions> {
    std::mutex mutex;
    std::vector<std::optional<ErrorObject>> calls;

    platform::xcodekit::CompletionHandler handler() {
        return [self = shared_from_this()](std::optional<ErrorObject> error) {
            std::lock_guard lock(self->mutex);
            self->calls.push_back(std::move(error));
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    std::optional<ErrorObject> first() {
        std::lock_guard lock(mutex);
        return calls.at(0);
    }
};

class ExtensionAgainstService : public testing_support::ServiceFixture {
protected:
    void perform(Lines lines = numbered(10)) {
        invocation_->commandIdentifier = "com.tollwick.vrex.XcodeExtension.AcceptPredictionCommand";
        invocation_->buffer.lines = SourceTextLines(std::move(lines));
        invocation_->buffer.selections = {{{0, 0}, {0, 0}}};
        command_->perform(invocation_, completions_->handler());
    }

    bool completed() {
        return time_.runUntil([&] { return completions_->count() > 0; });
    }
    int proxyRequests() { return count("XPC getProxy"); }

    std::shared_ptr<AcceptPredictionCommand> command_ = std::make_shared<AcceptPredictionCommand>();
    std::shared_ptr<SourceEditorCommandInvocation> invocation_ = std::make_shared<SourceEditorCommandInvocation>();
    std::shared_ptr<Completions> completions_ = std::make_shared<Completions>();
};

using AcceptCommand = ExtensionAgainstService;
using ExtensionLaunch = ExtensionAgainstService;

const std::string kPrediction = R"({"id":"p1","text":"let x = 1\nlet y = 2","range":{"start":{"line":3,"character":4},"end":{"line":4,"character":0}}})";

Lines predicted() {
    Lines lines = numbered(10);
    lines.erase(lines.begin() + 3, lines.begin() + 5);
    lines.insert(lines.begin() + 3, {"let x = 1\n", "let y = 2\n"});
    return lines;
}

}  // namespace

TEST_F(AcceptCommand, fastReplyEditsOnceCompletesOnceAndSendsNoRetry) {
    startService();
    cache(kPrediction);
    perform();
    ASSERT_TRUE(completed());
    EXPECT_EQ(completions_->first(), std::nullopt);
    EXPECT_EQ(invocation_->buffer.lines.all(), predicted());
    EXPECT_EQ(invocation_->buffer.selections, (std::vector<SourceTextRange>{{{4, 9}, {4, 9}}}));
    EXPECT_TRUE(command_->didConnect());

    time_.advance(platform::seconds(6));  // past the retry and the time limit
    EXPECT_EQ(completions_->count(), 1u);
    EXPECT_EQ(service_->count(kGetMostRecent), 1);
    EXPECT_EQ(invocation_->buffer.lines.all(), predicted());
    EXPECT_TRUE(logs_.contains("Extension AcceptPredictionCommand perform v11"));
    EXPECT_TRUE(logs_.contains("Extension AcceptPredictionCommand Invocation buffer lines count before = 10"));
    EXPECT_TRUE(logs_.contains("Extension AcceptPredictionCommand Invocation buffer lines count after = 10"));
    EXPECT_TRUE(logs_.contains("Extension AcceptPredictionCommand applied prediction"));
    EXPECT_TRUE(prints_.contains(
        "Prediction(id: \"p1\", text: <private>, range: SelectionRange(start: CursorPosition(line: 3, "
        "character: 4), end: CursorPosition(line: 4, character: 0)))"));
}

TEST_F(AcceptCommand, withoutServiceAsksForAProxyTwiceAndTimesOutAfterFiveSeconds) {
    perform();
    ASSERT_TRUE(time_.settle());
    EXPECT_EQ(proxyRequests(), 1);
    time_.advance(platform::seconds(0.2));
    EXPECT_EQ(proxyRequests(), 2);
    time_.advance(platform::seconds(4.7));
    EXPECT_EQ(completions_->count(), 0u);
    time_.advance(platform::seconds(0.1));
    ASSERT_EQ(completions_->count(), 1u);
    auto error = completions_->first();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "Quillo_Extension.AcceptPredictionCommand.AcceptPredictionCommandError");
    EXPECT_EQ(error->code, 0);
    EXPECT_EQ(invocation_->buffer.lines.all(), numbered(10));

    time_.advance(platform::seconds(10));
    EXPECT_EQ(completions_->count(), 1u);
    EXPECT_EQ(proxyRequests(), 2);
}

TEST_F(AcceptCommand, withoutCachedPredictionCompletesWithNone) {
    startService();
    perform();
    ASSERT_TRUE(completed());
    EXPECT_EQ(completions_->first(), std::nullopt);
    EXPECT_EQ(invocation_->buffer.lines.all(), numbered(10));
    EXPECT_EQ(invocation_->buffer.selections, (std::vector<SourceTextRange>{{{0, 0}, {0, 0}}}));
    EXPECT_TRUE(logs_.contains("Extension AcceptPredictionCommand getMostRecentPrediction returned nil"));
    time_.advance(platform::seconds(6));
    EXPECT_EQ(completions_->count(), 1u);
}

TEST_F(AcceptCommand, replyThatIsNoPredictionFailsWithTheDecodingError) {
    startService();
    cache(R"({"id":"p1","text":"x"})");
    perform();
    ASSERT_TRUE(completed());
    auto error = completions_->first();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "NSCocoaErrorDomain");
    EXPECT_EQ(error->code, 4865);
    EXPECT_TRUE(logs_.contains("Extension error=<private>"));
    EXPECT_EQ(invocation_->buffer.lines.all(), numbered(10));
}

TEST_F(AcceptCommand, predictionPastTheBufferFailsWithTheRefusal) {
    startService();
    cache(R"({"id":"p1","text":"x","range":{"start":{"line":12,"character":0},"end":{"line":12,"character":0}}})");
    perform();
    ASSERT_TRUE(completed());
    auto error = completions_->first();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "Quillo_Extension.BufferUpdateError");
    EXPECT_EQ(error->localizedDescription(), "Extension applyPrediction completion start range is out of bounds");
    EXPECT_EQ(invocation_->buffer.lines.all(), numbered(10));
    EXPECT_FALSE(logs_.contains("Extension AcceptPredictionCommand applied prediction"));
}

TEST_F(ExtensionLaunch, setsTheInstalledFlagOnceAndMakesTheTestCall) {
    startService();
    ASSERT_FALSE(quillo::Preferences::isExtensionInstalled());
    quillo::SourceEditorExtension extension;
    extension.extensionDidFinishLaunching();
    // Written without waiting for the service.
    EXPECT_TRUE(quillo::Preferences::isExtensionInstalled());
    ASSERT_TRUE(time_.runUntil([&] { return logs_.contains("Extension reply from XPC performCalculation = 8"); }));
    EXPECT_TRUE(logs_.contains("Extension extensionDidFinishLaunching v11"));
    EXPECT_TRUE(logs_.contains("Extension isExtensionInstalled set to true"));

    logs_.clear();
    extension.extensionDidFinishLaunching();  // the next launch finds the flag set
    EXPECT_TRUE(quillo::Preferences::isExtensionInstalled());
    EXPECT_FALSE(logs_.contains("Extension isExtensionInstalled set to true"));
    ASSERT_TRUE(time_.runUntil([&] { return service_->count("performCalculationWithFirstNumber:secondNumber:with:") == 2; }));
}

TEST_F(ExtensionLaunch, setsTheInstalledFlagWhenTheServiceCannotBeReachedAndGivesUpTheTestCall) {
    quillo::SourceEditorExtension extension;
    extension.extensionDidFinishLaunching();
    EXPECT_TRUE(quillo::Preferences::isExtensionInstalled());
    // The test call asks for the service, once more two seconds after a
    // reload, then ends: nothing is left retrying.
    ASSERT_TRUE(time_.settle());
    EXPECT_EQ(count("XPC getProxyImpl"), 1);
    time_.advance(platform::seconds(2));
    EXPECT_EQ(count("XPC getProxyImpl"), 2);
    EXPECT_EQ(count(kInvalidated), 2);
    time_.advance(platform::seconds(10));
    EXPECT_EQ(count("XPC getProxyImpl"), 2);
}

namespace {
// Three lines in place of one: applied twice, it would add four lines.
const std::string kGrowingPrediction =
    R"({"id":"p2","text":"a\nb\nc","range":{"start":{"line":3,"character":0},"end":{"line":3,"character":0}}})";
const char* kDropped = "Extension AcceptPredictionCommand reply after the command finished, dropped";

Lines grown() {
    Lines lines = numbered(10);
    lines.erase(lines.begin() + 3);
    lines.insert(lines.begin() + 3, {"a\n", "b\n", "c\n"});
    return lines;
}
}  // namespace

TEST_F(AcceptCommand, slowFirstReplyIsAskedAgainAndOnlyTheFirstAnswerCounts) {
    startService();
    cache(kGrowingPrediction);
    service_->holdPredictionReplies(true);
    perform();
    ASSERT_TRUE(time_.runUntil([&] { return service_->heldCount() == 1; }));
    time_.advance(platform::seconds(0.2));
    ASSERT_TRUE(time_.runUntil([&] { return service_->heldCount() == 2; }));

    service_->releaseHeld(kGrowingPrediction, std::nullopt);
    service_->releaseHeld(kGrowingPrediction, std::nullopt);
    ASSERT_TRUE(time_.runUntil([&] { return count(kDropped) == 1; }));
    EXPECT_EQ(completions_->count(), 1u);
    EXPECT_EQ(completions_->first(), std::nullopt);
    EXPECT_EQ(invocation_->buffer.lines.all(), grown());

    time_.advance(platform::seconds(5));
    EXPECT_EQ(completions_->count(), 1u);
    EXPECT_EQ(service_->count(kGetMostRecent), 2);
}

TEST_F(AcceptCommand, replyAfterTheTimeLimitIsDropped) {
    startService();
    cache(kGrowingPrediction);
    service_->holdPredictionReplies(true);
    perform();
    time_.advance(platform::seconds(5));
    ASSERT_EQ(completions_->count(), 1u);
    EXPECT_EQ(completions_->first()->domain, AcceptPredictionCommand::AcceptPredictionCommandError::kDomain);

    ASSERT_TRUE(time_.runUntil([&] { return service_->heldCount() == 2; }));
    service_->releaseHeld(kGrowingPrediction, std::nullopt);
    service_->releaseHeld(std::nullopt, ErrorObject("Late.Error", 1, "too late"));
    ASSERT_TRUE(time_.runUntil([&] { return count(kDropped) == 2; }));
    EXPECT_EQ(completions_->count(), 1u);
    EXPECT_EQ(invocation_->buffer.lines.all(), numbered(10));
}

TEST_F(AcceptCommand, serviceErrorReplyFailsTheCommandUnchanged) {
    startService();
    service_->holdPredictionReplies(true);
    perform();
    ASSERT_TRUE(time_.runUntil([&] { return service_->heldCount() == 1; }));
    service_->releaseHeld(std::nullopt, ErrorObject("com.tollwick.vrex", 2, "unknownError"));
    ASSERT_TRUE(completed());
    EXPECT_EQ(completions_->first(), ErrorObject("com.tollwick.vrex", 2, "unknownError"));
    EXPECT_EQ(invocation_->buffer.lines.all(), numbered(10));
}

TEST_F(AcceptCommand, lostConnectionIsNoReplyAndTheRetryStillApplies) {
    startService();
    cache(kGrowingPrediction);
    service_->holdPredictionReplies(true);
    perform();
    ASSERT_TRUE(time_.runUntil([&] { return service_->heldCount() == 1; }));
    service_->stop();  // the service goes away before it answers
    ASSERT_TRUE(time_.runUntil([&] {
        return count("Extension AcceptPredictionCommand request failed: " +
                     platform::xpc::connectionInterrupted().localizedDescription()) == 1;
    }));
    EXPECT_EQ(completions_->count(), 0u);
    EXPECT_FALSE(command_->didConnect());

    service_->holdPredictionReplies(false);
    service_->start();
    time_.advance(platform::seconds(4.9));  // the retry waits for the client's repair, then asks again
    ASSERT_TRUE(completed());
    EXPECT_EQ(completions_->first(), std::nullopt);
    EXPECT_EQ(invocation_->buffer.lines.all(), grown());
}
