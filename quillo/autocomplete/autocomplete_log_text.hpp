#pragma once
// The text of the completion controller's log lines: optionals, numbers and
// rectangles written the way the log has always shown them.
#include <QRect>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/logger.hpp"
#include "shared/log_categories.hpp"

namespace quillo::autocomplete_log {

inline const platform::Logger& logger() { return log::autocomplete(); }

inline std::string optionalURL(const std::optional<std::filesystem::path>& url) {
    return url ? "Optional(file://" + url->string() + ")" : "nil";
}

inline std::string optionalBool(const std::optional<bool>& value) {
    if (!value) return "nil";
    return *value ? "Optional(true)" : "Optional(false)";
}

inline std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

inline std::string rectText(const QRect& r) {
    return "(" + number(r.x()) + ", " + number(r.y()) + ", " + number(r.width()) + ", " + number(r.height()) + ")";
}

}  // namespace quillo::autocomplete_log
