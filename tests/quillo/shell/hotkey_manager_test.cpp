#include <gtest/gtest.h>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/hotkeys/fake_backend.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "tests/quillo/shell/hotkey_events.hpp"

namespace quillo {
namespace {

using platform::hotkeys::FakeKeyBackend;
using platform::hotkeys::KeyCombination;
using platform::hotkeys::KeyEvent;
namespace key = platform::hotkeys::key;
namespace mod = platform::hotkeys::modifier;
using Target = FakeKeyBackend::Target;
using Outcome = FakeKeyBackend::Outcome;
using Events = std::vector<std::string>;

class HotkeyManagerTest : public ::testing::Test {
protected:
    platform::ManualTime time;
    platform::PrintCapture printed;
    HotkeyEventRecorder recorder;
    std::shared_ptr<FakeKeyBackend> keys = FakeKeyBackend::install();
    std::shared_ptr<HotkeyManager> manager = HotkeyManager::create();

    Outcome type(KeyEvent event, Target target) {
        Outcome outcome = keys->press(event, target);
        keys->release(event);
        return outcome;
    }
};

TEST_F(HotkeyManagerTest, SuperGSendsBothDownsThenBothUps) {
    KeyEvent superG{key::g, mod::command};
    EXPECT_EQ(keys->press(superG, Target::otherApplication), Outcome::takenByHotKey);
    EXPECT_EQ(recorder.take(), (Events{"weaponWheelHotkeyDown", "chatWindowHotkeyDown"}));
    keys->press({key::g, mod::command, true}, Target::otherApplication);
    EXPECT_TRUE(recorder.take().empty()) << "a held key repeats nothing";
    keys->release(superG);
    EXPECT_EQ(recorder.take(), (Events{"weaponWheelHotkeyUp", "chatWindowHotkeyUp"}));
}

TEST_F(HotkeyManagerTest, GlobalHotKeysSendTheirEventsWhicheverProgramIsFocused) {
    struct Case {
        KeyEvent event;
        Events events;
        const char* line;
    } cases[] = {
        {{key::g, mod::command | mod::shift}, {"gShiftHotkeyDown"}, nullptr},
        {{key::c, mod::command | mod::shift}, {"editorScreenshotRequested"}, "screenshot hotkey pressed"},
        {{key::rightBracket, mod::option}, {"autocompleteHotkeyPressed"}, "HotkeyManager autocomplete hotkey pressed"},
    };
    for (const auto& c : cases) {
        for (auto target : {Target::application, Target::otherApplication}) {
            keys->setApplicationActive(target == Target::application);
            EXPECT_EQ(type(c.event, target), Outcome::takenByHotKey);
            EXPECT_EQ(recorder.take(), c.events);
            if (c.line) {
                EXPECT_TRUE(printed.contains(c.line)) << c.line;
            }
        }
    }
}

TEST_F(HotkeyManagerTest, TabReachesTheFocusedProgramUntilArmedAndAgainOncePaused) {
    EXPECT_TRUE(manager->tabHotkey().isPaused());
    EXPECT_EQ(type({key::tab, 0}, Target::otherApplication), Outcome::delivered);
    EXPECT_TRUE(recorder.take().empty());

    manager->tabHotkey().setPaused(false);
    EXPECT_EQ(type({key::tab, 0}, Target::otherApplication), Outcome::takenByHotKey);
    EXPECT_EQ(recorder.take(), Events{"tabHotkeyDown"});
    EXPECT_TRUE(printed.contains("HotkeyManager Tab hotkey pressed"));

    manager->tabHotkey().setPaused(true);
    EXPECT_EQ(type({key::tab, 0}, Target::otherApplication), Outcome::delivered);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(HotkeyManagerTest, InApplicationKeysAreSwallowedOnlyWhileTheApplicationIsActive) {
    struct Case {
        KeyEvent event;
        const char* sent;
    } cases[] = {
        {{key::returnKey, 0}, "sendMessageHotkeyPressed"},
        {{key::returnKey, mod::command}, "cmdEnterHotkeyPressed"},
        {{key::leftBracket, mod::command | mod::shift}, "leftBracketHotkeyPressed"},
        {{key::rightBracket, mod::command | mod::shift}, "rightBracketHotkeyPressed"},
        {{key::n, mod::command}, "nHotkeyPressed"},
        // Lock states are not modifiers.
        {{key::returnKey, mod::capsLock}, "sendMessageHotkeyPressed"},
    };
    for (const auto& c : cases) {
        keys->setApplicationActive(true);
        EXPECT_EQ(type(c.event, Target::application), Outcome::consumed) << c.sent;
        EXPECT_EQ(recorder.take(), Events{c.sent});
        keys->setApplicationActive(false);
        EXPECT_EQ(type(c.event, Target::application), Outcome::delivered) << c.sent;
        EXPECT_TRUE(recorder.take().empty()) << c.sent;
    }
}

TEST_F(HotkeyManagerTest, CtrlReturnFailsTheFirstTestOnceThenSendsCmdEnter) {
    keys->setApplicationActive(true);
    type({key::returnKey, mod::command}, Target::application);
    int failures = 0;
    for (const auto& line : printed.lines()) failures += line.starts_with("HotkeyManager matchesCombination failed");
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(printed.contains("send message hotkey pressed"));
}

TEST_F(HotkeyManagerTest, KeysTypedAsTextLogNothing) {
    keys->setApplicationActive(true);
    for (KeyEvent typed : {KeyEvent{key::n, 0}, KeyEvent{key::r, mod::shift}, KeyEvent{key::z, 0},
                           KeyEvent{key::leftBracket, mod::shift}, KeyEvent{key::returnKey, mod::shift}}) {
        type(typed, Target::application);
    }
    EXPECT_TRUE(printed.lines().empty()) << printed.lines().front();
}

TEST_F(HotkeyManagerTest, EscapeAndResetAreReportedAndPassedOn) {
    keys->setApplicationActive(true);
    EXPECT_EQ(type({key::escape, 0}, Target::application), Outcome::delivered);
    EXPECT_EQ(type({key::r, mod::command | mod::option}, Target::application), Outcome::delivered);
    EXPECT_EQ(type({key::a, mod::command}, Target::application), Outcome::delivered);
    EXPECT_EQ(recorder.take(), (Events{"escHotkeyPressed", "resetHotkeyPressed"}));

    keys->setApplicationActive(false);
    EXPECT_EQ(type({key::escape, 0}, Target::otherApplication), Outcome::delivered);
    EXPECT_EQ(recorder.take(), Events{"escHotkeyPressed"});
}

TEST_F(HotkeyManagerTest, CtrlZFromAnotherProgramIsReportedAndOursIsNot) {
    EXPECT_EQ(type({key::z, mod::command}, Target::otherApplication), Outcome::delivered);
    EXPECT_EQ(recorder.take(), Events{"undoHotkeyPressed"});
    keys->setApplicationActive(true);
    EXPECT_EQ(type({key::z, mod::command}, Target::application), Outcome::delivered);
    EXPECT_EQ(type({key::z, mod::command | mod::shift}, Target::otherApplication), Outcome::delivered);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(HotkeyManagerTest, AHotKeyHeldByAnotherProgramIsReportedAndTheRestStillWork) {
    recorder.take();
    auto fresh = FakeKeyBackend::install();
    fresh->takeByOtherProgram({key::g, mod::command});
    auto second = HotkeyManager::create();
    EXPECT_FALSE(fresh->isGrabbed({key::g, mod::command}));
    EXPECT_TRUE(fresh->isGrabbed({key::g, mod::command | mod::shift}));
    EXPECT_EQ(fresh->press({key::g, mod::command}, Target::otherApplication), Outcome::delivered);
    fresh->press({key::g, mod::command | mod::shift}, Target::otherApplication);
    EXPECT_EQ(recorder.take(), Events{"gShiftHotkeyDown"});
}

TEST_F(HotkeyManagerTest, AGoneManagerSendsNothingAndLetsKeysPass) {
    keys->setApplicationActive(true);
    manager.reset();
    EXPECT_FALSE(keys->isGrabbed({key::g, mod::command}));
    EXPECT_EQ(type({key::returnKey, 0}, Target::application), Outcome::delivered);
    EXPECT_EQ(type({key::escape, 0}, Target::otherApplication), Outcome::delivered);
    EXPECT_TRUE(recorder.take().empty());
}

}  // namespace
}  // namespace quillo
