// The assistive technologies switch is read and turned on without the main
// thread waiting on the session bus: a launcher that answers late holds
// nothing up, and its answer arrives on the main loop once it comes.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/ax/atspi_trust.hpp"
#include "platform/ax/ax.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch.hpp"

namespace {

using namespace platform::ax;
using testing_support::eventually;

constexpr const char* kStatusInterface =
    "<node><interface name='org.a11y.Status'>"
    "<property name='IsEnabled' type='b' access='readwrite'/>"
    "<property name='ScreenReaderEnabled' type='b' access='readwrite'/>"
    "</interface></node>";

// The accessibility bus launcher's switch on the test's bus, served on a
// thread of its own. It holds every read and write until released (or, so
// that a caller that waits for it ends, until 3 s have passed), and says how
// many it has answered.
class LateSwitch {
public:
    LateSwitch(const std::string& address, bool on) : on_(on) {
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, address, ready = std::move(ready)]() mutable { serve(address, ready); });
        up_ = started.get();
    }
    ~LateSwitch() {
        release();
        if (up_) {
            g_main_context_invoke(g_main_loop_get_context(loop_), +[](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, loop_);
        }
        thread_.join();
    }
    bool isUp() const { return up_; }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int answered() {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    bool isOn() {
        std::lock_guard lock(mutex_);
        return on_;
    }

private:
    void serve(const std::string& address, std::promise<bool>& ready) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kStatusInterface, nullptr);
        static const GDBusInterfaceVTable vtable{nullptr, &LateSwitch::get, &LateSwitch::set, {}};
        bool up = connection && node &&
                  g_dbus_connection_register_object(connection, "/org/a11y/bus", node->interfaces[0], &vtable, this,
                                                    nullptr, nullptr) > 0;
        if (up) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.a11y.Bus", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, nullptr);
            up = reply != nullptr;
            if (reply) g_variant_unref(reply);
        }
        loop_ = g_main_loop_new(context, FALSE);
        ready.set_value(up);
        if (up) g_main_loop_run(loop_);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (node) g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Until released; then the call counts as answered.
    void hold() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(3), [this] { return released_; });
        ++answered_;
    }

    static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                         GError**, gpointer data) {
        auto* self = static_cast<LateSwitch*>(data);
        self->hold();
        std::lock_guard lock(self->mutex_);
        return g_variant_new_boolean(std::string(property) == "IsEnabled" && self->on_);
    }

    static gboolean set(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                        GVariant* value, GError**, gpointer data) {
        auto* self = static_cast<LateSwitch*>(data);
        self->hold();
        std::lock_guard lock(self->mutex_);
        if (std::string(property) == "IsEnabled") self->on_ = g_variant_get_boolean(value);
        return TRUE;
    }

    std::thread thread_;
    bool up_ = false;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int answered_ = 0;
    bool on_;
};

// A session bus of the suite's own: the one the test session shares may have
// a real launcher on it.
class AssistiveTechnologiesSwitch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new testing_support::TempDir;
        bus = new testing_support::PrivateSessionBus(folder->path());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        // Held for the whole program, and left without ending it when the
        // bus goes at the suite's end.
        sessionBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (sessionBus) g_dbus_connection_set_exit_on_close(sessionBus, FALSE);
    }
    static void TearDownTestSuite() {
        delete bus;
        delete folder;
    }

    void SetUp() override {
        ASSERT_FALSE(bus->address().empty()) << "no dbus-daemon";
        ASSERT_NE(sessionBus, nullptr);
    }
    void startLauncher(bool on) {
        launcher = std::make_unique<LateSwitch>(bus->address(), on);
        ASSERT_TRUE(launcher->isUp());
    }
    void TearDown() override {
        launcher.reset();
        setProcessTrusted(true);
    }

    // The main thread's loop, run until the condition holds.
    static bool mainLoopUntil(const std::function<bool()>& condition) {
        return eventually([&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return condition();
        });
    }

    static inline testing_support::TempDir* folder = nullptr;
    static inline testing_support::PrivateSessionBus* bus = nullptr;
    static inline GDBusConnection* sessionBus = nullptr;
    std::unique_ptr<LateSwitch> launcher;
};

TEST_F(AssistiveTechnologiesSwitch, IsFollowedWithoutWaitingForTheLauncherAndTrustComesWithItsAnswer) {
    ASSERT_NO_FATAL_FAILURE(startLauncher(true));
    setProcessTrusted(false);
    assistive_technologies::followSwitch();
    EXPECT_EQ(launcher->answered(), 0) << "the main thread waited for the launcher's answer";
    EXPECT_FALSE(isProcessTrusted());

    launcher->release();
    EXPECT_TRUE(mainLoopUntil([] { return isProcessTrusted(); }));
}

TEST_F(AssistiveTechnologiesSwitch, IsTurnedOnWithoutWaitingAndTheCallerHearsItOnItsOwnThread) {
    ASSERT_NO_FATAL_FAILURE(startLauncher(false));
    std::optional<bool> heard;
    std::thread::id heardOn;
    assistive_technologies::turnOn([&](bool on) {
        heard = on;
        heardOn = std::this_thread::get_id();
    });
    EXPECT_FALSE(heard.has_value()) << "the main thread waited for the launcher's answer";
    EXPECT_EQ(launcher->answered(), 0);

    launcher->release();
    ASSERT_TRUE(mainLoopUntil([&] { return heard.has_value(); }));
    EXPECT_EQ(heard, std::optional<bool>(true));
    EXPECT_EQ(heardOn, std::this_thread::get_id());
    EXPECT_TRUE(launcher->isOn());
}

}  // namespace
