#include "platform/keychain/keyring_thread.hpp"

#include <gio/gio.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/core/logger.hpp"
#include "platform/core/waiting.hpp"

namespace platform::keychain {

namespace {

const Logger& log() {
    static const Logger logger("com.tollwick.vrex.platform", "keychain");
    return logger;
}

constexpr const char* kServiceName = "org.freedesktop.secrets";

// A GLib loop on a thread of its own, for the life of the process: the
// calls run as its idle sources, in the order they came, and the keyring's
// signals are dispatched there too.
class KeyringThread {
public:
    static KeyringThread& shared() {
        static auto* thread = new KeyringThread;  // runs until the process ends
        return *thread;
    }

    // A call counts as a running worker from its post to its end, as a
    // request on a socket does: a test's manual time waits for the keyring
    // to answer before it calls the system still. The calls wait in a queue
    // under our own lock, not in GLib's, so a thread checker sees each one
    // handed to the loop's thread.
    void post(std::function<void()> call) {
        detail::runnableWorkers().fetch_add(1);
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        g_main_context_invoke(
            context_,
            [](gpointer self) -> gboolean {
                static_cast<KeyringThread*>(self)->runNextCall();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    uint64_t addObserver(std::function<void()> changed) {
        std::lock_guard lock(mutex_);
        observers_.emplace(++lastObserver_, std::move(changed));
        return lastObserver_;
    }
    void removeObserver(uint64_t id) {
        std::lock_guard lock(mutex_);
        observers_.erase(id);
    }

private:
    KeyringThread() : context_(g_main_context_new()) {
        std::thread([this] {
            g_main_context_push_thread_default(context_);
            subscribe();
            GMainLoop* loop = g_main_loop_new(context_, FALSE);
            g_main_loop_run(loop);
        }).detach();
    }

    // Signals are dispatched on the context that is the thread's default
    // when subscribing: this one.
    void subscribe() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            log().info("No session bus; changes of the keyring are not followed (%{public}s)",
                       error ? error->message : "");
            if (error) g_error_free(error);
            return;
        }
        g_dbus_connection_signal_subscribe(bus, kServiceName, nullptr, nullptr, nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &KeyringThread::onSignal, this, nullptr);
        g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                           "/org/freedesktop/DBus", kServiceName, G_DBUS_SIGNAL_FLAGS_NONE,
                                           &KeyringThread::onSignal, this, nullptr);
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* member,
                         GVariant*, gpointer self) {
        const bool items = std::strcmp(interface, "org.freedesktop.Secret.Collection") == 0 &&
                           g_str_has_prefix(member, "Item");
        const bool collections = std::strcmp(interface, "org.freedesktop.Secret.Service") == 0 &&
                                 g_str_has_prefix(member, "Collection");
        const bool owner = std::strcmp(member, "NameOwnerChanged") == 0;
        if (items || collections || owner) static_cast<KeyringThread*>(self)->tellObservers();
    }

    void runNextCall() {
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
        detail::runnableWorkers().fetch_sub(1);
    }

    void tellObservers() {
        std::map<uint64_t, std::function<void()>> observers;
        {
            std::lock_guard lock(mutex_);
            observers = observers_;
        }
        for (auto& [id, changed] : observers) changed();
    }

    GMainContext* context_;
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    uint64_t lastObserver_ = 0;
    std::map<uint64_t, std::function<void()>> observers_;
};

}  // namespace

void onKeyringThread(std::function<void()> call) { KeyringThread::shared().post(std::move(call)); }

AnyCancellable observeKeyringChanges(std::function<void()> changed) {
    const uint64_t id = KeyringThread::shared().addObserver(std::move(changed));
    return AnyCancellable([id] { KeyringThread::shared().removeObserver(id); });
}

}  // namespace platform::keychain
