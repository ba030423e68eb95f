#include <gtest/gtest.h>
#include <X11/keysym.h>
#include <QtCore/qnamespace.h>

#include "platform/hotkeys/keys.hpp"

namespace platform::hotkeys {
namespace {

TEST(KeysTest, XKeysymsAndQtKeysTranslateToTheSameCodes) {
    struct Case {
        uint32_t keysym;
        int qtKey;
        KeyCode code;
    } cases[] = {
        {XK_g, Qt::Key_G, key::g},           {XK_G, Qt::Key_G, key::g},
        {XK_c, Qt::Key_C, key::c},           {XK_z, Qt::Key_Z, key::z},
        {XK_n, Qt::Key_N, key::n},           {XK_r, Qt::Key_R, key::r},
        {XK_Tab, Qt::Key_Tab, key::tab},     {XK_Return, Qt::Key_Return, key::returnKey},
        {XK_Escape, Qt::Key_Escape, key::escape},
        {XK_bracketleft, Qt::Key_BracketLeft, key::leftBracket},
        {XK_bracketright, Qt::Key_BracketRight, key::rightBracket},
        {XK_KP_Enter, Qt::Key_Enter, key::keypadEnter},
        {XK_1, Qt::Key_Exclam, key::one},    {XK_0, Qt::Key_0, key::zero},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyCodeForKeysym(c.keysym), c.code) << c.keysym;
        EXPECT_EQ(keyCodeForQtKey(c.qtKey), c.code) << c.qtKey;
    }
    // With Shift, Qt names the shifted symbol; the key is the same.
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_BraceLeft), key::leftBracket);
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_BraceRight), key::rightBracket);
    EXPECT_EQ(keysymForKeyCode(key::g), uint32_t(XK_g));
    EXPECT_EQ(keyCodeForKeysym(XK_Num_Lock), std::nullopt);
}

TEST(KeysTest, SuperIsCommandForGlobalHotKeysAndCtrlIsCommandInsideWindows) {
    HeldModifiers superShift{.shift = true, .super = true};
    EXPECT_EQ(modifierFlags(superShift, ModifierRole::globalHotKey), modifier::command | modifier::shift);
    HeldModifiers ctrl{.control = true};
    EXPECT_EQ(modifierFlags(ctrl, ModifierRole::inWindows), modifier::command);
    EXPECT_EQ(modifierFlags(ctrl, ModifierRole::globalHotKey), modifier::control);
    HeldModifiers alt{.alt = true};
    EXPECT_EQ(modifierFlags(alt, ModifierRole::inWindows), modifier::option);

    HeldModifiers back = heldModifiers(modifier::command | modifier::option, ModifierRole::globalHotKey);
    EXPECT_TRUE(back.super && back.alt && !back.control && !back.shift);
}

}  // namespace
}  // namespace platform::hotkeys
