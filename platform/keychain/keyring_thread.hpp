#pragma once
// The keyring's own thread. The Secret Service is another process: a call to
// it may take as long as the bus allows (25 s) when the keyring hangs. Calls
// made here wait there, one after another, so no caller waits on the bus;
// a caller that needs an answer waits for it with a bound of its own. The
// same thread hears the keyring announce changes of its items.
#include <functional>

#include "platform/core/reactive.hpp"

namespace platform::keychain {

// Runs the call on the keyring's thread, after the calls made before it.
void onKeyringThread(std::function<void()> call);

// Calls `changed` on the keyring's thread whenever the Secret Service says
// that an item or a collection was created, changed or deleted (by any
// program), or that the keyring came or went. Nothing is heard without a
// session bus.
AnyCancellable observeKeyringChanges(std::function<void()> changed);

}  // namespace platform::keychain
