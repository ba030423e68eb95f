#pragma once
// Applications outside this process. A backend answers the reads, writes,
// actions and registrations for the processes it serves; an application
// published in this process (publisher.hpp) always takes precedence.
#include <memory>

#include "platform/ax/ax.hpp"

namespace platform::ax {

// The elements a backend serves, as it makes them, takes them apart and
// tells their notifications: for the backend and the code working for it.
class ServedElements {
protected:
    static Element makeElement(pid_t pid, uint64_t id);
    static uint64_t idOf(const Element& element);
    // Sends the notification, on the main queue, to every observer
    // registered for it on the element or on its application.
    static void post(const Element& element, std::string_view notification,
                     nlohmann::json info = nlohmann::json::object());
};

class ApplicationBackend : protected ServedElements {
public:
    virtual ~ApplicationBackend() = default;

    // Any thread may call these; none waits on the application.
    virtual bool serves(pid_t pid) = 0;
    virtual AXErrorCode copyAttributeValue(const Element& element, std::string_view attribute,
                                           AttributeValue& value) = 0;
    // `done` runs on the main queue (Element::setAttributeValues).
    virtual void write(const Element& element, std::vector<AttributeWrite> writes,
                       std::optional<std::string> whileValueIs, std::optional<std::string> thenValueIs,
                       Completion done) = 0;
    virtual void perform(const Element& element, std::string action, Completion done) = 0;
    // `done` runs, on any thread, once what is known of the element has
    // been read afresh (or could not be).
    virtual void readAfresh(const Element& element, std::function<void()> done) = 0;
    // success while the element may exist.
    virtual AXErrorCode check(const Element& element) = 0;
    virtual uint64_t contentVersion(pid_t pid) = 0;
    virtual bool answers(pid_t pid) = 0;
};

// Serves every process not published here; nullptr removes it.
void installApplicationBackend(std::shared_ptr<ApplicationBackend> backend);

}  // namespace platform::ax
