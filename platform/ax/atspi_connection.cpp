// The bus thread's connection to the accessibility bus, and the editors'
// applications joined to it: each followed editor's elements and the ids
// they are handed out under.
#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <dlfcn.h>

#include <atomic>
#include <set>

#include "platform/ax/atspi_bus_side.hpp"

namespace platform::ax::atspi {
namespace {
// The bus thread's context, once the library may start.
std::atomic<GMainContext*> busContext{nullptr};
// The connections handed to it; the bus thread only. Never destroyed: the
// bus thread outlives the static objects the process's exit destroys.
std::set<DBusConnection*>& servedConnections = *new std::set<DBusConnection*>;
}  // namespace
}  // namespace platform::ax::atspi

// The library hands its connection to the bus, and the one it opens to each
// GTK application of its own, to the process's default GLib context: the one
// the main thread runs under Qt. The main thread would then read their
// messages and run the library's handlers beside the bus thread, and moving
// a connection away later races with it. This definition takes the
// library's own (it calls it through its symbol table), so each connection
// is served by the bus thread from the moment it opens, and by no other.
extern "C" __attribute__((visibility("default"))) void atspi_dbus_connection_setup_with_g_main(
    DBusConnection* connection, GMainContext* context) {
    using Setup = void (*)(DBusConnection*, GMainContext*);
    static const auto library = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    platform::ax::requireBusThread("atspi_dbus_connection_setup_with_g_main");
    if (GMainContext* bus = platform::ax::atspi::busContext.load()) {
        context = bus;
        platform::ax::atspi::servedConnections.insert(connection);
    }
    library(connection, context);
}

namespace platform::ax::atspi {

const Logger& logger() {
    static const Logger log("com.tollwick.vrex.platform", "ax");
    return log;
}

std::shared_ptr<BusRequests> makeBusSide(BusThread& bus, WindowOrigin windowOrigin) {
    return std::make_shared<BusSide>(bus, std::move(windowOrigin));
}


void BusSide::connect() {
    requireBusThread("atspi_init");
    // Every connection the library opens from now on is served here
    // (see atspi_dbus_connection_setup_with_g_main above), and so is its
    // own idle work.
    busContext = bus_.context();
    if (!atspi_get_a11y_bus()) {
        logger().error("The accessibility bus is not reachable: editors cannot be read");
        return;
    }
    atspi_set_main_context(bus_.context());
    if (atspi_init() > 1) {
        logger().error("The accessibility bus is not reachable: editors cannot be read");
        return;
    }
    atspi_set_timeout(kLibraryTimeoutMs, kLibraryTimeoutMs);
    keyboardFocus_ = KeyboardFocus::connect();
    AtspiEventListener* listener = atspi_event_listener_new(onEvent, this, nullptr);
    for (const char* type :
         {"object:state-changed:focused", "object:text-changed", "object:text-caret-moved",
          "object:text-selection-changed", "object:property-change:accessible-name", "window:activate"}) {
        GError* error = nullptr;
        if (!atspi_event_listener_register(listener, type, &error)) {
            logger().error("Listening to %{public}s failed: %{public}s", std::string(type),
                           std::string(error ? error->message : "unknown"));
        }
        g_clear_error(&error);
    }
    logger().info("Reading editors over the accessibility bus");
}

// Each event is the listener's to free; what the backend keeps of it, it
// holds its own reference to.
void BusSide::onEvent(AtspiEvent* event, void* data) {
    requireBusThread("event");
    if (event) static_cast<BusSide*>(data)->receive(event);
    if (event) g_boxed_free(ATSPI_TYPE_EVENT, event);
}


void BusSide::add(pid_t pid, const editors::EditorAdapter* adapter, std::shared_ptr<EditorMirror> mirror) {
    forget(pid);  // a process of the same number that has ended
    App& app = apps_[pid];
    app.pid = pid;
    app.adapter = adapter;
    app.mirror = std::move(mirror);
    if (adapter->reportsEdits) app.edits.emplace(*adapter);
    app.joinDeadline = SteadyClock::now() + kJoinWait;
    std::weak_ptr<BusSide> weak = weak_from_this();
    app.unanswered = [weak, pid] {
        if (auto self = weak.lock()) self->probe(pid);
    };
    app.answersAgain = [weak, pid] {
        if (auto self = weak.lock()) self->lookAgain(pid);
    };
    keepJoining(pid);
}


void BusSide::forget(pid_t pid) {
    auto it = apps_.find(pid);
    if (it == apps_.end()) return;
    App& app = it->second;
    for (auto& [id, accessible] : app.elements) g_object_unref(accessible);
    if (app.root) g_object_unref(app.root);
    apps_.erase(it);
}


App* BusSide::appOf(pid_t pid) {
    auto it = apps_.find(pid);
    return it == apps_.end() ? nullptr : &it->second;
}

// An editor's window may show before it has joined the bus: look again
// for a while.
void BusSide::keepJoining(pid_t pid) {
    App* app = appOf(pid);
    if (!app || app->root || join(*app) || SteadyClock::now() >= app->joinDeadline) return;
    std::weak_ptr<BusSide> weak = weak_from_this();
    bus_.postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(kJoinRetry), [weak, pid] {
        if (auto self = weak.lock()) self->keepJoining(pid);
    });
}

