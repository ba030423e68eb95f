#include "shared/acceptance.hpp"

#include <utility>

namespace quillo {

Json Acceptance::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["text"] = text;
    return out;
}

Acceptance Acceptance::fromJson(const Json& value) {
    namespace json = platform::json;
    return Acceptance{json::require<std::string>(value, "id"), json::require<std::string>(value, "text")};
}

void AcceptanceSlot::offer(Acceptance acceptance) {
    std::lock_guard lock(mutex_);
    held_ = std::move(acceptance);
    offeredAt_ = platform::Clock::current().now();
}

std::optional<Acceptance> AcceptanceSlot::take() {
    std::lock_guard lock(mutex_);
    auto taken = std::exchange(held_, std::nullopt);
    if (taken && platform::Clock::current().now() - offeredAt_ > kLifetime) return std::nullopt;
    return taken;
}

}  // namespace quillo
