#pragma once
// platform/ax: accessibility elements, their attributes, actions and
// notifications: how Quillo reads and drives an editor.
//
// Accessibility: the user-interface elements that applications publish, read
// and acted on by other parts of the system.
//
// An application publishes a tree of elements under its process identifier
// (see publisher.hpp). Any thread may read an element's attributes, write the
// writable ones and perform its actions through an Element handle; each call
// returns a result code. Observers receive the notifications an application
// posts for elements they registered, on the main queue, one at a time.
//
// Text offsets and ranges (the selected-text range, for instance) count
// user-perceived characters (grapheme clusters), as everywhere in the system.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/clock.hpp"
#include "platform/core/reactive.hpp"

namespace platform::ax {

enum class AXErrorCode : int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,         // the element no longer exists
    cannotComplete = -25204,           // no application answers for the process
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,              // this process is not trusted
};

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Range {
    int64_t location = 0;
    int64_t length = 0;
    bool operator==(const Range&) const = default;
};

enum class AXValueType : int { point = 1, size = 2, range = 4 };

// A packed geometric or range value.
class AXValue {
public:
    static AXValue point(Point p) { return AXValue(AXValueType::point, p.x, p.y); }
    static AXValue size(Size s) { return AXValue(AXValueType::size, s.width, s.height); }
    static AXValue range(Range r) { return AXValue(r); }

    AXValueType type() const { return type_; }
    // The value when it has that type.
    std::optional<Point> asPoint() const;
    std::optional<Size> asSize() const;
    std::optional<Range> asRange() const;

    bool operator==(const AXValue&) const = default;

private:
    AXValue(AXValueType type, double a, double b) : type_(type), a_(a), b_(b) {}
    explicit AXValue(Range r) : type_(AXValueType::range), location_(r.location), length_(r.length) {}
    AXValueType type_;
    double a_ = 0;
    double b_ = 0;
    int64_t location_ = 0;
    int64_t length_ = 0;
};

class Element;

// An attribute's value: none, an element, a list of elements, a text, a
// Boolean or a packed value.
using AttributeValue = std::variant<std::monostate, Element, std::vector<Element>, std::string, bool, AXValue>;

struct AttributeWrite;
// A write's or an action's outcome, on the main queue.
using Completion = std::function<void(AXErrorCode)>;

// A handle to one element of one application. Handles compare equal when
// they name the same element; an application's element is the same for
// every handle made for its process identifier.
class Element {
public:
    // The application element of a process. Its reads fail with
    // cannotComplete while no application is published under the process.
    static Element application(pid_t pid) { return Element(pid, 0); }

    pid_t pid() const { return pid_; }

    // Reads of another process's application are answered at once from
    // what is known of it (atspi_backend.hpp).
    AXErrorCode copyAttributeValue(std::string_view attribute, AttributeValue& value) const;
    // Only an application published here is written while the caller
    // waits; another process's fails with cannotComplete.
    AXErrorCode setAttributeValue(std::string_view attribute, const AttributeValue& value) const;
    AXErrorCode performAction(std::string_view action) const;
    // Makes the writes in order without the caller waiting, then calls
    // `done` on the main queue with success or the first failure's code.
    // With `whileValueIs`, nothing is written unless the element's
    // "AXValue" reads that text when the writes begin (failure otherwise):
    // an edit computed from one text never lands on another. With
    // `thenValueIs`, the writes succeed only if "AXValue" reads that text
    // once they are made (failure otherwise), checked where they are made:
    // a long text is not read back on the main thread.
    void setAttributeValues(std::vector<AttributeWrite> writes, Completion done,
                            std::optional<std::string> whileValueIs = std::nullopt,
                            std::optional<std::string> thenValueIs = std::nullopt) const;
    void performAction(std::string_view action, Completion done) const;
    // Has what is known of the element read afresh from its application,
    // without the caller waiting: another process's events, which keep it
    // current, may come after what it already shows. `done` runs on the
    // main queue once the fresh read is known, or after `bound` with what
    // was known then, whichever comes first.
    void readAfresh(Duration bound, std::function<void()> done) const;

    bool operator==(const Element&) const = default;

private:
    friend class PublishedElement;
    friend class ServedElements;
    friend struct Registry;
    friend struct ElementHash;
    Element(pid_t pid, uint64_t id) : pid_(pid), id_(id) {}
    pid_t pid_;
    uint64_t id_;  // 0 names the application element
};

struct AttributeWrite {
    std::string attribute;
    AttributeValue value;
};

struct ElementHash {
    size_t operator()(const Element& e) const noexcept {
        return std::hash<uint64_t>()(e.id_) ^ (std::hash<pid_t>()(e.pid_) << 1);
    }
};

// How far what is known of the application's focused text has moved on:
// a change of its focus, text, selection or file moves it, so whatever was
// computed from one version is out of date at another.
uint64_t contentVersion(pid_t pid);
// False while the application has stopped answering (its reads fail, its
// focused element excepted, until it answers again).
bool answers(pid_t pid);

// Whether this process may use the accessibility interface. While it is not
// trusted every read, write, action and registration fails with apiDisabled.
bool isProcessTrusted();
void setProcessTrusted(bool trusted);
// Sent on the main queue, with the new value, each time setProcessTrusted
// changes it. Linux has no per-application permission: the process is trusted
// unless something withholds trust.
const PassthroughSubject<bool>& processTrustChanged();
// Asks the desktop for trust the way it grants it (on Linux, its assistive
// technologies switch); does nothing until a way is installed.
void requestTrust();
void setTrustRequester(std::function<void()> requester);

// Receives the notifications an application posts. Create it, register
// notifications for elements of its process, and schedule it on the main run
// loop; callbacks then run on the main queue, one at a time, until the
// observer is removed from the run loop or destroyed.
class Observer : public std::enable_shared_from_this<Observer> {
public:
    using Callback = std::function<void(Observer& observer, const Element& element,
                                        const std::string& notification, const nlohmann::json& info)>;

    // Fails with illegalArgument for a process identifier that cannot name a
    // process or an empty callback.
    static AXErrorCode create(pid_t pid, Callback callback, std::shared_ptr<Observer>& observer);
    ~Observer();
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    pid_t pid() const { return pid_; }

    // A registration on the application element receives that notification
    // from every element of the application; one on another element only
    // the notifications that element posts. Registering twice gives
    // notificationAlreadyRegistered.
    AXErrorCode addNotification(const Element& element, std::string_view notification);
    AXErrorCode removeNotification(const Element& element, std::string_view notification);

    void addToMainRunLoop();
    void removeFromRunLoop();

private:
    friend struct Registry;
    Observer(pid_t pid, Callback callback) : pid_(pid), callback_(std::move(callback)) {}

    const pid_t pid_;
    const Callback callback_;
    // Guarded by the registry's lock.
    std::vector<std::pair<uint64_t, std::string>> registrations_;
    bool scheduled_ = false;
};

}  // namespace platform::ax
