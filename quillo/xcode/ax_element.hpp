#pragma once
// What the application reads of another application's interface: typed
// attribute reads that throw the accessibility result code, unpacked points,
// sizes and text ranges, the source-editor test, searches up the parents and
// down the children, and descriptions for the log. Nothing here keeps state;
// every call may come from any thread and reads afresh.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ax/ax.hpp"
#include "platform/core/error.hpp"
#include "shared/completion_model.hpp"

namespace quillo {

using AXUIElement = platform::ax::Element;

// An accessibility result code as an error; its domain is the one the
// platform's error object carries for these codes.
class AXError : public platform::Error {
public:
    static constexpr const char* kDomain = "ApplicationServices.AXError";
    explicit AXError(platform::ax::AXErrorCode code);
    platform::ax::AXErrorCode axCode() const { return static_cast<platform::ax::AXErrorCode>(code()); }
};

// The attribute's value as T: nothing when the read succeeds without a
// value; throws AXError with the read's code when it fails, and with code 0
// when the value has another type.
template <class T>
std::optional<T> getAttribute(const AXUIElement& element, const std::string& attribute) {
    platform::ax::AttributeValue value;
    auto code = element.copyAttributeValue(attribute, value);
    if (code == platform::ax::AXErrorCode::success) {
        if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
        if (auto* typed = std::get_if<T>(&value)) return *typed;
    }
    throw AXError(code);
}

// The attribute read, or nothing when it fails.
template <class Read>
auto orNothing(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const AXError&) {
        return std::nullopt;
    }
}

std::optional<AXUIElement> getElementAttribute(const AXUIElement& element, const std::string& attribute);
std::optional<std::string> getStringAttribute(const AXUIElement& element, const std::string& attribute);
std::optional<std::vector<AXUIElement>> getElementsAttribute(const AXUIElement& element, const std::string& attribute);
std::optional<bool> getBoolAttribute(const AXUIElement& element, const std::string& attribute);
std::optional<platform::ax::AXValue> getAXValueAttribute(const AXUIElement& element, const std::string& attribute);

// Packed values; any failure gives nothing.
std::optional<platform::ax::AXValue> getAXValue(const AXUIElement& element, const std::string& attribute,
                                                platform::ax::AXValueType type);
std::optional<platform::ax::Point> position(const AXUIElement& element);
std::optional<platform::ax::Size> size(const AXUIElement& element);
// "AXSelectedTextRange" as location...location + length, both included.
std::optional<ClosedRange> selectedTextRange(const AXUIElement& element);

// True when "AXDescription" reads "Source Editor".
bool isSourceEditor(const AXUIElement& element);

// The nearest ancestor that satisfies the predicate.
std::optional<AXUIElement> firstParent(const AXUIElement& element,
                                       const std::function<bool(const AXUIElement&)>& predicate);

// The first descendant whose "AXIdentifier", "AXRole" and "AXTitle" equal
// the given strings (an omitted one matches anything, an unreadable
// attribute reads as empty): the direct children first, then each child's
// subtree in order.
std::optional<AXUIElement> findChild(const AXUIElement& element, const std::optional<std::string>& identifier,
                                     const std::optional<std::string>& role, const std::optional<std::string>& title);

// The first child (or, unless directChildrenOnly, descendant) that satisfies
// the predicate, searched as findChild does. On success the path ends with
// the chain from this element to the match; on failure it is unchanged.
std::optional<AXUIElement> children(const AXUIElement& element, bool directChildrenOnly,
                                    std::vector<AXUIElement>& path,
                                    const std::function<bool(const AXUIElement&)>& predicate);

// "[{title:Editor,childCount:1}, ...]", for log lines.
std::string describeElements(const std::vector<AXUIElement>& elements);
// For each ancestor from the parent upwards, the description of its
// children, for the log: "[\"[{title:Editor,childCount:1}, …]\", …]", at
// most kMaxAncestors ancestors of kMaxChildren children each, "…" standing
// for the rest. An editor over the accessibility bus has it described
// already ("AXAncestorsDescription"), by the thread that reads it.
inline constexpr size_t kMaxAncestors = 8;
inline constexpr size_t kMaxChildren = 20;
std::string ancestorsDescription(const AXUIElement& element);

}  // namespace quillo
