#pragma once
// For benchmark programs that need the keyring: starts the program again
// inside a private D-Bus session with a throw-away, unlocked keyring and a
// home of its own, as the test suite runs. Returns at once when already
// inside one.
namespace testing_support {

void reexecInKeyringSession(char** argv);

}  // namespace testing_support
