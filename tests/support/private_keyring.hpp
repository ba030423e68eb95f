#pragma once
// A keyring of a test's own: a session bus and a gnome-keyring daemon on it,
// unlocked with a throw-away password, with this process pointed at them
// (its environment's bus, runtime and data folders and home change for
// good). Locking it, or stopping its daemon, touches no other test.
#include <sys/types.h>

#include "platform/process/process.hpp"
#include "tests/support/scratch.hpp"

namespace testing_support {

class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool ready() const { return ready_; }
    // Locks the collection that new items go to.
    bool lockDefaultCollection();
    // The daemon's process, to stop and continue it: a keyring that does
    // not answer.
    pid_t daemon() const { return keyring_.processIdentifier(); }

private:
    TempDir home_;
    platform::Process bus_;
    platform::Process keyring_;
    bool ready_ = false;
};

}  // namespace testing_support
