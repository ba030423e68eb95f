// The editor's element tree walked on the bus thread: its states, its
// windows, the focused editor widget searched for, and its ancestors
// described for the log.
#include <atspi/atspi.h>

#include <functional>

#include "platform/ax/atspi_bus_side.hpp"

namespace platform::ax::atspi {

// States are read without an error to report: only their time tells a
// hung editor.
editors::WidgetTraits BusSide::traitsOf(App& app, AtspiAccessible* accessible, AtspiRole role) {
    editors::WidgetTraits traits;
    traits.isText = role == ATSPI_ROLE_TEXT;
    Call call(app);
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    call.failed(states != nullptr);
    if (states) {
        traits.editable = atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
        traits.multiLine = atspi_state_set_contains(states, ATSPI_STATE_MULTI_LINE);
        traits.singleLine = atspi_state_set_contains(states, ATSPI_STATE_SINGLE_LINE);
        traits.readOnly = atspi_state_set_contains(states, ATSPI_STATE_READ_ONLY);
        g_object_unref(states);
    }
    return traits;
}


bool BusSide::hasState(App& app, AtspiAccessible* accessible, AtspiStateType state) {
    Call call(app);
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    call.failed(states != nullptr);
    if (!states) return false;
    const bool has = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return has;
}


bool BusSide::isEditorWidget(App& app, AtspiAccessible* accessible) {
    Call call(app);
    const AtspiRole role = atspi_accessible_get_role(accessible, &call.error);
    if (call.failed()) return false;
    return editors::isEditorWidget(traitsOf(app, accessible, role));
}

// The focused editor widget of the active window, searched when no
// focus event has named it (the editor was focused before we started).
std::optional<uint64_t> BusSide::searchFocusedEditor(App& app) {
    AtspiAccessible* window = activeWindow(app);
    if (!window) return std::nullopt;
    if (auto found = askFocusedEditor(app, window)) {
        g_object_unref(window);
        return found;
    }
    int visited = 0;
    std::optional<uint64_t> found;
    std::function<void(AtspiAccessible*, int)> visit = [&](AtspiAccessible* node, int depth) {
        if (found || depth > kMaxSearchDepth || ++visited > kMaxSearchNodes || app.mirror->stale()) return;
        Call call(app);
        const AtspiRole role = atspi_accessible_get_role(node, &call.error);
        if (call.failed()) return;
        if (role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU) return;
        // Some editors keep their widgets visible but not showing:
        // visibility decides.
        if (!hasState(app, node, ATSPI_STATE_VISIBLE)) return;
        if (editors::isEditorWidget(traitsOf(app, node, role)) && hasState(app, node, ATSPI_STATE_FOCUSED)) {
            found = idFor(app, node);
            return;
        }
        forEachChild(app, node, [&](AtspiAccessible* child) {
            visit(child, depth + 1);
            return !found;
        });
    };
    visit(window, 0);
    g_object_unref(window);
    return found;
}


int BusSide::childCount(App& app, AtspiAccessible* node) {
    Call call(app);
    const int count = atspi_accessible_get_child_count(node, &call.error);
    return call.failed() ? 0 : count;
}


std::string BusSide::nameOf(App& app, AtspiAccessible* node) {
    Call call(app);
    std::string name = takeString(atspi_accessible_get_name(node, &call.error));
    return call.failed() ? std::string() : name;
}

// For each ancestor from the parent upwards, its children's titles and
// counts: "[\"[{title:A,childCount:2}, …]\", …]", at most kMaxAncestors
// ancestors of kMaxChildren children, "…" standing for the rest.
std::string BusSide::describeAncestors(App& app, AtspiAccessible* widget) {
    std::string line = "[";
    AtspiAccessible* current = static_cast<AtspiAccessible*>(g_object_ref(widget));
    for (int level = 0;; ++level) {
        Call call(app);
        AtspiAccessible* parent = atspi_accessible_get_parent(current, &call.error);
        g_object_unref(current);
        if (call.failed() || !parent || app.mirror->stale()) {
            if (parent) g_object_unref(parent);
            break;
        }
        if (level > 0) line += ", ";
        if (level == kMaxAncestors) {
            line += "…";
            g_object_unref(parent);
            break;
        }
        std::string children = "[";
        int described = 0;
        forEachChild(
            app, parent,
            [&](AtspiAccessible* child) {
                if (described++ > 0) children += ", ";
                children += "{title:" + nameOf(app, child) +
                            ",childCount:" + std::to_string(childCount(app, child)) + "}";
                return true;
            },
            kMaxChildren);
        if (childCount(app, parent) > kMaxChildren) children += ", …";
        line += "\"" + children + "]\"";
        current = parent;
    }
    return line + "]";
}

// The focused editor widget under the window, asked in one call of
// editors that answer such searches themselves; the walk serves the
// others.
std::optional<uint64_t> BusSide::askFocusedEditor(App& app, AtspiAccessible* window) {
    AtspiCollection* collection = interfaceOf(app, window, atspi_accessible_get_collection_iface);
    if (!collection) return std::nullopt;
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
    GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
    const AtspiRole text = ATSPI_ROLE_TEXT;
    g_array_append_val(roles, text);
    AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr,
                                                ATSPI_Collection_MATCH_NONE, roles, ATSPI_Collection_MATCH_ANY,
                                                nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    std::optional<uint64_t> found;
    Call call(app, Call::Length::search);
    GArray* matches =
        atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, &call.error);
    if (!call.failed() && matches) {
        for (guint i = 0; i < matches->len && !found; ++i) {
            AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
            if (isEditorWidget(app, match)) found = idFor(app, match);
        }
    }
    if (matches) {
        for (guint i = 0; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
        g_array_free(matches, TRUE);
    }
    g_object_unref(rule);
    g_array_free(roles, TRUE);
    g_object_unref(states);
    g_object_unref(collection);
    return found;
}

// The application's active top-level window (a new reference), else its
// first one.
AtspiAccessible* BusSide::activeWindow(App& app) {
    AtspiAccessible* first = nullptr;
    AtspiAccessible* active = nullptr;
    forEachChild(app, app.root, [&](AtspiAccessible* child) {
        if (hasState(app, child, ATSPI_STATE_ACTIVE)) {
            active = static_cast<AtspiAccessible*>(g_object_ref(child));
            return false;
        }
        if (!first) first = static_cast<AtspiAccessible*>(g_object_ref(child));
        return true;
    });
    if (!active) return first;
    if (first) g_object_unref(first);
    return active;
}

}  // namespace platform::ax::atspi
