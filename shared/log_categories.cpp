#include "shared/log_categories.hpp"

#include <mutex>
#include <optional>

#include "platform/core/bundle.hpp"

namespace quillo::log {

namespace {

struct Subsystem {
    std::mutex mutex;
    std::optional<std::string> value;
};

// Never destroyed: detached threads may log while the program exits.
Subsystem& state() {
    static auto* s = new Subsystem;
    return *s;
}

}  // namespace

std::string subsystem() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.value) s.value = platform::MainBundle::identifier().value_or("com.tollwick.vrex.unknown");
    return *s.value;
}

void setSubsystem(std::string value) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.value = std::move(value);
}

const platform::Logger& xpc() {
    static const platform::Logger logger(subsystem(), "xpc");
    return logger;
}

const platform::Logger& ext() {
    static const platform::Logger logger(subsystem(), "extension");
    return logger;
}

const platform::Logger& autocomplete() {
    static const platform::Logger logger(subsystem(), "autocomplete");
    return logger;
}

const platform::Logger& server() {
    static const platform::Logger logger("com.tollwick.vrex.server", "codeium");
    return logger;
}

const platform::Logger& services() {
    static const platform::Logger logger(subsystem(), "services");
    return logger;
}

const platform::Logger& onboarding() {
    static const platform::Logger logger(subsystem(), "onboarding");
    return logger;
}

const platform::Logger& updater() {
    static const platform::Logger logger(subsystem(), "updater");
    return logger;
}

}  // namespace quillo::log
