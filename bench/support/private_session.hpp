#pragma once
// A bench that drives the real program runs inside a session bus of its own,
// so the program's keyring, tray and accessibility calls never reach the
// desktop's.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Points this process, and the programs it starts, at a throw-away home:
// HOME and the XDG folders under it (the runtime folder private to the
// user), Qt on the X server the bench starts whatever the caller runs.
inline void useThrowAwayHome(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
}

}  // namespace bench_support
