#include "tests/support/private_keyring.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/keychain/keychain.hpp"
#include "tests/support/polling.hpp"

namespace testing_support {

namespace {

using namespace platform::keychain;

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

}  // namespace

PrivateKeyring::PrivateKeyring() {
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
    if (!eventually([&] {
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
    ready_ = eventually(
        [] {
            return keyringHoldsItsName() && copyMatching({"probe", std::nullopt}) == errSecItemNotFound &&
                   defaultCollectionExists();
        });
}

PrivateKeyring::~PrivateKeyring() {
    if (keyring_.isRunning()) keyring_.terminate();
    if (bus_.isRunning()) bus_.terminate();
}

bool PrivateKeyring::lockDefaultCollection() {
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

}  // namespace testing_support
