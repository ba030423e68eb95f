#include "platform/ax/atspi_trust.hpp"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "platform/ax/ax.hpp"
#include "platform/core/logger.hpp"

namespace platform::ax::assistive_technologies {

namespace {

constexpr const char* kService = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kInterface = "org.a11y.Status";
constexpr int kCallTimeoutMs = 1000;

const Logger& logger() {
    static const Logger log("com.tollwick.vrex.platform", "ax");
    return log;
}

// What leaves the switch off as the proxy last heard it (no bus answers,
// or it says off); nothing when it is on.
const char* whyOff(GDBusProxy* proxy) {
    gchar* owner = g_dbus_proxy_get_name_owner(proxy);
    if (!owner) return "no accessibility bus launcher";
    g_free(owner);
    GVariant* value = g_dbus_proxy_get_cached_property(proxy, "IsEnabled");
    if (!value) return "the launcher did not tell the switch";
    const bool on = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    return on ? nullptr : "switched off";
}

void follow(GDBusProxy* proxy) {
    const char* why = whyOff(proxy);
    if (why) {
        logger().info("Assistive technologies on=false: %{public}s", std::string(why));
    } else {
        logger().info("Assistive technologies on=true");
    }
    setProcessTrusted(why == nullptr);
}

}  // namespace

void followSwitch() {
    static bool asked = false;
    if (std::exchange(asked, true)) return;
    setTrustRequester([] { turnOn(); });
    g_dbus_proxy_new_for_bus(
        G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kService, kPath, kInterface, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            // Lives until the process ends.
            GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
            if (!proxy) {
                logger().error("No session bus to read the assistive technologies switch: %{public}s",
                               std::string(error ? error->message : "unknown"));
                g_clear_error(&error);
                setProcessTrusted(false);
                return;
            }
            g_signal_connect(proxy, "g-properties-changed",
                             G_CALLBACK(+[](GDBusProxy* p, GVariant*, GStrv, gpointer) { follow(p); }), nullptr);
            g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(+[](GObject* p, GParamSpec*, gpointer) {
                                 follow(G_DBUS_PROXY(p));
                             }),
                             nullptr);
            follow(proxy);
        },
        nullptr);
}

void turnOn(std::function<void(bool on)> done) {
    using Done = std::function<void(bool)>;
    auto* waiting = new Done(std::move(done));
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Done*>(data);
            GError* error = nullptr;
            GDBusConnection* bus = g_bus_get_finish(result, &error);
            if (!bus) {
                logger().error("Turning on assistive technologies failed: %{public}s",
                               std::string(error ? error->message : "no session bus"));
                g_clear_error(&error);
                if (*waiting) (*waiting)(false);
                delete waiting;
                return;
            }
            g_dbus_connection_call(
                bus, kService, kPath, "org.freedesktop.DBus.Properties", "Set",
                g_variant_new("(ssv)", kInterface, "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    auto* waiting = static_cast<Done*>(data);
                    GError* error = nullptr;
                    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                    if (reply) {
                        g_variant_unref(reply);
                    } else {
                        logger().error("Turning on assistive technologies failed: %{public}s",
                                       std::string(error ? error->message : "unknown"));
                        g_clear_error(&error);
                    }
                    if (*waiting) (*waiting)(reply != nullptr);
                    delete waiting;
                },
                waiting);
            g_object_unref(bus);
        },
        waiting);
}

}  // namespace platform::ax::assistive_technologies
