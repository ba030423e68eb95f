#pragma once
// The service program: set-up in its fixed order, the listener, the
// launch-time install, the watchdog, SIGINT and SIGTERM turned into main-queue
// work, and the run loop.
namespace quillo {

// Runs the service; returns only if the run loop ends (status 0). Ends the
// process itself on a signal (status = the signal) or terminate (15).
int runHalvane(const char* executablePath);

}  // namespace quillo
