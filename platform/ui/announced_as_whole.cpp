#include "platform/ui/announced_as_whole.hpp"

#include <QAccessible>
#include <QWidget>

namespace platform::ui {

namespace {

constexpr const char* kMarked = "platformAnnouncedAsWhole";

void announce(QAccessibleEvent* event) {
    const auto type = event->type();
    if ((type == QAccessible::ObjectShow || type == QAccessible::ObjectHide) && event->object() &&
        event->object()->isWidgetType() && !announcesShowingOf(*static_cast<QWidget*>(event->object()))) {
        return;
    }
    // Qt has applied a table's change of model to the table's cache before
    // calling the handler, and the bridge sends nothing for it: given again,
    // it would be applied twice.
    if (type == QAccessible::TableModelChanged) return;
    // With no handler installed, the event goes on to the platform's bridge.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(announce);
}

}  // namespace

void announceMarkedContainersWhole() { QAccessible::installUpdateHandler(announce); }

void announceAsWhole(QWidget& container) { container.setProperty(kMarked, true); }

bool announcesShowingOf(const QWidget& widget) {
    for (const QWidget* up = widget.parentWidget(); up; up = up->parentWidget()) {
        if (up->property(kMarked).toBool()) return false;
    }
    return true;
}

}  // namespace platform::ui
