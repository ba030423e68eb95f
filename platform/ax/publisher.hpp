#pragma once
// The application side of accessibility: an application publishes its
// elements under its process identifier, keeps their attributes current,
// answers writes and actions, and posts notifications.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ax/ax.hpp"

namespace platform::ax {

// One published element. Handles to it stay valid while it lives; reads
// through them fail with invalidUIElement once it is gone.
class PublishedElement {
public:
    using WriteHandler = std::function<AXErrorCode(const AttributeValue&)>;
    using ActionHandler = std::function<AXErrorCode()>;

    ~PublishedElement();
    PublishedElement(const PublishedElement&) = delete;
    PublishedElement& operator=(const PublishedElement&) = delete;

    Element element() const { return Element(pid_, id_); }

    void set(std::string_view attribute, AttributeValue value);
    void remove(std::string_view attribute);
    // Reads of the attribute fail with the code until the failure is cleared.
    void fail(std::string_view attribute, AXErrorCode code);
    void clearFailure(std::string_view attribute);
    // Writes of the attribute go to the handler, which answers with a code.
    // An attribute without a handler cannot be written.
    void onWrite(std::string_view attribute, WriteHandler handler);
    void onAction(std::string_view action, ActionHandler handler);

    // Appends a child: the child's "AXParent" becomes this element and this
    // element's "AXChildren" gains the child.
    void appendChild(PublishedElement& child);
    void removeChild(PublishedElement& child);

    // Posts a notification to every observer registered for it.
    void post(std::string_view notification, nlohmann::json info = nlohmann::json::object()) const;

private:
    friend class PublishedApplication;
    PublishedElement(pid_t pid, uint64_t id) : pid_(pid), id_(id) {}
    const pid_t pid_;
    const uint64_t id_;
};

// An application's published interface: its application element and the
// elements it creates. Unpublished when destroyed.
class PublishedApplication {
public:
    // Fails (returns nullptr) when an application is already published under
    // the process identifier.
    static std::unique_ptr<PublishedApplication> publish(pid_t pid);
    ~PublishedApplication();
    PublishedApplication(const PublishedApplication&) = delete;
    PublishedApplication& operator=(const PublishedApplication&) = delete;

    pid_t pid() const { return pid_; }
    PublishedElement& application() { return *application_; }
    std::unique_ptr<PublishedElement> createElement();

private:
    explicit PublishedApplication(pid_t pid);
    const pid_t pid_;
    std::unique_ptr<PublishedElement> application_;
};

}  // namespace platform::ax
