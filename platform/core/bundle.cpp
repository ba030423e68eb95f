#include "platform/core/bundle.hpp"

#include <mutex>

namespace platform {

namespace {
std::mutex& mutex() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& stored() {
    static std::optional<std::string> s;
    return s;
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
