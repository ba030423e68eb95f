#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/task.hpp"
#include "quillo/xcode/extension_button_detector.hpp"
#include "tests/quillo/xcode/xcode_fixture.hpp"

namespace quillo::testing {
namespace {

using platform::seconds;
using platform::ax::AXErrorCode;
using Result = XcodeExtensionButtonDetectorResult;
using StatusCase = ExtensionMenuButtonStatusError::Case;

class ExtensionButtonDetectorTest : public XcodeFixture {
protected:
    void makeDetector() {
        if (!tracker) makeTracker();
        detector = std::make_unique<XcodeExtensionButtonDetector>();
    }

    platform::Task<Result> ask(bool shouldWaitLong) {
        return platform::Task<Result>::run([this, shouldWaitLong] { return detector->waitForButtonDetectorResult(shouldWaitLong); });
    }

    long logCount(std::string_view message) const {
        auto all = logs.messages();
        return std::count(all.begin(), all.end(), message);
    }

    StatusCase oneShotError() {
        try {
            detector->getExtensionMenuButtonDetectorResult();
        } catch (const ExtensionMenuButtonStatusError& e) {
            return e.errorCase();
        }
        ADD_FAILURE() << "no error";
        return StatusCase::axAppIsNil;
    }

    ~ExtensionButtonDetectorTest() override {
        time.advance(seconds(60));  // lets every search end before the detector goes
    }

    std::unique_ptr<XcodeExtensionButtonDetector> detector;
};

TEST(ExtensionButtonDetectorResultTest, RawValuesRoundTrip) {
    for (auto r : {Result::enabled, Result::disabled, Result::notFound}) {
        EXPECT_EQ(xcodeExtensionButtonDetectorResult(rawValue(r)), r);
    }
    EXPECT_EQ(rawValue(Result::notFound), "notFound");
    EXPECT_FALSE(xcodeExtensionButtonDetectorResult("Enabled"));
}

TEST_F(ExtensionButtonDetectorTest, WithoutXcodeTheWaitEndsAtOnceAndTheOneShotLookFails) {
    makeDetector();
    auto task = ask(false);
    time.settle();
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.value(), Result::notFound);
    EXPECT_TRUE(logs.contains("XcodeExtensionButtonDetector waitForMenuBar xcodeApp is nil"));
    EXPECT_TRUE(detector->didWait());

    EXPECT_EQ(oneShotError(), StatusCase::axAppIsNil);
    auto oneShot = ask(false);
    time.settle();
    EXPECT_THROW(oneShot.value(), ExtensionMenuButtonStatusError);
    EXPECT_TRUE(logs.contains(
        "XcodeExtensionButtonDetector waitForButtonDetectorResult getExtensionMenuButtonDetectorResult error=axAppIsNil"));
}

TEST_F(ExtensionButtonDetectorTest, FindsAMenuBarThatAppearsLate) {
    xcode.withholdMenuBar();
    startXcodeWithFile("/src/a.swift", "a\n", 0);
    makeDetector();
    auto task = ask(false);
    time.advance(seconds(2));
    EXPECT_FALSE(task.isFinished());
    xcode.showMenuBar();
    time.advance(seconds(0.5));
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.value(), Result::enabled);
    EXPECT_TRUE(logs.contains("XcodeExtensionButtonDetector waitForButtonEnabled waitForButtonEnabledTask - isEnabled returned true."));
}

// The submenu's limit counts from the moment the menu bar is found; the
// wait for the menu bar comes on top.
TEST_F(ExtensionButtonDetectorTest, SubmenuLimitStartsWhenTheMenuBarIsFound) {
    xcode.withholdMenuBar();
    xcode.launch();
    time.settle();
    makeDetector();
    auto task = ask(false);
    time.advance(seconds(3));
    xcode.showMenuBar();  // seen at the poll of 3.5 s
    time.advance(seconds(4.4));
    EXPECT_FALSE(task.isFinished());
    time.advance(seconds(0.1));
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.value(), Result::notFound);
}

