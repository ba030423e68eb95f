#include "platform/hotkeys/keys.hpp"

#include <X11/keysym.h>
#include <QtCore/qnamespace.h>

#include <array>
#include <vector>

namespace platform::hotkeys {

namespace {

struct KeyRow {
    KeyCode code;
    uint32_t keysym;
    int qtKey;
    // What Qt reports for the key with Shift held, where that differs.
    int qtShiftedKey;
};

// Letters and digits are laid out by the loops in keyRows().
constexpr std::array<KeyCode, 26> letterCodes{
    key::a, key::b, key::c, key::d, key::e, key::f, key::g, key::h, key::i, key::j, key::k, key::l, key::m,
    key::n, key::o, key::p, key::q, key::r, key::s, key::t, key::u, key::v, key::w, key::x, key::y, key::z};
constexpr std::array<KeyCode, 10> digitCodes{key::zero, key::one, key::two,   key::three, key::four,
                                             key::five, key::six, key::seven, key::eight, key::nine};
constexpr std::array<int, 10> shiftedDigits{Qt::Key_ParenRight, Qt::Key_Exclam,     Qt::Key_At,
                                            Qt::Key_NumberSign, Qt::Key_Dollar,     Qt::Key_Percent,
                                            Qt::Key_AsciiCircum, Qt::Key_Ampersand, Qt::Key_Asterisk,
                                            Qt::Key_ParenLeft};

constexpr KeyRow otherKeys[] = {
    {key::returnKey, XK_Return, Qt::Key_Return, 0},
    {key::keypadEnter, XK_KP_Enter, Qt::Key_Enter, 0},
    {key::tab, XK_Tab, Qt::Key_Tab, Qt::Key_Backtab},
    {key::space, XK_space, Qt::Key_Space, 0},
    {key::deleteKey, XK_BackSpace, Qt::Key_Backspace, 0},
    {key::escape, XK_Escape, Qt::Key_Escape, 0},
    {key::forwardDelete, XK_Delete, Qt::Key_Delete, 0},
    {key::home, XK_Home, Qt::Key_Home, 0},
    {key::end, XK_End, Qt::Key_End, 0},
    {key::pageUp, XK_Page_Up, Qt::Key_PageUp, 0},
    {key::pageDown, XK_Page_Down, Qt::Key_PageDown, 0},
    {key::left, XK_Left, Qt::Key_Left, 0},
    {key::right, XK_Right, Qt::Key_Right, 0},
    {key::down, XK_Down, Qt::Key_Down, 0},
    {key::up, XK_Up, Qt::Key_Up, 0},
    {key::leftBracket, XK_bracketleft, Qt::Key_BracketLeft, Qt::Key_BraceLeft},
    {key::rightBracket, XK_bracketright, Qt::Key_BracketRight, Qt::Key_BraceRight},
    {key::equal, XK_equal, Qt::Key_Equal, Qt::Key_Plus},
    {key::minus, XK_minus, Qt::Key_Minus, Qt::Key_Underscore},
    {key::quote, XK_apostrophe, Qt::Key_Apostrophe, Qt::Key_QuoteDbl},
    {key::semicolon, XK_semicolon, Qt::Key_Semicolon, Qt::Key_Colon},
    {key::backslash, XK_backslash, Qt::Key_Backslash, Qt::Key_Bar},
    {key::comma, XK_comma, Qt::Key_Comma, Qt::Key_Less},
    {key::slash, XK_slash, Qt::Key_Slash, Qt::Key_Question},
    {key::period, XK_period, Qt::Key_Period, Qt::Key_Greater},
    {key::grave, XK_grave, Qt::Key_QuoteLeft, Qt::Key_AsciiTilde},
};

const std::vector<KeyRow>& keyRows() {
    static const std::vector<KeyRow> rows = [] {
        std::vector<KeyRow> r;
        for (int i = 0; i < 26; ++i) r.push_back({letterCodes[i], uint32_t(XK_a + i), Qt::Key_A + i, 0});
        for (int i = 0; i < 10; ++i) r.push_back({digitCodes[i], uint32_t(XK_0 + i), Qt::Key_0 + i, shiftedDigits[i]});
        r.insert(r.end(), std::begin(otherKeys), std::end(otherKeys));
        return r;
    }();
    return rows;
}

// Physical modifier -> flag, per role.
struct ModifierRow {
    bool HeldModifiers::*held;
    ModifierFlags globalHotKey;
    ModifierFlags inWindows;
};

constexpr ModifierRow modifierRows[] = {
    {&HeldModifiers::shift, modifier::shift, modifier::shift},
    {&HeldModifiers::control, modifier::control, modifier::command},
    {&HeldModifiers::alt, modifier::option, modifier::option},
    {&HeldModifiers::super, modifier::command, modifier::control},
};

ModifierFlags flagFor(const ModifierRow& row, ModifierRole role) {
    return role == ModifierRole::globalHotKey ? row.globalHotKey : row.inWindows;
}

}  // namespace

ModifierFlags modifierFlags(HeldModifiers held, ModifierRole role) {
    ModifierFlags flags = 0;
    for (const auto& row : modifierRows) {
        if (held.*row.held) flags |= flagFor(row, role);
    }
    return flags;
}

HeldModifiers heldModifiers(ModifierFlags flags, ModifierRole role) {
    HeldModifiers held;
    for (const auto& row : modifierRows) held.*row.held = (flags & flagFor(row, role)) != 0;
    return held;
}

std::optional<KeyCode> keyCodeForKeysym(uint32_t keysym) {
    // Shifted letters come as upper-case keysyms.
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    for (const auto& row : keyRows()) {
        if (row.keysym == keysym) return row.code;
    }
    return std::nullopt;
}

std::optional<uint32_t> keysymForKeyCode(KeyCode code) {
    for (const auto& row : keyRows()) {
        if (row.code == code) return row.keysym;
    }
    return std::nullopt;
}

std::optional<KeyCode> keyCodeForQtKey(int qtKey) {
    for (const auto& row : keyRows()) {
        if (row.qtKey == qtKey || (row.qtShiftedKey != 0 && row.qtShiftedKey == qtKey)) return row.code;
    }
    return std::nullopt;
}

}  // namespace platform::hotkeys
