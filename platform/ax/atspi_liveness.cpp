// An editor that answered nothing for a while is stale: it is probed
// without waiting, and once it answers, what it did meanwhile is read again.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include "platform/ax/atspi_bus_side.hpp"

namespace platform::ax::atspi {

// Asks the editor, without waiting, for something its main loop
// answers (its application's role): the answer, however late, shows it
// alive. One probe at a time; it waits as long as the editor is on the
// bus.
void BusSide::probe(pid_t pid) {
    App* app = appOf(pid);
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!app || app->probing || !bus || !app->root || !app->root->parent.app) return;
    DBusMessage* message = dbus_message_new_method_call(app->root->parent.app->bus_name, app->root->parent.path,
                                                        "org.a11y.atspi.Accessible", "GetRole");
    if (!message) return;
    DBusPendingCall* pending = nullptr;
    if (dbus_connection_send_with_reply(bus, message, &pending, DBUS_TIMEOUT_INFINITE) && pending) {
        app->probing = true;
        struct Probe {
            std::weak_ptr<BusSide> backend;
            pid_t pid;
        };
        auto done = [](DBusPendingCall* call, void* data) {
            const auto* probe = static_cast<Probe*>(data);
            DBusMessage* reply = dbus_pending_call_steal_reply(call);
            const bool answered = reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
            if (reply) dbus_message_unref(reply);
            if (auto self = probe->backend.lock()) self->probeEnded(probe->pid, answered);
        };
        dbus_pending_call_set_notify(pending, done, new Probe{weak_from_this(), pid},
                                     [](void* data) { delete static_cast<Probe*>(data); });
        dbus_pending_call_unref(pending);
    }
    dbus_message_unref(message);
}


void BusSide::probeEnded(pid_t pid, bool answered) {
    App* app = appOf(pid);
    if (!app) return;
    app->probing = false;
    if (answered && app->mirror->callAnswered()) lookAgain(pid);
}

// What the editor did while stale (focus, window, file, text) is read
// again: its focus is announced afresh, so its followers read it all
// again, and an edit made meanwhile is told as a keystroke's would be
// once they have taken the focus in. It may be called inside a call:
// the work waits for the next turn.
void BusSide::lookAgain(pid_t pid) {
    std::weak_ptr<BusSide> weak = weak_from_this();
    bus_.post([weak, pid] {
        if (auto self = weak.lock()) self->tellFocusAgain(pid);
    });
    bus_.postAfter(50ms, [weak, pid] {
        if (auto self = weak.lock()) self->flush(pid, false);
    });
}


void BusSide::tellFocusAgain(pid_t pid) {
    App* app = appOf(pid);
    if (!app || app->mirror->stale()) return;
    if (app->focusToJudge) {
        const uint64_t moved = *std::exchange(app->focusToJudge, std::nullopt);
        if (AtspiAccessible* source = resolve(*app, moved)) focusMoved(*app, source);
    }
    lookAtWindow(*app);
    app->mirror->tell(app->mirror->editor().value_or(0), "AXFocusedUIElementChanged");
}

}  // namespace platform::ax::atspi
