#pragma once
// Small pieces the views share: the gray overlay colour, a window's close
// hook, the values a view hands down to the views inside it, and the fixed
// links of the set-up screens.
#include <QColor>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/uuid.hpp"

namespace quillo {

// Gray at opacity 0.3.
const QColor& grayOverlayColor();

// Runs `action` when the window receives its close event, before it closes.
void onClose(QWidget* window, std::function<void()> action);

// A value set on a widget for every widget inside it: the nearest ancestor
// (the widget itself included) that set the key gives the value, else the
// key's default.
//
//     setEnvironmentValue<MessageIDKey>(messageView, message->id);
//     auto id = environmentValue<MessageIDKey>(codeBlockView);
template <class Key>
void setEnvironmentValue(QWidget* widget, const typename Key::Value& value) {
    widget->setProperty(Key::name, QVariant::fromValue(value));
}

template <class Key>
typename Key::Value environmentValue(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QVariant value = w->property(Key::name);
        if (value.isValid()) return value.template value<typename Key::Value>();
    }
    return Key::defaultValue();
}

struct MessageIDKey {
    using Value = std::optional<platform::Uuid>;
    static constexpr const char* name = "quillo.messageId";
    static Value defaultValue() { return std::nullopt; }
};

struct ThreadIDKey {
    using Value = std::optional<platform::Uuid>;
    static constexpr const char* name = "quillo.threadId";
    static Value defaultValue() { return std::nullopt; }
};

// How deep a Markdown list is nested.
struct ListDepthKey {
    using Value = int;
    static constexpr const char* name = "quillo.listDepth";
    static Value defaultValue() { return 0; }
};

// The chat provider's billing overview.
const std::string& apiBillingPageURL();
// The completion provider's page that hands out a sign-in token; its
// "state" is one UUID for the whole run.
const std::string& completionServiceSignInURL();
// Where the editor's extensions are switched on.
const std::string& extensionsSettingsURL();

}  // namespace quillo

Q_DECLARE_METATYPE(std::optional<platform::Uuid>)
