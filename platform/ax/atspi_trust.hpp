#pragma once
// Trust on Linux is the desktop's "assistive technologies" switch: the
// accessibility bus's org.a11y.Status.IsEnabled on the session bus. While it
// is off, toolkits may leave applications off the bus.
namespace platform::ax::assistive_technologies {

// Makes the process's trust follow the switch (and the accessibility bus
// being reachable), now and on every change, and installs the trust request
// that turns the switch on. Call on the main thread, whose loop runs the
// GLib default context.
void followSwitch();

// Turns the switch on; false when the session has no accessibility bus.
bool turnOn();

}  // namespace platform::ax::assistive_technologies
