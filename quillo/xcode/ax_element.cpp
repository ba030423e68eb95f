#include "quillo/xcode/ax_element.hpp"

#include "platform/core/logger.hpp"

namespace quillo {

using platform::ax::AXValue;
using platform::ax::AXValueType;

namespace {

// An attribute's text, empty when it cannot be read.
std::string textOrEmpty(const AXUIElement& element, const std::string& attribute) {
    try {
        return getStringAttribute(element, attribute).value_or("");
    } catch (const AXError&) {
        return "";
    }
}

std::vector<AXUIElement> childrenOrNone(const AXUIElement& element) {
    try {
        return getElementsAttribute(element, "AXChildren").value_or(std::vector<AXUIElement>{});
    } catch (const AXError&) {
        return {};
    }
}

}  // namespace

AXError::AXError(platform::ax::AXErrorCode code)
    : platform::Error(platform::ErrorObject(kDomain, static_cast<int64_t>(code))) {}

std::optional<AXUIElement> getElementAttribute(const AXUIElement& element, const std::string& attribute) {
    return getAttribute<AXUIElement>(element, attribute);
}

std::optional<std::string> getStringAttribute(const AXUIElement& element, const std::string& attribute) {
    return getAttribute<std::string>(element, attribute);
}

std::optional<std::vector<AXUIElement>> getElementsAttribute(const AXUIElement& element,
                                                             const std::string& attribute) {
    return getAttribute<std::vector<AXUIElement>>(element, attribute);
}

std::optional<bool> getBoolAttribute(const AXUIElement& element, const std::string& attribute) {
    return getAttribute<bool>(element, attribute);
}

std::optional<AXValue> getAXValueAttribute(const AXUIElement& element, const std::string& attribute) {
    return getAttribute<AXValue>(element, attribute);
}

std::optional<AXValue> getAXValue(const AXUIElement& element, const std::string& attribute, AXValueType type) {
    try {
        auto value = getAXValueAttribute(element, attribute);
        if (value && value->type() == type) return value;
    } catch (const AXError&) {
    }
    return std::nullopt;
}

std::optional<platform::ax::Point> position(const AXUIElement& element) {
    auto value = getAXValue(element, "AXPosition", AXValueType::point);
    return value ? value->asPoint() : std::nullopt;
}

std::optional<platform::ax::Size> size(const AXUIElement& element) {
    auto value = getAXValue(element, "AXSize", AXValueType::size);
    return value ? value->asSize() : std::nullopt;
}

std::optional<ClosedRange> selectedTextRange(const AXUIElement& element) {
    auto value = getAXValue(element, "AXSelectedTextRange", AXValueType::range);
    if (!value) return std::nullopt;
    auto range = value->asRange();
    return ClosedRange{range->location, range->location + range->length};
}

bool isSourceEditor(const AXUIElement& element) {
    try {
        return getStringAttribute(element, "AXDescription") == "Source Editor";
    } catch (const AXError&) {
        return false;
    }
}

std::optional<AXUIElement> firstParent(const AXUIElement& element,
                                       const std::function<bool(const AXUIElement&)>& predicate) {
    std::optional<AXUIElement> current = element;
    for (;;) {
        std::optional<AXUIElement> parent;
        try {
            parent = getElementAttribute(*current, "AXParent");
        } catch (const AXError&) {
            return std::nullopt;
        }
        if (!parent) return std::nullopt;
        if (predicate(*parent)) return parent;
        current = parent;
    }
}

std::optional<AXUIElement> findChild(const AXUIElement& element, const std::optional<std::string>& identifier,
                                     const std::optional<std::string>& role, const std::optional<std::string>& title) {
    auto matches = [&](const AXUIElement& child) {
        return (!identifier || textOrEmpty(child, "AXIdentifier") == *identifier) &&
               (!role || textOrEmpty(child, "AXRole") == *role) && (!title || textOrEmpty(child, "AXTitle") == *title);
    };
    const auto list = childrenOrNone(element);
    for (const auto& child : list) {
        if (matches(child)) return child;
    }
    for (const auto& child : list) {
        if (auto found = findChild(child, identifier, role, title)) return found;
    }
    return std::nullopt;
}

std::optional<AXUIElement> children(const AXUIElement& element, bool directChildrenOnly,
                                    std::vector<AXUIElement>& path,
                                    const std::function<bool(const AXUIElement&)>& predicate) {
    path.push_back(element);
    const auto list = childrenOrNone(element);
    bool enabled = false;
    try {
        enabled = getBoolAttribute(element, "AXEnabled").value_or(false);
    } catch (const AXError&) {
    }
    platform::printLine("AXUIELement children firstWhere self=" + textOrEmpty(element, "AXTitle") +
                        " enabled=" + (enabled ? "true" : "false") + " childrenCount=" + std::to_string(list.size()));
    for (const auto& child : list) {
        if (predicate(child)) {
            path.push_back(child);
            return child;
        }
    }
    if (!directChildrenOnly) {
        for (const auto& child : list) {
            if (auto found = children(child, false, path, predicate)) return found;
        }
    }
    path.pop_back();
    return std::nullopt;
}

std::string describeElements(const std::vector<AXUIElement>& elements) {
    std::string text = "[";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) text += ", ";
        text += "{title:" + textOrEmpty(elements[i], "AXTitle") +
                ",childCount:" + std::to_string(childrenOrNone(elements[i]).size()) + "}";
    }
    return text + "]";
}

std::string ancestorsDescription(const AXUIElement& element) {
    if (auto described = orNothing([&] { return getStringAttribute(element, "AXAncestorsDescription"); })) {
        return *described;
    }
    std::string line = "[";
    std::optional<AXUIElement> current = element;
    for (size_t level = 0; (current = firstParent(*current, [](const AXUIElement&) { return true; })); ++level) {
        if (level > 0) line += ", ";
        if (level == kMaxAncestors) {
            line += "…";
            break;
        }
        auto children = childrenOrNone(*current);
        const bool more = children.size() > kMaxChildren;
        if (more) children.erase(children.begin() + kMaxChildren, children.end());
        std::string described = describeElements(children);
        if (more) described.insert(described.size() - 1, ", …");
        line += "\"" + described + "\"";
    }
    return line + "]";
}

}  // namespace quillo
