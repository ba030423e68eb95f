#include "platform/core/bundle.hpp"

#include <mutex>

namespace platform {

namespace {
// Never destroyed: loggers read it from threads that may outlive main().
std::mutex& mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::optional<std::string>& stored() {
    static auto* s = new std::optional<std::string>;
    return *s;
}
}  // namespace

std::optional<std::string> MainBundle::identifier() {
    std::lock_guard lock(mutex());
    return stored();
}

void MainBundle::setIdentifier(std::string identifier) {
    std::lock_guard lock(mutex());
    stored() = std::move(identifier);
}

}  // namespace platform