struct LimitCase {
    std::string name;
    bool shouldWaitLong;
    bool menuBar;
    std::optional<bool> extensionEnabled;  // none: not installed
    double endsAfter;
    Result result;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class DetectorLimitTest : public ExtensionButtonDetectorTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DetectorLimitTest, GivesUpAtItsLimit) {
    const auto& c = GetParam();
    if (!c.menuBar) xcode.withholdMenuBar();
    xcode.launch();
    if (c.extensionEnabled) xcode.installExtension(*c.extensionEnabled);
    time.settle();
    makeDetector();
    auto task = ask(c.shouldWaitLong);
    time.advance(seconds(c.endsAfter - 0.1));
    EXPECT_FALSE(task.isFinished());
    time.advance(seconds(0.1));
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.value(), c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, DetectorLimitTest,
                         ::testing::Values(LimitCase{"SubmenuAbsentShort", false, true, std::nullopt, 4.0, Result::notFound},
                                           LimitCase{"SubmenuAbsentLong", true, true, std::nullopt, 15.0, Result::notFound},
                                           LimitCase{"NoMenuBar", false, false, true, 15.0, Result::notFound},
                                           LimitCase{"Disabled", false, true, false, 5.0, Result::disabled}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST_F(ExtensionButtonDetectorTest, ASubmenuThatBecomesEnabledIsSeenAtTheNextPoll) {
    xcode.launch();
    xcode.installExtension(false);
    makeDetector();
    auto task = ask(false);
    time.advance(seconds(1.2));
    xcode.setExtensionEnabled(true);
    time.advance(seconds(0.2));
    EXPECT_FALSE(task.isFinished());
    time.advance(seconds(0.1));
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.value(), Result::enabled);
}

TEST_F(ExtensionButtonDetectorTest, OverlappingCallsShareOneSearchWithTheFirstCallsLimit) {
    xcode.launch();
    makeDetector();
    auto first = ask(false);
    time.settle();
    auto second = ask(true);
    time.advance(seconds(4));
    ASSERT_TRUE(first.isFinished());
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(first.value(), Result::notFound);
    EXPECT_EQ(second.value(), Result::notFound);
    EXPECT_EQ(logCount("XcodeExtensionButtonDetector extensionMenuSearchTask enter. Will wait up to 4.000000 seconds."), 1);
    EXPECT_EQ(logCount("XcodeExtensionButtonDetector waitForMenuBarTask enter. Will wait up to 15.000000 seconds."), 1);
}

TEST_F(ExtensionButtonDetectorTest, AfterAWaitLooksOnceUntilXcodeQuits) {
    startXcodeWithFile("/src/a.swift", "a\n", 0);
    makeDetector();
    auto first = ask(false);
    time.settle();
    EXPECT_EQ(first.value(), Result::enabled);

    xcode.setExtensionEnabled(false);
    auto oneShot = ask(false);
    time.settle();
    ASSERT_TRUE(oneShot.isFinished());
    EXPECT_EQ(oneShot.value(), Result::disabled);
    EXPECT_EQ(logCount("XcodeExtensionButtonDetector waitForButtonDetectorResult didWait=true"), 1);

    // A long wait searches again; every search ends at its first try.
    xcode.setExtensionEnabled(true);
    auto again = ask(true);
    time.settle();
    ASSERT_TRUE(again.isFinished());
    EXPECT_EQ(again.value(), Result::enabled);
    EXPECT_EQ(logCount("XcodeExtensionButtonDetector waitForButtonDetectorResult didWait=false"), 2);

    xcode.terminate();
    time.settle();
    EXPECT_FALSE(detector->didWait());
    EXPECT_TRUE(logs.contains("xcodeDidTerminate XcodeExtensionButtonDetector calling reset()"));
    xcode.launch();
    xcode.installExtension(true);
    time.settle();
    auto afterRestart = ask(false);
    time.settle();
    EXPECT_EQ(afterRestart.value(), Result::enabled);
    EXPECT_EQ(logCount("XcodeExtensionButtonDetector waitForButtonDetectorResult didWait=false"), 3);
}

TEST_F(ExtensionButtonDetectorTest, OneShotLookReportsWhatIsMissing) {
    startXcodeWithFile("/src/a.swift", "a\n", 0);
    makeDetector();
    EXPECT_EQ(detector->getExtensionMenuButtonDetectorResult(), Result::enabled);

    xcode.fail(Part::extensionMenu, "AXEnabled", AXErrorCode::cannotComplete);
    EXPECT_EQ(detector->getExtensionMenuButtonDetectorResult(), Result::disabled);
    xcode.removeExtension();
    EXPECT_EQ(detector->getExtensionMenuButtonDetectorResult(), Result::notFound);
    xcode.fail(Part::editorMenu, "AXTitle", AXErrorCode::cannotComplete);
    EXPECT_EQ(oneShotError(), StatusCase::editorMenuNotFound);
    xcode.fail(Part::application, "AXMenuBar", AXErrorCode::cannotComplete);
    EXPECT_EQ(oneShotError(), StatusCase::menuBarIsNil);
}

}  // namespace
}  // namespace quillo::testing
