#pragma once
// Keys as the application's key tables name them: virtual key codes and
// modifier flags in the numbering the rest of the system compares against,
// translated from X keysyms and from Qt keys through one table.
//
// The physical modifiers play two roles. A global hot key grabbed for the
// whole desktop takes Super as Command, so no program loses a Ctrl shortcut
// to it; inside our own windows, and in what the system-wide monitor sees of
// other programs, Ctrl is Command. Lock states never count as modifiers.
#include <cstdint>
#include <optional>

namespace platform::hotkeys {

using KeyCode = uint16_t;
using ModifierFlags = uint64_t;

namespace key {
inline constexpr KeyCode a = 0, s = 1, d = 2, f = 3, h = 4, g = 5, z = 6, x = 7, c = 8, v = 9, b = 11, q = 12,
                         w = 13, e = 14, r = 15, y = 16, t = 17, o = 31, u = 32, i = 34, p = 35, l = 37, j = 38,
                         k = 40, n = 45, m = 46;
inline constexpr KeyCode one = 18, two = 19, three = 20, four = 21, six = 22, five = 23, nine = 25, seven = 26,
                         eight = 28, zero = 29;
inline constexpr KeyCode equal = 24, minus = 27, rightBracket = 30, leftBracket = 33, quote = 39, semicolon = 41,
                         backslash = 42, comma = 43, slash = 44, period = 47, grave = 50;
inline constexpr KeyCode returnKey = 36, tab = 48, space = 49, deleteKey = 51, escape = 53, keypadEnter = 76,
                         forwardDelete = 117, home = 115, end = 119, pageUp = 116, pageDown = 121, left = 123,
                         right = 124, down = 125, up = 126;
}  // namespace key

namespace modifier {
inline constexpr ModifierFlags capsLock = 1 << 16;
inline constexpr ModifierFlags shift = 1 << 17;
inline constexpr ModifierFlags control = 1 << 18;
inline constexpr ModifierFlags option = 1 << 19;
inline constexpr ModifierFlags command = 1 << 20;
inline constexpr ModifierFlags numericPad = 1 << 21;
inline constexpr ModifierFlags function = 1 << 23;
inline constexpr ModifierFlags deviceIndependentMask = 0xFFFF0000;
}  // namespace modifier

struct KeyEvent {
    KeyCode keyCode = 0;
    ModifierFlags modifierFlags = 0;
    bool isRepeat = false;
};

// A key and the modifiers that must be held with it.
struct KeyCombination {
    KeyCode keyCode = 0;
    ModifierFlags modifiers = 0;
    bool operator==(const KeyCombination&) const = default;
    auto operator<=>(const KeyCombination&) const = default;
};

// The role a physical modifier plays (see the top of this file).
enum class ModifierRole { globalHotKey, inWindows };

// The physical modifiers that are held, as the keyboard reports them.
struct HeldModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;
};

ModifierFlags modifierFlags(HeldModifiers held, ModifierRole role);
// The physical modifiers a combination asks for in the given role.
HeldModifiers heldModifiers(ModifierFlags flags, ModifierRole role);

// The one table: key code <-> X keysym <-> Qt key.
std::optional<KeyCode> keyCodeForKeysym(uint32_t keysym);
std::optional<uint32_t> keysymForKeyCode(KeyCode code);
std::optional<KeyCode> keyCodeForQtKey(int qtKey);

}  // namespace platform::hotkeys
