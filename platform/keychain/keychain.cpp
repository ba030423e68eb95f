#include "platform/keychain/keychain.hpp"

#include <libsecret/secret.h>

#include "platform/core/logger.hpp"

namespace platform::keychain {

namespace {

const Logger& log() {
    static const Logger logger("com.tollwick.vrex.platform", "keychain");
    return logger;
}

const SecretSchema* sharedSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "platform.keychain.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

const SecretSchema* loginSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "platform.keychain.LoginGenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct Attributes {
    const SecretSchema* schema;
    GHashTable* table;
    explicit Attributes(const Query& q) {
        schema = q.accessGroup ? sharedSchema() : loginSchema();
        table = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(q.account.c_str()));
        if (q.accessGroup) {
            g_hash_table_insert(table, const_cast<char*>("accessGroup"), const_cast<char*>(q.accessGroup->c_str()));
        }
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Turns a libsecret failure into a status, saying plainly when no keyring
// answers. Only the item's name is logged.
Status failure(GError* error, const Query& query, const char* what) {
    Status status = errSecNotAvailable;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        status = errSecInteractionNotAllowed;
        log().error("The keyring is locked; cannot %{public}s the item %{public}s", what, query.account);
    } else {
        log().error("No keyring is available (%{public}s); cannot %{public}s the item %{public}s", error->message,
                    what, query.account);
    }
    g_error_free(error);
    return status;
}

Status store(const Query& query, std::string_view data) {
    Attributes attributes(query);
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
    GError* error = nullptr;
    gboolean ok = secret_password_storev_binary_sync(attributes.schema, attributes.table, SECRET_COLLECTION_DEFAULT,
                                                     query.account.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (error) return failure(error, query, "store");
    return ok ? errSecSuccess : errSecNotAvailable;
}

// A lookup gives nothing both for a missing item and for one that is
// locked; a search that does not unlock still sees the locked one.
Status missingOrLocked(const Attributes& attributes, const Query& query) {
    GError* error = nullptr;
    GList* found = secret_password_searchv_sync(attributes.schema, attributes.table, SECRET_SEARCH_ALL, nullptr, &error);
    if (error) return failure(error, query, "read");
    const bool exists = found != nullptr;
    g_list_free_full(found, g_object_unref);
    if (!exists) return errSecItemNotFound;
    log().error("The keyring is locked; cannot read the item %{public}s", query.account);
    return errSecInteractionNotAllowed;
}

}  // namespace

Status copyMatching(const Query& query, std::string* data) {
    Attributes attributes(query);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(attributes.schema, attributes.table, nullptr, &error);
    if (error) return failure(error, query, "read");
    if (!value) return missingOrLocked(attributes, query);
    if (data) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        data->assign(bytes, length);
    }
    secret_value_unref(value);
    return errSecSuccess;
}

Status add(const Query& query, std::string_view data) {
    Status existing = copyMatching(query);
    if (existing == errSecSuccess) return errSecDuplicateItem;
    if (existing != errSecItemNotFound) return existing;
    return store(query, data);
}

Status update(const Query& query, std::string_view data) {
    Status existing = copyMatching(query);
    if (existing != errSecSuccess) return existing;
    return store(query, data);
}

Status remove(const Query& query) {
    Attributes attributes(query);
    GError* error = nullptr;
    gboolean removed = secret_password_clearv_sync(attributes.schema, attributes.table, nullptr, &error);
    if (error) return failure(error, query, "remove");
    return removed ? errSecSuccess : errSecItemNotFound;
}

std::optional<std::string> copyErrorMessage(Status status) {
    switch (status) {
        case errSecSuccess: return "No error.";
        case errSecParam: return "One or more parameters passed to a function were not valid.";
        case errSecNotAvailable: return "No keychain is available.";
        case errSecDuplicateItem: return "The specified item already exists in the keychain.";
        case errSecItemNotFound: return "The specified item could not be found in the keychain.";
        case errSecInteractionNotAllowed: return "User interaction is not allowed.";
        default: return std::nullopt;
    }
}

}  // namespace platform::keychain
