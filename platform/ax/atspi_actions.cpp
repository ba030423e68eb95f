// Actions on the bus thread: a menu item pressed, and the menu item of the
// external tool through which some editors take a prediction
// (editors::AcceptanceRoute::externalTool), found by its menu path.
#include <atspi/atspi.h>

#include <vector>

#include "platform/ax/atspi_bus_side.hpp"

namespace platform::ax::atspi {

void BusSide::perform(const Element& element, std::string action, Completion done) {
    tell(std::move(done), performNow(element, action));
}

// The menu bar of the active window, a direct child of it.
AtspiAccessible* BusSide::menuBar(App& app) {
    AtspiAccessible* window = activeWindow(app);
    if (!window) return nullptr;
    AtspiAccessible* found = nullptr;
    forEachChild(app, window, [&](AtspiAccessible* child) {
        Call roleCall(app);
        if (atspi_accessible_get_role(child, &roleCall.error) == ATSPI_ROLE_MENU_BAR && !roleCall.failed()) {
            found = static_cast<AtspiAccessible*>(g_object_ref(child));
        }
        return found == nullptr;
    });
    g_object_unref(window);
    return found;
}

// The first child titled so, or (unless directOnly) descendant: the
// direct children first, then each child's subtree in order. A new
// reference.
AtspiAccessible* BusSide::titled(App& app, AtspiAccessible* node, std::string_view title, bool directOnly,
                                 int& visited) {
    std::vector<AtspiAccessible*> children;
    AtspiAccessible* found = nullptr;
    forEachChild(app, node, [&](AtspiAccessible* child) {
        if (++visited > kMaxSearchNodes) return false;
        if (nameOf(app, child) == title) {
            found = static_cast<AtspiAccessible*>(g_object_ref(child));
            return false;
        }
        if (!directOnly) children.push_back(static_cast<AtspiAccessible*>(g_object_ref(child)));
        return true;
    });
    for (AtspiAccessible* child : children) {
        if (!found) found = titled(app, child, title, false, visited);
        g_object_unref(child);
    }
    return found;
}

// The external tool's menu item: kept while it is there and enabled,
// else found again by walking the menus (a second or two in Kate).
AXErrorCode BusSide::externalToolItem(App& app, AttributeValue& value) {
    if (app.toolItem) {
        if (AtspiAccessible* kept = resolve(app, *app.toolItem); kept && hasState(app, kept, ATSPI_STATE_ENABLED)) {
            app.mirror->store(*app.toolItem, "AXEnabled", AXErrorCode::success, true);
            value = makeElement(app.pid, *app.toolItem);
            return AXErrorCode::success;
        }
    }
    if (app.mirror->stale()) return AXErrorCode::cannotComplete;
    AtspiAccessible* current = menuBar(app);
    bool first = true;
    int visited = 0;
    for (std::string_view title : editors::kExternalToolMenuPath) {
        if (!current) break;
        AtspiAccessible* next = titled(app, current, title, first, visited);
        g_object_unref(current);
        current = next;
        first = false;
    }
    if (app.mirror->stale()) {
        if (current) g_object_unref(current);
        return AXErrorCode::cannotComplete;
    }
    logger().info("Editor pid=%d: its external tool's item found=%{bool}d", static_cast<int>(app.pid),
                  current != nullptr);
    app.toolItem.reset();
    if (!current) {
        value = AttributeValue();
        return AXErrorCode::success;
    }
    const Element item = elementOf(app, current);
    app.toolItem = idOf(item);
    app.mirror->store(*app.toolItem, "AXEnabled", AXErrorCode::success,
                      hasState(app, resolve(app, *app.toolItem), ATSPI_STATE_ENABLED));
    value = item;
    return AXErrorCode::success;
}


AXErrorCode BusSide::performNow(const Element& element, const std::string& action) {
    App* app = appOf(element.pid());
    if (!app || !app->root || app->mirror->stale()) return AXErrorCode::cannotComplete;
    AtspiAccessible* accessible = resolve(*app, idOf(element));
    if (!accessible) return AXErrorCode::invalidUIElement;
    if (action != "AXPress") return AXErrorCode::actionUnsupported;
    atspi_set_timeout(Call::timeoutMs = kWriteTimeoutMs, kWriteTimeoutMs);
    const auto code = press(*app, accessible);
    atspi_set_timeout(Call::timeoutMs = kLibraryTimeoutMs, kLibraryTimeoutMs);
    return code;
}

// A menu item's first action triggers it, whether its menu shows or not.
AXErrorCode BusSide::press(App& app, AtspiAccessible* accessible) {
    AtspiAction* action = interfaceOf(app, accessible, atspi_accessible_get_action_iface);
    if (!action) return AXErrorCode::actionUnsupported;
    Call count(app);
    const int actions = atspi_action_get_n_actions(action, &count.error);
    AXErrorCode code = AXErrorCode::actionUnsupported;
    if (count.failed()) {
        code = AXErrorCode::cannotComplete;
    } else if (actions > 0) {
        Call call(app);
        const bool done = atspi_action_do_action(action, 0, &call.error);
        code = call.failed() || !done ? AXErrorCode::cannotComplete : AXErrorCode::success;
    }
    g_object_unref(action);
    return code;
}

}  // namespace platform::ax::atspi
