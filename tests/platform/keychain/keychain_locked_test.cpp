// A keyring of its own, on a session bus of its own, so that locking it
// touches no other test: a locked item must not read as a missing one.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/logger.hpp"
#include "platform/keychain/keychain.hpp"
#include "platform/process/process.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"

using namespace platform::keychain;

namespace {

// Asks the bus, not the keyring: a call to the keyring's name before the
// daemon holds it would have the bus start a second daemon.
bool keyringHoldsItsName() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GVariant* reply = bus ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "NameHasOwner",
                                                        g_variant_new("(s)", "org.freedesktop.secrets"),
                                                        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error)
                          : nullptr;
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    if (bus) g_object_unref(bus);
    return owned;
}

// The keyring is ready once its default collection exists; a lookup
// answers "not found" before that already.
bool defaultCollectionExists() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    SecretCollection* collection =
        service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error)
                : nullptr;
    const bool exists = collection != nullptr;
    if (collection) g_object_unref(collection);
    if (error) g_error_free(error);
    if (service) g_object_unref(service);
    return exists;
}

// Starts a bus and a keyring daemon on it, unlocked with a throw-away
// password, and points this process at them.
class PrivateKeyring {
public:
    PrivateKeyring() {
        std::filesystem::create_directories(home_ / "runtime");
        std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("HOME", home_.path().c_str(), 1);
        // The daemon asks for the password through a prompter; with no
        // display it gives up at once instead of showing one.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");

        // The daemon's output arrives on the process's reader thread.
        struct Output {
            std::mutex mutex;
            std::string text;
        };
        auto output = std::make_shared<Output>();
        bus_.setExecutable("/usr/bin/dbus-daemon");
        bus_.setArguments({"--session", "--nofork", "--print-address=1"});
        bus_.setStandardOutput(platform::Process::Stream::pipe);
        bus_.setStandardOutputHandler([output](std::string_view chunk) {
            std::lock_guard lock(output->mutex);
            output->text.append(chunk);
        });
        bus_.setStandardError(platform::Process::Stream::null);
        bus_.launch();
        std::string address;
        if (!testing_support::eventually([&] {
                std::lock_guard lock(output->mutex);
                if (auto end = output->text.find('\n'); end != std::string::npos) address = output->text.substr(0, end);
                return !address.empty();
            })) {
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        keyring_.setExecutable("/usr/bin/gnome-keyring-daemon");
        keyring_.setArguments({"--foreground", "--unlock", "--components=secrets"});
        keyring_.setStandardInput(platform::Process::Stream::pipe);
        keyring_.setStandardOutput(platform::Process::Stream::null);
        keyring_.setStandardError(platform::Process::Stream::null);
        keyring_.launch();
        keyring_.writeStandardInput("private-test-keyring");
        keyring_.closeStandardInput();
        ready_ = testing_support::eventually(
            [] {
                return keyringHoldsItsName() && copyMatching({"probe", std::nullopt}) == errSecItemNotFound &&
                       defaultCollectionExists();
            });
    }
    ~PrivateKeyring() {
        if (keyring_.isRunning()) keyring_.terminate();
        if (bus_.isRunning()) bus_.terminate();
    }
    bool ready() const { return ready_; }

    // Locks the collection that new items go to.
    bool lockDefaultCollection() {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
        if (!service) return false;
        SecretCollection* collection =
            secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        bool locked = false;
        if (collection) {
            GList* objects = g_list_append(nullptr, collection);
            locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) > 0;
            g_list_free(objects);
            g_object_unref(collection);
        }
        if (error) g_error_free(error);
        g_object_unref(service);
        return locked;
    }

private:
    testing_support::TempDir home_;
    platform::Process bus_;
    platform::Process keyring_;
    bool ready_ = false;
};

TEST(LockedKeyringTest, ALockedItemReadsAsInteractionNotAllowedNotAsMissing) {
    PrivateKeyring keyring;
    if (!keyring.ready()) GTEST_SKIP() << "no private keyring could be started here";
    const Query item{"locked-test", std::string("TEAM.group.test")};
    ASSERT_EQ(add(item, "secret-value"), errSecSuccess);
    ASSERT_TRUE(keyring.lockDefaultCollection());

    platform::LogCapture logs;
    std::string data = "untouched";
    EXPECT_EQ(copyMatching(item, &data), errSecInteractionNotAllowed);
    EXPECT_EQ(data, "untouched");
    EXPECT_EQ(update(item, "other"), errSecInteractionNotAllowed);
    EXPECT_EQ(copyMatching({"never-stored", std::nullopt}), errSecItemNotFound);
    EXPECT_TRUE(logs.contains("The keyring is locked; cannot read the item locked-test"));
    for (const auto& m : logs.messages()) EXPECT_EQ(m.find("secret-value"), std::string::npos) << m;
}

}  // namespace
