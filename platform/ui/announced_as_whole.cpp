#include "platform/ui/announced_as_whole.hpp"

#include <QAccessible>
#include <QWidget>
#include <optional>
#include <unordered_map>

namespace platform::ui {

namespace {

enum class Mark { announcedAsWhole, readOnDemand };

// The marked containers, until they are destroyed. Main thread.
std::unordered_map<const QObject*, Mark>& marks() {
    static std::unordered_map<const QObject*, Mark> marked;
    return marked;
}

void mark(QWidget& container, Mark kind) {
    auto [at, added] = marks().insert_or_assign(&container, kind);
    if (added) QObject::connect(&container, &QObject::destroyed, [](QObject* gone) { marks().erase(gone); });
}

// How the widget's ancestors are marked: read on demand when any of them
// is, else announced as a whole when any is; nothing when none is.
std::optional<Mark> markAbove(const QWidget& widget) {
    const auto& marked = marks();
    std::optional<Mark> found;
    for (const QWidget* up = widget.parentWidget(); up; up = up->parentWidget()) {
        auto at = marked.find(up);
        if (at == marked.end()) continue;
        if (at->second == Mark::readOnDemand) return Mark::readOnDemand;
        found = at->second;
    }
    return found;
}

// Events that tell of content coming, going or changing by itself; what
// the user does in it (the focus, a selection, the caret) is told anyway.
bool isAboutContent(QAccessible::Event type) {
    switch (type) {
    case QAccessible::ObjectCreated:
    case QAccessible::ObjectDestroyed:
    case QAccessible::ObjectShow:
    case QAccessible::ObjectHide:
    case QAccessible::ObjectReorder:
    case QAccessible::ParentChanged:
    case QAccessible::LocationChanged:
    case QAccessible::NameChanged:
    case QAccessible::DescriptionChanged:
        return true;
    default:
        return false;
    }
}

void announce(QAccessibleEvent* event) {
    if (!isAnnounced(*event)) return;
    // With no handler installed, the event goes on to the platform's bridge.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(announce);
}

}  // namespace

void announceMarkedContainersWhole() { QAccessible::installUpdateHandler(announce); }

void announceAsWhole(QWidget& container) { mark(container, Mark::announcedAsWhole); }

void readOnDemand(QWidget& container) { mark(container, Mark::readOnDemand); }

bool announcesShowingOf(const QWidget& widget) { return !markAbove(widget); }

bool isAnnounced(const QAccessibleEvent& event) {
    const auto type = event.type();
    // Qt has applied a table's change of model to the table's cache before
    // calling the handler, and the bridge sends nothing for it: given again,
    // it would be applied twice.
    if (type == QAccessible::TableModelChanged) return false;
    QObject* object = event.object();
    if (!object || !object->isWidgetType() || marks().empty()) return true;
    const auto above = markAbove(*static_cast<QWidget*>(object));
    if (above == Mark::readOnDemand) return !isAboutContent(type);
    return !(above && (type == QAccessible::ObjectShow || type == QAccessible::ObjectHide));
}

}  // namespace platform::ui
