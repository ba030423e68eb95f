#pragma once
// The session ends a program with SIGTERM (logout, shutdown) and a terminal
// with SIGINT. Either runs the given action on the main thread, so the
// program ends in order, as it does when the user quits. A second signal
// while it does ends the program at once.
#include <functional>

namespace platform::ui {

// Main thread, after the QApplication exists. Call once.
void runOnTerminationSignal(std::function<void()> action);

}  // namespace platform::ui
