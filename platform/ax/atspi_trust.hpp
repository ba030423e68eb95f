#pragma once
// Trust on Linux is the desktop's "assistive technologies" switch: the
// accessibility bus's org.a11y.Status.IsEnabled on the session bus. While it
// is off, toolkits may leave applications off the bus.
#include <functional>

namespace platform::ax::assistive_technologies {

// Makes the process's trust follow the switch (and the accessibility bus
// being reachable), once the session bus answers and on every change, and
// installs the trust request that turns the switch on. Nothing here waits
// for the session bus: the answers come to the GLib default context, which
// the main thread's loop runs. Call on the main thread.
void followSwitch();

// Asks for the switch to be turned on; `done` hears whether it was (false
// when the session has no accessibility bus), on the GLib context that is
// the caller's thread-default one.
void turnOn(std::function<void(bool on)> done = nullptr);

}  // namespace platform::ax::assistive_technologies
