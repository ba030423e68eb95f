#pragma once
// One logger per area of the system. Each is made once per process, on first
// use, with the subsystem in force at that moment (the server's is fixed).
#include <string>

#include "platform/core/logger.hpp"

namespace quillo::log {

// The running program's bundle identifier, or "com.tollwick.vrex.unknown"
// when it declares none; settable.
std::string subsystem();
void setSubsystem(std::string subsystem);

const platform::Logger& xpc();           // "xpc": the service interface, its client, the error reductions
const platform::Logger& ext();           // "extension"
const platform::Logger& autocomplete();  // "autocomplete"
const platform::Logger& server();        // "com.tollwick.vrex.server" / "codeium": the language-server client
const platform::Logger& services();      // "services": launch-agent registration, start-up
const platform::Logger& onboarding();    // "onboarding"
const platform::Logger& updater();       // "updater"

}  // namespace quillo::log
