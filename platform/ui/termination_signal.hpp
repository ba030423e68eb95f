#pragma once
// The session ends a program with SIGTERM (logout, shutdown), a terminal
// with SIGINT, and a closed terminal or a lost login with SIGHUP. Each runs
// the given action on the main thread, so the program ends in order, as it
// does when the user quits. A second signal while it does ends the program
// at once.
//
// Qt ends the process itself, from inside its loop, when the connection to
// the display breaks (the X server went away): the action given for that
// runs on the main thread before the process ends.
#include <functional>

namespace platform::ui {

// Main thread, after the QApplication exists. Call once.
void runOnTerminationSignal(std::function<void()> action);

// Main thread, after the QApplication exists. Call once. The action runs
// when the process exits while Qt's loop runs; not after the loop has ended
// in order, nor when the exit comes from another thread.
void runOnExitFromLoop(std::function<void()> action);

}  // namespace platform::ui
