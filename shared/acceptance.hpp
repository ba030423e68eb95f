#pragma once
// What an editor's external tool (Kate's "Accept Autocompletion") prints for
// the prediction the application is accepting. The application hands it to
// the service just before it presses the tool's menu item, and the tool
// takes it: the tool never prints the service's most recent prediction,
// which a newer request may have replaced between the application's look at
// the editor and the tool's run.
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/clock.hpp"
#include "shared/completion_model.hpp"

namespace quillo {

struct Acceptance {
    // Names this acceptance in both programs' logs.
    std::string id;
    // Exactly what goes in at the editor's caret or over its selection.
    std::string text;

    Json toJson() const;
    static Acceptance fromJson(const Json& json);
};

// The service's one acceptance. It is taken once and only within its
// lifetime, so a tool run that no acceptance asked for (the menu item
// pressed by hand, or long after a press that never ran the tool) prints
// nothing.
class AcceptanceSlot {
public:
    // As long as the tool itself waits for the service.
    static constexpr platform::Duration kLifetime = platform::seconds(5);

    // Replaces any acceptance held before.
    void offer(Acceptance acceptance);
    std::optional<Acceptance> take();

private:
    std::mutex mutex_;
    std::optional<Acceptance> held_;
    platform::TimePoint offeredAt_{};
};

}  // namespace quillo
