#pragma once
// A bench that drives the real program runs inside a session bus of its own,
// so the program's keyring, tray and accessibility calls never reach the
// desktop's.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_support {

// Starts the bench again under dbus-run-session unless it already runs
// there; returns only in the private session (or with the failure to start
// it, as `failed` set to the exit status).
inline bool runsInPrivateSession(int argc, char** argv, const char* name, int& failed) {
    if (std::getenv("QUILLO_BENCH_SESSION")) return true;
    setenv("QUILLO_BENCH_SESSION", "1", 1);
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    execvp("dbus-run-session", args.data());
    std::perror((std::string(name) + ": dbus-run-session").c_str());
    failed = 1;
    return false;
}

}  // namespace bench_support
