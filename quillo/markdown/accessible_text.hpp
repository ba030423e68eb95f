#pragma once
// Text that a view paints itself, read by screen readers: Qt gives such a
// widget no text of its own, so each registered kind is read as a label
// with the Text interface, its text what the view shows.
#include <QString>
#include <functional>

class QPoint;
class QRect;
class QWidget;

namespace quillo {

struct AccessibleTextSource {
    // The text as shown.
    std::function<QString(const QWidget&)> text;
    // The character at a point of the widget, and a character's rectangle
    // in the widget; -1 and an empty rectangle when not known (or not given).
    std::function<int(const QWidget&, const QPoint&)> offsetAt = nullptr;
    std::function<QRect(const QWidget&, int)> characterRect = nullptr;
};

// Registers a widget class (by its meta-object's class name, subclasses
// included) as a source of accessible text. Main thread.
void registerAccessibleText(const char* className, AccessibleTextSource source);

}  // namespace quillo