// Finds the editor's application on the bus, reads what it shows and
// tells its observers, who found nothing to read until then.
bool BusSide::join(App& app) {
    requireBusThread("join");
    app.lastJoinAttempt = SteadyClock::now();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return false;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !app.root; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!child) continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(child, nullptr)) == app.pid) {
            app.root = child;
        } else {
            g_object_unref(child);
        }
    }
    g_object_unref(desktop);
    if (!app.root) return false;
    requireServedHere(app);
    logger().info("Editor %{public}s joined pid=%d", std::string(app.adapter->displayName),
                  static_cast<int>(app.pid));
    app.mirror->setJoined();
    if (auto editor = searchFocusedEditor(app)) {
        adopt(app, editor, resolve(app, *editor));
    } else {
        lookAtWindow(app);
        app.mirror->store(0, "AXFocusedUIElement", AXErrorCode::success);
    }
    if (app.adapter->acceptance == editors::AcceptanceRoute::externalTool) {
        fetch(app.pid, 0, "AXExternalToolItem");
    }
    post(makeElement(app.pid, 0), "AXFocusedWindowChanged");
    return true;
}

// The editor's connection is read by this thread alone: one served by
// the main thread would race with it.
void BusSide::requireServedHere(const App& app) {
    AtspiApplication* owner = app.root ? app.root->parent.app : nullptr;
    if (owner && owner->bus) requireServedByBusThread(servedConnections.contains(owner->bus), "to the editor");
}


App* BusSide::appOfSource(AtspiAccessible* source) {
    AtspiApplication* owner = source->parent.app;
    if (!owner) return nullptr;
    for (auto& [pid, app] : apps_) {
        if (app.root && app.root->parent.app == owner) return &app;
    }
    return nullptr;
}

// Nothing while the editor has not joined the bus.
AtspiAccessible* BusSide::resolve(App& app, uint64_t id) {
    if (id == 0) return app.root;
    auto it = app.elements.find(id);
    return it == app.elements.end() ? nullptr : it->second;
}


uint64_t BusSide::idFor(App& app, AtspiAccessible* accessible) {
    if (accessible == app.root) return 0;
    if (auto it = app.ids.find(accessible); it != app.ids.end()) return it->second;
    const uint64_t id = app.nextId++;
    g_object_ref(accessible);
    app.elements[id] = accessible;
    app.ids[accessible] = id;
    return id;
}

// Takes over one reference.
Element BusSide::elementOf(App& app, AtspiAccessible* accessible) {
    const uint64_t id = idFor(app, accessible);
    g_object_unref(accessible);
    return makeElement(app.pid, id);
}

// Looked for again on use too, once the timer's looks are over.
void BusSide::joinIfDue(pid_t pid) {
    auto it = apps_.find(pid);
    if (it == apps_.end() || it->second.root) return;
    if (SteadyClock::now() - it->second.lastJoinAttempt >= kJoinRetry) join(it->second);
}

}  // namespace platform::ax::atspi
